#include "json_input.h"

#include <unistd.h>

#include <cerrno>

namespace orv::pelksim {

namespace {

// Length of the UTF-8 sequence that starts with lead, or 0 when lead cannot start one.
size_t seqLen(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Checks one complete sequence (rejects overlong forms, surrogates and values past U+10FFFF).
bool validSeq(const unsigned char* s, size_t n) {
  for (size_t i = 1; i < n; ++i)
    if ((s[i] & 0xC0) != 0x80) return false;
  if (n == 3) {
    if (s[0] == 0xE0 && s[1] < 0xA0) return false;
    if (s[0] == 0xED && s[1] >= 0xA0) return false;
  } else if (n == 4) {
    if (s[0] == 0xF0 && s[1] < 0x90) return false;
    if (s[0] == 0xF4 && s[1] >= 0x90) return false;
  }
  return true;
}

}  // namespace

bool readUtf8Units(int fd, size_t units, std::string& out, std::string& why) {
  out.clear();
  size_t counted = 0;
  size_t pos = 0;  // first byte of out not yet decoded
  char buf[8192];
  while (counted < units) {
    // Decode what has been read so far.
    while (counted < units && pos < out.size()) {
      const auto* s = reinterpret_cast<const unsigned char*>(out.data()) + pos;
      size_t n = seqLen(s[0]);
      if (n == 0) {
        why = "The input is not valid UTF-8.";
        return false;
      }
      if (pos + n > out.size()) break;  // sequence continues in the next read
      if (!validSeq(s, n)) {
        why = "The input is not valid UTF-8.";
        return false;
      }
      size_t u = n == 4 ? 2 : 1;
      if (counted + u > units) {
        why = "The input does not end on a character boundary at " + std::to_string(units) +
              " characters.";
        return false;
      }
      counted += u;
      pos += n;
    }
    if (counted >= units) break;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      why = "The input cannot be read.";
      return false;
    }
    if (r == 0) {
      why = "The input ended after " + std::to_string(counted) + " of " + std::to_string(units) +
            " characters.";
      return false;
    }
    out.append(buf, static_cast<size_t>(r));
  }
  out.resize(pos);
  return true;
}

}  // namespace orv::pelksim
