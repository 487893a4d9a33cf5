#include "host/parse.h"

#include <charconv>

namespace orv {

std::optional<int64_t> intTryParseInt(std::string_view text) {
  bool neg = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    neg = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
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

}  // namespace orv
