// Reading the "-j N" input of the pelk tool: N characters (UTF-16 code units) of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>

namespace orv::pelksim {

// Largest "-j" count the tool accepts.
inline constexpr size_t kMaxJsonUnits = 16u * 1024u * 1024u;

// Reads from fd until `units` UTF-16 code units of UTF-8 text have been read; bytes after them
// are left unread or ignored. False with a reason on invalid UTF-8 or early end of input.
bool readUtf8Units(int fd, size_t units, std::string& out, std::string& why);

}  // namespace orv::pelksim
