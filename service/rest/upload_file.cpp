/*
 * Keeps an upload body in a temporary file: create makes it from an mkostemp template, append
 * writes through the descriptor, finish closes it, and the destructor closes and unlinks it.
 * removeLeftovers clears names matching that template.
 */
#include "rest/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace orv {

UploadFile::~UploadFile() {
  finish();
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool UploadFile::create(const std::filesystem::path& dir) {
  std::string tmpl = (dir / (std::string(kPrefix) + "XXXXXX")).string();
  fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  ::fchmod(fd_, 0600);
  path_ = tmpl;
  return true;
}

bool UploadFile::append(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    // An interrupted write is retried; a write of zero bytes counts as a failure, so the loop
    // cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void UploadFile::finish() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void UploadFile::removeLeftovers(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Exactly six characters after the prefix, the count mkostemp puts in place of XXXXXX, so
    // other names that share the prefix stay.
    if (name.starts_with(kPrefix) && name.size() == kPrefix.size() + 6) {
      std::error_code rec;
      std::filesystem::remove(entry.path(), rec);
    }
  }
}

}  // namespace orv
