#pragma once
// The texts of the service search on the local network: the M-SEARCH request the runner sends
// and the reading of the answers. Plain C++, tested without sockets.
#include <optional>
#include <string>
#include <string_view>

namespace orv::engine {

inline constexpr std::string_view kSsdpGroup = "239.192.65.84";
inline constexpr int kSsdpPort = 40499;
inline constexpr std::string_view kServiceType = "urn:tarvikor:service:orvanes-rest:1";

std::string ssdpSearchRequest(int port, int mxSeconds);

struct SsdpAnswer {
  std::string location;  // the service's https address, without the "/upnp" node
  std::string hostName;  // the "TARVIKOR-HOSTNAME" header
  std::string usn;
};

// An answer to our search: "HTTP/1.1 200 OK", our service type in "ST", an https "LOCATION" and
// a non-empty host-name header. Absent for anything else.
std::optional<SsdpAnswer> parseSsdpAnswer(std::string_view datagram);

}  // namespace orv::engine
