/*
 * Turns address text and this computer's host name into IpAddr values and formats address/port
 * pairs. parse normalises text through a binary round trip, so equality and hashing compare
 * canonical forms. fromHostName passes osHostName to fromName, which strips ".local", resolves
 * with getaddrinfo, drops loopback and link-local results and keeps the first remaining address.
 * fromLookup pairs that address with the fixed REST port.
 */
#include "host/ip_addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include "host/ascii_case.h"
#include "host/host_name.h"

namespace orv {
namespace {

constexpr uint16_t kRestPort = 40501;

bool isLoopbackOrLinkLocal(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return (a >> 24) == 127 || (a >> 16) == 0xA9FE;  // 127/8, 169.254/16
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a);
  }
  return true;
}

std::string addrText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

}  // namespace

std::optional<IpAddr> IpAddr::parse(const std::string& text) {
  in_addr a4{};
  in6_addr a6{};
  char buf[INET6_ADDRSTRLEN] = {};
  // IPv4 is tried first so a dotted quad stays IPv4; the inet_ntop round trip makes
  // "0:0:0:0:0:0:0:1" and "::0001" both "::1".
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    inet_ntop(AF_INET, &a4, buf, sizeof buf);
    return IpAddr(buf, false);
  }
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    return IpAddr(buf, true);
  }
  return std::nullopt;
}

std::string hostNameForLookup(std::string hostName) {
  constexpr std::string_view kLocal = ".local";
  // "printer.LOCAL" becomes "printer"; a name of just ".local" becomes empty, which fromName
  // rejects.
  if (asciiIEndsWith(hostName, kLocal)) hostName.resize(hostName.size() - kLocal.size());
  return hostName;
}

std::optional<IpAddr> IpAddr::fromHostName() {
  std::string name = osHostName();
  if (name.empty()) return std::nullopt;
  return fromName(std::move(name));
}

std::optional<IpAddr> IpAddr::fromName(std::string name) {
  name = hostNameForLookup(std::move(name));
  if (name.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Restricting to SOCK_STREAM keeps getaddrinfo from listing each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  std::vector<const addrinfo*> kept;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_addr && !isLoopbackOrLinkLocal(ai->ai_addr)) kept.push_back(ai);
  }
  // Every address found by a forward lookup carries the name it was found under, so the first
  // address left is the one with a host name.
  std::optional<IpAddr> result;
  // The first kept entry in resolver order wins, IPv4 or IPv6.
  if (!kept.empty()) {
    result = IpAddr(addrText(kept.front()->ai_addr), kept.front()->ai_family == AF_INET6);
  }
  // Freed only after the chosen address has been copied out, since the pointers in `kept` point
  // into `res`.
  freeaddrinfo(res);
  return result;
}

std::optional<HostPort> HostPort::fromLookup(const std::optional<IpAddr>& addr) {
  if (!addr) return std::nullopt;
  return HostPort(*addr, kRestPort);
}

std::string HostPort::toString() const {
  if (addr_.isV6()) return "[" + addr_.toString() + "]:" + std::to_string(port_);
  return addr_.toString() + ":" + std::to_string(port_);
}

}  // namespace orv
