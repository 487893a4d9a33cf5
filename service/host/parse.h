#pragma once
// Small, tolerant parsing and collection helpers shared by every layer. None of them throws on
// bad text; they answer absent or empty instead.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

// The longest line of tool output that regular expressions are run on. std::regex recurses once
// per character it matches, so one huge line would exhaust the stack; real tools' lines are far
// shorter, and longer ones are passed over.
inline constexpr size_t kToolLineMax = 512;

// The integer that `text` denotes: optional sign, decimal digits, or hexadecimal digits after a
// 0x prefix. Absent when the whole text is not such an integer.
std::optional<int64_t> intTryParseInt(std::string_view text);
inline std::optional<int64_t> intTryParseInt(const std::optional<std::string>& text) {
  return text ? intTryParseInt(std::string_view(*text)) : std::nullopt;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// Decimal integer with an optional sign, or absent.
std::optional<int64_t> intTryParseDec(std::string_view text);
// Hexadecimal integer without prefix (optional sign), or absent.
std::optional<int64_t> intTryParseHex(std::string_view text);
// Decimal integer of any size, as its canonical text (optional "-", no leading zeros, "0" for
// zero), or absent when `text` is not an optionally signed run of decimal digits.
std::optional<std::string> bigIntTryParseDec(std::string_view text);

// `text` without leading and trailing white space.
std::string_view trim(std::string_view text);

// The text without `prefix` when it starts with it; unchanged otherwise.
std::string_view removePrefix(std::string_view text, std::string_view prefix);

// (first piece trimmed, the rest after the first separator trimmed); the rest is "" when the
// separator does not occur.
std::pair<std::string, std::string> splitFirst(std::string_view text, std::string_view separator);

// The lines of `text` (any line ending), each trimmed, empty lines dropped.
std::vector<std::string> splitLines(std::string_view text);

// Each line split with splitFirst(":") into key and value; empty values are dropped and a later
// key replaces an earlier one.
std::map<std::string, std::string> mapFromLines(const std::vector<std::string>& lines);
inline std::map<std::string, std::string> mapFromColumns(std::string_view text) {
  return mapFromLines(splitLines(text));
}

// A copy of the collection, or an empty one for absent input.
template <class C>
C listOrEmpty(const std::optional<C>& c) {
  return c ? *c : C{};
}

// The collection, or absent when it is empty (works for vectors, maps and sets).
template <class C>
std::optional<C> notEmptyOrNull(C c) {
  if (c.empty()) return std::nullopt;
  return std::optional<C>(std::move(c));
}
template <class C>
std::optional<C> notEmptyOrNull(std::optional<C> c) {
  if (!c || c->empty()) return std::nullopt;
  return c;
}

// Adds every present element of `other` to the set `s` (nothing when `other` is absent).
template <class S, class C>
void addAllNotNull(S& s, const std::optional<C>& other) {
  if (!other) return;
  for (const auto& e : *other) {
    if constexpr (requires { e.has_value(); }) {
      if (e) s.insert(*e);
    } else {
      s.insert(e);
    }
  }
}

// The integer digits when `value` is integral (1), else the shortest decimal form (1.5).
std::string toStringAsMinimal(double value);

// Local time as YYYY-MM-DD_hh-mm-ss, for file names.
std::string pathTimestamp();

}  // namespace orv
