// A file's bytes mapped read-only into memory: large uploads are handed on without being read
// into the heap. The mapping stays valid after the file is removed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orv {

class MappedFile {
 public:
  // Maps the whole of `path`; absent when it cannot be opened or mapped. An empty file maps to
  // no bytes.
  static std::optional<MappedFile> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(addr_), size_}; }

 private:
  MappedFile(void* addr, size_t size) : addr_(addr), size_(size) {}
  void release() noexcept;
  void* addr_ = nullptr;
  size_t size_ = 0;
};

}  // namespace orv
