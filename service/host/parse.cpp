/*
 * Tolerant text helpers: integer parsers built on std::from_chars over an unsigned magnitude with
 * the sign handled apart, trimming, and splitting lines into key/value maps. The file also holds
 * compact number formatting, a timestamp for file names and a strict UTF-8 check. Each parser
 * answers nullopt instead of throwing, and only a fully consumed text counts as a match.
 */
#include "host/parse.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace orv {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Parses an optionally signed magnitude in `base`; the whole text must be consumed.
std::optional<int64_t> parseSigned(std::string_view text, int base) {
  bool neg = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    neg = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // from_chars would accept a second sign on its own for signed types; unsigned rejects it.
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), mag, base);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  if (neg) {
    // The negative range reaches one further: "-9223372036854775808" gives mag 2^63, and 0 - mag
    // wraps to exactly INT64_MIN.
    if (mag > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - mag);
  }
  if (mag > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

}  // namespace

std::optional<int64_t> intTryParseInt(std::string_view text) {
  bool neg = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    neg = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" keeps base 10, and from_chars then stops at 'x', so the text is absent; "-0x1F"
  // gives -31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), mag, base);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  if (neg) {
    if (mag > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - mag);
  }
  if (mag > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

std::optional<int64_t> intTryParseDec(std::string_view text) {
  return parseSigned(text, 10);
}

std::optional<int64_t> intTryParseHex(std::string_view text) {
  // No prefix is skipped here, so "0x10" stops at 'x' and is absent.
  return parseSigned(text, 16);
}

std::optional<std::string> bigIntTryParseDec(std::string_view text) {
  bool neg = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    neg = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  size_t nz = text.find_first_not_of('0');
  // Text made only of zeros gives "0" whatever its sign: "-000" yields "0", and "+007" yields "7".
  if (nz == std::string_view::npos) return std::string("0");
  std::string out = neg ? "-" : "";
  out.append(text.substr(nz));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view removePrefix(std::string_view text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return text;
}

std::pair<std::string, std::string> splitFirst(std::string_view text, std::string_view separator) {
  size_t at = separator.empty() ? std::string_view::npos : text.find(separator);
  if (at == std::string_view::npos) return {std::string(trim(text)), std::string()};
  return {std::string(trim(text.substr(0, at))),
          std::string(trim(text.substr(at + separator.size())))};
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= bound together with the break below lets the piece after the last line ending be
  // visited. "\r\n" counts as one ending, so "a\r\n\nb" gives "a" and "b".
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    piece = trim(piece);
    if (!piece.empty()) lines.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::map<std::string, std::string> mapFromLines(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> out;
  for (const auto& line : lines) {
    // Only the first colon splits, so "Model: A: B" maps "Model" to "A: B".
    auto [key, value] = splitFirst(line, ":");
    if (value.empty()) continue;
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

std::string toStringAsMinimal(double value) {
  char buf[64];
  // Integral values below 9e18 go through int64, so 3.0 prints "3". Larger integral values print
  // in fixed form without decimals, such as 1e20 as 21 digits. Everything else, including 1.5, NaN
  // and infinities, takes the shortest round-trip form.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e18) {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
    return std::string(buf, r.ptr);
  }
  if (std::isfinite(value) && value == std::trunc(value)) {
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    if (r.ec == std::errc()) return std::string(buf, r.ptr);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string pathTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return std::string(buf, n);
}

bool isValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    // The lead byte sets the length and its payload bits; a stray continuation byte (0x80-0xBF) or
    // any byte from 0xF8 up has no form here and fails.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    // Each continuation byte must be 10xxxxxx and adds six bits. C0 80 decodes to 0 and fails as
    // overlong, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, above the
    // limit.
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

}  // namespace orv
