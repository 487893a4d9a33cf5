#pragma once
// JSON request bodies: one parse for every handler, with a nesting limit, and the decoding into
// the record a route expects.
//
// Bodies come from outside, so the parse never throws and refuses a text whose arrays and
// objects nest deeper than kJsonBodyMaxDepth before the parser sees it: a body of a hundred
// thousand "[" is refused after 65 bytes, never descended into.
#include <memory>
#include <optional>
#include <string_view>

#include "records/record.h"

namespace orv {

// The deepest nesting of arrays and objects a request body may have (a top-level object is 1).
inline constexpr int kJsonBodyMaxDepth = 64;

// The status message of a body that is not the record the route expects.
inline constexpr const char* kRestInvalidInput = "Invalid input data.";

// False when arrays and objects in `text` nest deeper than `maxDepth`. Brackets inside strings
// do not count. Says nothing else about the text being JSON.
bool jsonDepthWithin(std::string_view text, int maxDepth = kJsonBodyMaxDepth);

// The body as a JSON object; absent when it is not JSON, not an object, or nested too deep.
std::optional<Json> jsonBodyParse(std::string_view text);

// The body decoded into the record T; null when it is not a JSON object decodable into T.
template <class T>
std::shared_ptr<T> decodeBody(std::string_view text) {
  auto j = jsonBodyParse(text);
  if (!j) return nullptr;
  return T::tryFromJson(*j);
}

}  // namespace orv
