#pragma once
// The SSDP responder: listens on the discovery group on every interface with a routable IPv4
// address and answers searches for the service's type with the location of the REST API.
// The header keeps Asio out of its includers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ssdp/upnp_location.h"
#include "ssdp/upnp_msg.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace orv {

struct UpnpServerConfig {
  // Discovery port (ORVANES_SSDP_PORT); 0 binds a free port (tests; see localPorts()).
  uint16_t port = kUpnpPort;
  // HTTPS port of the REST API named in LOCATION (ORVANES_PORT).
  uint16_t restPort = kUpnpRestPort;
  // Address the REST API listens on (ORVANES_BIND): empty or "any" means every address, and
  // LOCATION names the computer's own address found by its host name; a specific address is
  // named as it stands, since the API is reachable there only.
  std::string restBind;
  // Group joined and local address bound.
  std::string multicastGroup = std::string(upnpIpv4Multicast);
  std::string srcAddr = "0.0.0.0";
  // Product identity for the SERVER header.
  std::string product = std::string(kUpnpProduct);
  std::string productVersion = std::string(kUpnpProductVersion);
  // Host name for the host-name header and LOCATION; empty: gethostname.
  std::string hostName;
  // Name resolution for LOCATION; empty: the system resolver.
  UpnpResolver resolve;
  // The computer's IPv4 addresses and masks, for answering on-link searches only; empty: the
  // system's list, read afresh for every search.
  std::function<std::vector<UpnpIfAddr>()> ifAddrs;
  // Log sink for the responder's own lines; empty: one line on standard output.
  std::function<void(const std::string&)> log;
};

// Answers per source address: a bucket of kBurst answers, refilled at kPerSecond; at most
// kMaxSources addresses are tracked (the oldest are forgotten first).
class UpnpRateLimit {
 public:
  static constexpr double kBurst = 8;
  static constexpr double kPerSecond = 2;
  static constexpr size_t kMaxSources = 1024;
  using Clock = std::chrono::steady_clock;

  // True when `source` may be answered now; counts the answer.
  bool allow(const std::string& source, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens = kBurst;
    Clock::time_point last{};
  };
  std::unordered_map<std::string, Bucket> buckets_;
};

class UpnpServer {
 public:
  // Builds the service name (a new UUID for every responder), the answered versions and the
  // product tokens; opens nothing.
  UpnpServer(boost::asio::io_context& io, UpnpServerConfig cfg = {});
  // Closes what is still open. Destroy on the io_context's thread or once it no longer runs.
  ~UpnpServer();
  UpnpServer(const UpnpServer&) = delete;
  UpnpServer& operator=(const UpnpServer&) = delete;

  // Opens the discovery socket, joins the group on every interface with a routable IPv4
  // address and starts answering on the io_context's thread. Throws std::system_error when the
  // port cannot be bound. Call from the io_context's thread or before it runs.
  void start();

  // Closes the sockets and forgets them: no further answers. Safe to call more than once and
  // from any thread (it is carried out on the io_context's thread).
  void stop();

  const UpnpUsn& usn() const;
  // Local ports of the open sockets (one while started).
  std::vector<uint16_t> localPorts() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace orv
