#pragma once
// Small parsing helpers shared by every layer.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orv {

// The integer that `text` denotes: optional sign, decimal digits, or hexadecimal digits after a
// 0x prefix. Absent when the whole text is not such an integer.
std::optional<int64_t> intTryParseInt(std::string_view text);

}  // namespace orv
