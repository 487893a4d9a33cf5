/*
 * Folds ASCII letters A to Z to lower case and builds case-blind equality and suffix tests on
 * that; every other byte, non-ASCII included, compares as it is.
 */
#include "host/ascii_case.h"

namespace orv {

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool asciiIEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

bool asciiIEndsWith(std::string_view text, std::string_view suffix) {
  // The size check comes first so the offset given to substr never goes below zero.
  return text.size() >= suffix.size() &&
         asciiIEquals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace orv
