#pragma once
// The remembered fleet: the hosts the user added or the search found, kept between runs in a
// file of the user's configuration (no secrets in it). Plain C++, so that every rule is tested
// without a display.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orv::engine {

inline constexpr size_t kMaxHosts = 500;
inline constexpr size_t kMaxHostNameChars = 200;
inline constexpr size_t kMaxHostUrlBytes = 300;
// Largest hosts file read at all.
inline constexpr size_t kMaxHostsFileBytes = 1024 * 1024;

// Empty when `hosts` is a valid host list, else why not: an array of at most kMaxHosts objects
// {url: "https://host[:port][/]", name?: text of at most kMaxHostNameChars characters without
// control characters, added?: true|false}, no other member, no host:port listed twice.
std::string checkHostList(const nlohmann::json& hosts);

// The hosts file's text: {"hosts": [...]} with two blanks per level.
std::string hostListText(const nlohmann::json& hosts);

// Reads the hosts file's text; `hosts` is set when it holds a valid list, else `error` says why.
struct HostListRead {
  std::optional<nlohmann::json> hosts;
  std::string error;
};
HostListRead readHostList(std::string_view text);

}  // namespace orv::engine
