#pragma once
// An upload body in a file of its own: created with mkstemp in the upload folder (mode 0600,
// closed on exec), removed when the object goes.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace orv {

class UploadFile {
 public:
  static constexpr std::string_view kPrefix = "orvanes-upload-";

  UploadFile() = default;
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  ~UploadFile();

  // Creates the file; false (errno set) when it cannot be created.
  bool create(const std::filesystem::path& dir);
  // Appends bytes; false when the file cannot take them.
  bool append(const char* data, size_t size);
  // Closes the descriptor; the file stays until the object goes.
  void finish();
  const std::filesystem::path& path() const { return path_; }

  // Removes the upload files a previous run left in `dir` (it ended while receiving one).
  static void removeLeftovers(const std::filesystem::path& dir);

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace orv
