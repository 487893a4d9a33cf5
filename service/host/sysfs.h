#pragma once
// Kernel attribute files (sysfs, procfs). Paths are the host's fixed paths (/sys/...); they are
// resolved against the host root (ORVANES_HOST_ROOT) here.
#include <cstdint>
#include <optional>
#include <string>

namespace orv {

// The file's content without surrounding white space; absent when the file is missing,
// unreadable, or holds only white space.
std::optional<std::string> sysfsGetStr(const std::string& path);

// sysfsGetStr as an integer (decimal, or hexadecimal after 0x, as the kernel writes ids);
// absent when absent or not an integer.
std::optional<int64_t> sysfsGetInt(const std::string& path);

// Writes `value` into an existing file; false when it does not exist or the write fails. Never
// creates a file.
bool sysfsSetStr(const std::string& path, const std::string& value);

}  // namespace orv
