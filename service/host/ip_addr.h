#pragma once
// Internet addresses and address/port pairs as the discovery responder announces them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orv {

class IpAddr {
 public:
  // Absent when `text` is not an IPv4 or IPv6 address.
  static std::optional<IpAddr> parse(const std::string& text);

  // The address under which this computer is reached: the host name without a trailing
  // ".local" (any case) resolved, loopback and link-local addresses dropped; the first address
  // with a host name (trying reverse lookup), else the first address; absent when resolution
  // fails or nothing remains.
  static std::optional<IpAddr> fromHostName();
  // Same, for a given host name (exposed for tests).
  static std::optional<IpAddr> fromName(std::string name);

  const std::string& toString() const { return text_; }
  bool isV6() const { return v6_; }
  bool operator==(const IpAddr& o) const { return text_ == o.text_; }

 private:
  IpAddr(std::string text, bool v6) : text_(std::move(text)), v6_(v6) {}
  std::string text_;
  bool v6_ = false;
};

// The name to resolve for this computer: `hostName` without a trailing ".local" (any case).
std::string hostNameForLookup(std::string hostName);

class HostPort {
 public:
  HostPort(IpAddr addr, uint16_t port) : addr_(std::move(addr)), port_(port) {}

  // Absent for absent input; otherwise the address with the REST port 40501.
  static std::optional<HostPort> fromLookup(const std::optional<IpAddr>& addr);

  const IpAddr& addr() const { return addr_; }
  uint16_t port() const { return port_; }
  // "[addr]:port" for IPv6, "addr:port" otherwise.
  std::string toString() const;
  // "https://" + toString(), empty path.
  std::string toUrl() const { return "https://" + toString(); }
  bool operator==(const HostPort& o) const { return addr_ == o.addr_ && port_ == o.port_; }

 private:
  IpAddr addr_;
  uint16_t port_;
};

}  // namespace orv

template <>
struct std::hash<orv::IpAddr> {
  size_t operator()(const orv::IpAddr& a) const noexcept {
    return std::hash<std::string>{}(a.toString());
  }
};

template <>
struct std::hash<orv::HostPort> {
  size_t operator()(const orv::HostPort& h) const noexcept {
    return std::hash<std::string>{}(h.addr().toString()) * 31u + h.port();
  }
};
