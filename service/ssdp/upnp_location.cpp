/*
 * Turns the computer's host name into an HTTPS address for the REST API, and lists its IPv4
 * interfaces and subnets. upnpLocation strips a ".local" suffix, resolves the name through a
 * caller's resolver or getaddrinfo, and builds a URL from the first address that
 * upnpIsLoopbackOrLinkLocal accepts. upnpRoutableIpv4Interfaces and upnpIpv4IfAddrs both walk
 * getifaddrs. upnpPeerOnLink tests a peer against the masked addresses that upnpIpv4IfAddrs
 * returns.
 */
#include "ssdp/upnp_location.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace orv {

std::vector<std::string> upnpResolveHost(const std::string& name) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With no socket type, getaddrinfo repeats each address once per socket type; one type keeps one
  // entry per address.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // An empty name returns before resolving, and res is freed only on the path where getaddrinfo
  // succeeded.
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* src = nullptr;
    if (ai->ai_family == AF_INET) {
      src = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6) {
      src = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    }
    // Families other than IPv4 and IPv6 leave src null and are skipped.
    if (src != nullptr && inet_ntop(ai->ai_family, src, text, sizeof text) != nullptr) {
      out.emplace_back(text);
    }
  }
  freeaddrinfo(res);
  return out;
}

std::string upnpHostName() {
  char name[256] = {};
  // Passing one byte less keeps a terminating zero even if gethostname truncates the name.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool upnpIsLoopbackOrLinkLocal(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 127 || (a >> 16) == 0xA9FE;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6);
  }
  // Text that parses as neither family counts as unusable, so upnpLocation skips it.
  return true;
}

std::vector<UpnpInterface> upnpRoutableIpv4Interfaces() {
  std::vector<UpnpInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if ((ifa->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) continue;
    if (upnpIsLoopbackOrLinkLocal(text)) continue;
    bool known = false;
    // An interface with several routable addresses keeps only its first, in getifaddrs order.
    for (const auto& seen : out) known = known || seen.name == ifa->ifa_name;
    if (!known) out.push_back({ifa->ifa_name, text});
  }
  freeifaddrs(list);
  return out;
}

std::vector<UpnpIfAddr> upnpIpv4IfAddrs() {
  std::vector<UpnpIfAddr> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_netmask == nullptr ||
        ifa->ifa_addr->sa_family != AF_INET)
      continue;
    UpnpIfAddr a;
    // if_nametoindex gives 0 on failure, and such an entry then matches only an ifIndex of 0 in
    // upnpPeerOnLink.
    a.ifIndex = static_cast<int>(if_nametoindex(ifa->ifa_name));
    a.address = ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr);
    a.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr);
    out.push_back(a);
  }
  freeifaddrs(list);
  return out;
}

bool upnpPeerOnLink(std::string_view peer, int ifIndex, const std::vector<UpnpIfAddr>& addrs) {
  in_addr parsed{};
  std::string text(peer);
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  const uint32_t p = ntohl(parsed.s_addr);
  for (const UpnpIfAddr& a : addrs) {
    if (ifIndex != 0 && a.ifIndex != ifIndex) continue;
    if ((p & a.netmask) == (a.address & a.netmask)) return true;
  }
  return false;
}

std::string upnpHttpsUrl(std::string_view address, uint16_t restPort) {
  std::string host(address);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "https://" + host + ":" + std::to_string(restPort);
}

std::optional<std::string> upnpLocation(std::string hostName, uint16_t restPort,
                                        const UpnpResolver& resolve) {
  static constexpr std::string_view kLocal = ".local";
  // The suffix is compared without regard to case, so "Host.LOCAL" resolves as "Host".
  if (hostName.size() >= kLocal.size() &&
      strcasecmp(hostName.c_str() + hostName.size() - kLocal.size(), kLocal.data()) == 0) {
    hostName.resize(hostName.size() - kLocal.size());
  }
  std::vector<std::string> addresses = resolve ? resolve(hostName) : upnpResolveHost(hostName);
  for (const std::string& address : addresses) {
    if (!upnpIsLoopbackOrLinkLocal(address)) return upnpHttpsUrl(address, restPort);
  }
  return std::nullopt;
}

}  // namespace orv
