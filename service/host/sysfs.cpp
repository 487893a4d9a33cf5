/*
 * Reads and writes kernel attribute files at paths mapped through hostPath, with plain open, read
 * and write loops that retry on EINTR. Reads stop just past 1 MiB and are trimmed, and integers
 * are parsed by intTryParseInt.
 */
#include "host/sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/host_env.h"
#include "host/parse.h"

namespace orv {

std::optional<std::string> sysfsGetStr(const std::string& path) {
  std::string full = hostPath(path);
  int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  bool ok = true;
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      // Stopping at the cap leaves `ok` true, so a text cut off here is still returned.
      if (text.size() > (1u << 20)) break;  // attribute files are small; stop at 1 MiB
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A read error gives absent; end of file (n == 0) is success.
      ok = n == 0;
      break;
    }
  }
  close(fd);
  if (!ok) return std::nullopt;
  std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<int64_t> sysfsGetInt(const std::string& path) {
  auto text = sysfsGetStr(path);
  if (!text) return std::nullopt;
  return intTryParseInt(std::string_view(*text));
}

bool sysfsSetStr(const std::string& path, const std::string& value) {
  std::string full = hostPath(path);
  // No O_CREAT: never creates a file. O_TRUNC is a no-op on kernel attribute files.
  int fd = open(full.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  // Loops because write may take only part of the value; a write that returns 0 counts as a
  // failure.
  while (done < value.size()) {
    ssize_t n = write(fd, value.data() + done, value.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace orv
