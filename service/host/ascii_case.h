#pragma once
// Comparisons without regard to ASCII case, for protocol tokens (header names, media types,
// the ".local" suffix). Bytes outside ASCII compare as they are.
#include <string>
#include <string_view>

namespace orv {

char asciiLower(char c);
std::string asciiLower(std::string_view text);
// True when `a` and `b` are equal without regard to ASCII case.
bool asciiIEquals(std::string_view a, std::string_view b);
// True when `text` ends with `suffix` without regard to ASCII case.
bool asciiIEndsWith(std::string_view text, std::string_view suffix);

}  // namespace orv
