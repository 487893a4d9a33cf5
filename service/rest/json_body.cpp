/*
 * Parses request bodies as JSON objects only after one pass has bounded their bracket nesting, so
 * the parser never descends into deep input.
 */
#include "rest/json_body.h"

namespace orv {

bool jsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<Json> jsonBodyParse(std::string_view text) {
  if (!jsonDepthWithin(text)) return std::nullopt;
  // With allow_exceptions false a syntax error comes back as a discarded value instead of
  // throwing.
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace orv
