#pragma once
// The values the router matched for a request's placeholders. The resource levels of a matched
// request take their ids from here instead of parsing the path once more.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct RouteValue {
  std::string name;   // the placeholder's name without its angle brackets ("sysId")
  std::string value;  // the text the placeholder matched
  size_t end = 0;     // offset in the path just past the segment that holds the placeholder
};

using RouteValues = std::vector<RouteValue>;

// A placeholder's value and the part of the path below its segment (without the leading "/";
// empty when the segment ends the path).
struct RouteValueAt {
  std::string_view value;
  std::string_view rest;
};

// The value of the placeholder `wildId` ("<sysId>" or "sysId") in `values` matched on `path`, or
// absent when the route has no such placeholder.
inline std::optional<RouteValueAt> routeValueOf(const RouteValues& values, std::string_view path,
                                                std::string_view wildId) {
  if (wildId.starts_with('<') && wildId.ends_with('>')) wildId = wildId.substr(1, wildId.size() - 2);
  for (const auto& v : values) {
    if (v.name != wildId) continue;
    std::string_view rest = v.end < path.size() ? path.substr(v.end + 1) : std::string_view();
    return RouteValueAt{v.value, rest};
  }
  return std::nullopt;
}

}  // namespace orv
