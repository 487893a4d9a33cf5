// The responder answers only searchers on a subnet of the interface a search arrived on, and
// each source at a bounded rate.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "ssdp/upnp_location.h"
#include "ssdp/upnp_server.h"
#include "unit/ssdp/ssdp_test_util.h"

namespace orv {
namespace {

namespace asio = boost::asio;
using test::mSearch;
using test::UdpClient;

using test::kOwnUrn;

// Returns the address in host byte order, so tests can write addresses and masks as plain
// integers; text that does not parse leaves 0.
uint32_t ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

// A peer is on link only when it shares the masked network with an address of the interface the
// search arrived on. For example, a peer in the same /24 as the interface-2 address is on link via
// index 2, but the same peer via index 3 is not, because the /8 of interface 3 does not cover it.
// Index 0 lets any listed subnet match, and text that is not IPv4 never matches.
TEST(UpnpOnLink, PeerMustBeInASubnetOfTheArrivalInterface) {
  const std::vector<UpnpIfAddr> addrs = {
      {2, ip("192.168.1.20"), ip("255.255.255.0")},
      {3, ip("10.0.0.5"), ip("255.0.0.0")},
  };
  struct Case {
    const char* name;
    const char* peer;
    int ifIndex;
    bool onLink;
  } cases[] = {
      {"same /24 on its interface", "192.168.1.77", 2, true},
      {"same /24 but arrived elsewhere", "192.168.1.77", 3, false},
      {"other subnet", "192.168.2.77", 2, false},
      {"wide /8", "10.200.1.1", 3, true},
      {"unknown interface: any subnet", "10.1.1.1", 0, true},
      {"unknown interface, no subnet", "172.16.0.1", 0, false},
      {"not an address", "example", 2, false},
      {"IPv6 text", "::1", 2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upnpPeerOnLink(c.peer, c.ifIndex, addrs), c.onLink) << c.name;
}

// The limit keeps a bucket per source. Fifty calls at one instant yield exactly kBurst, another
// source is still allowed at that instant, and once the burst is spent no new allowance comes
// within 100 ms but one has come within a second.
TEST(UpnpRateLimit, BurstThenSteadyRatePerSource) {
  UpnpRateLimit limit;
  const auto t0 = UpnpRateLimit::Clock::now();
  int allowed = 0;
  for (int i = 0; i < 50; ++i) allowed += limit.allow("10.0.0.1", t0) ? 1 : 0;
  EXPECT_EQ(allowed, static_cast<int>(UpnpRateLimit::kBurst));
  EXPECT_TRUE(limit.allow("10.0.0.2", t0)) << "another source has its own bucket";
  EXPECT_FALSE(limit.allow("10.0.0.1", t0 + std::chrono::milliseconds(100)));
  EXPECT_TRUE(limit.allow("10.0.0.1", t0 + std::chrono::seconds(1)));
}

using test::IoThread;

// A responder on loopback whose view of the interfaces is `addrs` (absent: the real one).
struct Responder {
  // Port 0 lets the system choose the port, read back through localPorts after start. The resolver
  // is fixed so the answer's location does not depend on this host's DNS, logging is silenced, and
  // start runs on the io thread, as the server's handlers do.
  explicit Responder(std::function<std::vector<UpnpIfAddr>()> addrs) {
    UpnpServerConfig cfg;
    cfg.port = 0;
    cfg.hostName = "storage-7";
    cfg.resolve = [](const std::string&) { return std::vector<std::string>{"192.168.1.20"}; };
    cfg.log = [](const std::string&) {};
    cfg.ifAddrs = std::move(addrs);
    server = std::make_unique<UpnpServer>(io.io, std::move(cfg));
    io.run([&] { server->start(); });
    port = server->localPorts().at(0);
  }
  // Stops, then destroys, the server on the io thread, each step waited for, so both happen before
  // IoThread's destructor ends the loop.
  ~Responder() {
    io.run([&] { server->stop(); });
    io.run([&] { server.reset(); });
  }
  IoThread io;
  std::unique_ptr<UpnpServer> server;
  uint16_t port = 0;
};

// Both responders see only the loopback interface. The first gives it a /24 that does not contain
// the searcher on loopback, so no answer may come within a second; the second gives it a /8 that
// contains the searcher, so an answer must come.
TEST(UpnpResponderLimits, SearchFromOffTheArrivalSubnetIsNotAnswered) {
  const int lo = static_cast<int>(if_nametoindex("lo"));
  ASSERT_NE(lo, 0);
  Responder far([lo] {
    return std::vector<UpnpIfAddr>{{lo, ip("192.168.5.1"), ip("255.255.255.0")}};
  });
  UdpClient client;
  client.sendTo(mSearch(kOwnUrn), "127.0.0.1", far.port);
  EXPECT_FALSE(client.receive(1000)) << "answered a searcher outside the interface's subnet";

  Responder near([lo] { return std::vector<UpnpIfAddr>{{lo, ip("127.0.0.1"), ip("255.0.0.0")}}; });
  client.sendTo(mSearch(kOwnUrn), "127.0.0.1", near.port);
  EXPECT_TRUE(client.receive(5000));
}

// A null interface function gives the responder the real interface view. Forty searches go out at
// once, and answers are counted until a second passes with none, which bounds the answers by the
// burst plus a small refill allowance.
TEST(UpnpResponderLimits, FloodFromOneSourceGetsABoundedNumberOfAnswers) {
  Responder r(nullptr);
  UdpClient client;
  for (int i = 0; i < 40; ++i) client.sendTo(mSearch(kOwnUrn), "127.0.0.1", r.port);
  int answers = 0;
  while (client.receive(1000)) ++answers;
  EXPECT_GE(answers, 1);
  // The burst, plus what the steady rate refills while the flood is handled.
  EXPECT_LE(answers, static_cast<int>(UpnpRateLimit::kBurst) + 4);
}

}  // namespace
}  // namespace orv
