#pragma once
// Where answers say the REST API is: the computer's own address found by its host name.
// Plain C++ over the system resolver; no sockets.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Resolves a host name to its addresses in text form, in the resolver's order.
using UpnpResolver = std::function<std::vector<std::string>(const std::string& name)>;

// The system resolver (getaddrinfo, IPv4 and IPv6). Nothing on failure.
std::vector<std::string> upnpResolveHost(const std::string& name);

// The computer's host name as gethostname reports it; empty on failure.
std::string upnpHostName();

// True for 127.0.0.0/8, ::1, 169.254.0.0/16, fe80::/10, and for text that is no address.
bool upnpIsLoopbackOrLinkLocal(std::string_view address);

// https://<address>:<restPort> for the first address of `hostName` (a trailing ".local" left
// out, any case) that is neither loopback nor link-local; IPv6 addresses in brackets. None when
// resolving fails or nothing is left.
std::optional<std::string> upnpLocation(std::string hostName, uint16_t restPort,
                                        const UpnpResolver& resolve);

// One IPv4 interface with a routable address (neither loopback nor link-local).
struct UpnpInterface {
  std::string name;
  std::string address;  // the interface's first routable IPv4 address
};

// The computer's interfaces that have a routable IPv4 address, each once, in the system's order.
// Nothing when they cannot be listed.
std::vector<UpnpInterface> upnpRoutableIpv4Interfaces();

// One IPv4 address of an interface with its network mask.
struct UpnpIfAddr {
  int ifIndex = 0;
  uint32_t address = 0;  // host byte order
  uint32_t netmask = 0;  // host byte order
};

// Every IPv4 address of every interface (loopback included); nothing when they cannot be listed.
std::vector<UpnpIfAddr> upnpIpv4IfAddrs();

// True when `peer` (IPv4 text) lies in a subnet of the interface `ifIndex` among `addrs`; with
// ifIndex 0 (arrival interface unknown), in a subnet of any interface.
bool upnpPeerOnLink(std::string_view peer, int ifIndex, const std::vector<UpnpIfAddr>& addrs);

// https://<address>:<restPort> for one address given in text form.
std::string upnpHttpsUrl(std::string_view address, uint16_t restPort);

}  // namespace orv
