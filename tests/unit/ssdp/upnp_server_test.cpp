// The responder and its socket, running in-process on loopback at free ports.
#include "ssdp/upnp_server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "ssdp/upnp_socket.h"
#include "unit/ssdp/ssdp_test_util.h"

namespace orv {
namespace {

namespace asio = boost::asio;
using test::mSearch;
using test::UdpClient;

using test::kOwnUrn;

// Runs an io_context on its own thread for the life of the object.
using test::IoThread;

UpnpServerConfig testConfig() {
  UpnpServerConfig cfg;
  cfg.port = 0;
  cfg.hostName = "storage-7";
  cfg.resolve = [](const std::string& name) {
    return name == "storage-7" ? std::vector<std::string>{"127.0.1.1", "192.168.1.20"}
                               : std::vector<std::string>{};
  };
  // An empty log callback keeps the responder's messages out of the test output.
  cfg.log = [](const std::string&) {};
  return cfg;
}

class ResponderTest : public testing::Test {
 protected:
  // Every test starts with a fresh responder, so each test sees a new USN and a new free port.
  void SetUp() override { startServer(testConfig()); }
  void TearDown() override { stopServer(); }

  // The ASSERT inside this helper returns only from the helper, so a test that calls it goes on
  // running even when no port was found.
  void startServer(UpnpServerConfig cfg) {
    server_ = std::make_unique<UpnpServer>(io_.io, std::move(cfg));
    io_.run([&] { server_->start(); });
    // Exactly one listening port is expected, matching the single configured socket pair checked
    // in ConfigurationOfTheServedPair.
    ASSERT_EQ(server_->localPorts().size(), 1u);
    port_ = server_->localPorts()[0];
  }
  void stopServer() {
    if (!server_) return;
    // The reset runs in a second io_.run, after the stop call has returned. server_ then ends up
    // null, so a later stopServer, such as the one in TearDown after a test has already stopped
    // the server, returns at once.
    io_.run([&] { server_->stop(); });
    io_.run([&] { server_.reset(); });
  }
  // Builds the exact bytes the responder should send: the served URN and tokens from the REST
  // config, this server's USN and the host name "storage-7". A nullopt location stands for an
  // answer without a location.
  std::string expectedAnswer(const std::optional<std::string>& location) const {
    return upnpSearchAnswer(UpnpUrn::fromRestCfg(), server_->usn(), UpnpTokens::fromRestCfg(),
                            location, "storage-7");
  }

  // Declared before server_, so on destruction server_ goes first and the io thread outlives it.
  IoThread io_;
  std::unique_ptr<UpnpServer> server_;
  uint16_t port_ = 0;
};

// The answer must come back from the listening port itself. Its location uses 40501, the port in
// effect when restPort is left unset; LocationFollowsTheRestBindAddress shows a set restPort
// replacing it.
TEST_F(ResponderTest, AnswersOwnTypeOnceToTheSender) {
  UdpClient client;
  client.sendTo(mSearch(kOwnUrn), "127.0.0.1", port_);
  uint16_t from = 0;
  auto answer = client.receive(5000, &from);
  ASSERT_TRUE(answer) << "no answer from the responder";
  EXPECT_EQ(from, port_);
  EXPECT_EQ(*answer, expectedAnswer("https://192.168.1.20:40501"));
  // A response goes out once: a second search is answered, and its answer is the next datagram.
  client.sendTo(mSearch(kOwnUrn), "127.0.0.1", port_);
  // Comparing the optionals also requires the second answer to be byte-identical to the first.
  // pending() then shows that no duplicate copy followed, unlike notify packets, which go out
  // three times.
  EXPECT_EQ(client.receive(), answer);
  EXPECT_FALSE(client.pending());
}

// Covers a higher version, a lower version and another URN namespace with the same service name.
// Each gets the answer for the served type, and each uses a fresh client so that no answer can be
// mistaken for another.
TEST_F(ResponderTest, VersionsOutsideTheRangeAreAnsweredWithTheServedOne) {
  for (const char* st :
       {"urn:tarvikor:service:orvanes-rest:2", "urn:tarvikor:service:orvanes-rest:0.5",
        "urn:other:service:orvanes-rest:1.0"}) {
    UdpClient client;
    client.sendTo(mSearch(st), "127.0.0.1", port_);
    auto answer = client.receive();
    ASSERT_TRUE(answer) << st;
    EXPECT_EQ(*answer, expectedAnswer("https://192.168.1.20:40501")) << st;
  }
}

TEST_F(ResponderTest, StaysSilentForEverythingElse) {
  UdpClient quiet;
  const std::string notAnswered[] = {
      mSearch("ssdp:all"),
      mSearch("upnp:rootdevice"),
      mSearch("urn:tarvikor:service:other-service:1"),
      mSearch(""),
      "NOTIFY * HTTP/1.1\r\nNT: " + kOwnUrn + "\r\nNTS: ssdp:alive\r\n\r\n",
      "HTTP/1.1 200 OK\r\nST: " + kOwnUrn + "\r\n\r\n",
      "M-SEARCH * HTTP/1.1\nST: " + kOwnUrn + "\n\n",            // bare line feeds: one line
      "M-SEARCH * HTTP/1.1\r\n ST: " + kOwnUrn + "\r\n\r\n",     // header name " ST"
      "M-SEARCH * HTTP/1.1\r\nST: " + kOwnUrn + "\xFF\r\n\r\n",  // invalid UTF-8
      "garbage",
      "",
  };
  // All of these come from one client, so any stray answer would be waiting on that client's
  // socket.
  for (const auto& text : notAnswered) quiet.sendTo(text, "127.0.0.1", port_);
  // The responder handles datagrams in order: once a later search from another client is
  // answered, any answer to the ones above would already be waiting.
  UdpClient marker;
  marker.sendTo(mSearch(kOwnUrn), "127.0.0.1", port_);
  // This marker answer also shows that none of the bad datagrams, including the empty one, stopped
  // the receive loop.
  ASSERT_TRUE(marker.receive()) << "the responder stopped answering";
  EXPECT_FALSE(quiet.pending());
}

// The USN is "uuid:<uuid>::" followed by the own URN. It stays the same even for the answer to the
// version-2 search, because that search is answered with the served type.
TEST_F(ResponderTest, UsnStaysForTheResponderAndChangesWithANewOne) {
  std::string first = server_->usn().uuid;
  UdpClient client;
  client.sendTo(mSearch(kOwnUrn), "127.0.0.1", port_);
  auto a = client.receive();
  client.sendTo(mSearch("urn:tarvikor:service:orvanes-rest:2"), "127.0.0.1", port_);
  auto b = client.receive();
  ASSERT_TRUE(a && b);
  auto usnOf = [](const std::string& text) {
    return upnpParseDatagram(text, {})->headers.at("USN");
  };
  EXPECT_EQ(usnOf(*a), usnOf(*b));
  EXPECT_EQ(usnOf(*a), "uuid:" + first + "::" + kOwnUrn);

  stopServer();
  startServer(testConfig());
  EXPECT_NE(server_->usn().uuid, first);
  // The same client is reused; port_ now holds the new server's port, which startServer has just
  // set.
  client.sendTo(mSearch(kOwnUrn), "127.0.0.1", port_);
  auto c = client.receive();
  ASSERT_TRUE(c);
  EXPECT_EQ(usnOf(*c), "uuid:" + server_->usn().uuid + "::" + kOwnUrn);
}

TEST_F(ResponderTest, UnresolvableHostNameLeavesLocationOut) {
  stopServer();
  UpnpServerConfig cfg = testConfig();
  // The host name resolves only to a loopback address, so the answer carries no LOCATION header at
  // all; the check below looks for the header name anywhere in the text.
  cfg.resolve = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
  startServer(cfg);
  UdpClient client;
  client.sendTo(mSearch(kOwnUrn), "127.0.0.1", port_);
  auto answer = client.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, expectedAnswer(std::nullopt));
  EXPECT_EQ(answer->find("LOCATION"), std::string::npos);
}

TEST_F(ResponderTest, LocationFollowsTheRestBindAddress) {
  // A specific address is the location; a wildcard one gives the host name's address.
  for (const auto& [bind, location] : std::vector<std::pair<std::string, std::string>>{
           {"127.0.0.1", "https://127.0.0.1:18443/upnp"},
           {"0.0.0.0", "https://192.0.2.7:18443/upnp"},
           {"::", "https://192.0.2.7:18443/upnp"},
           {"any", "https://192.0.2.7:18443/upnp"}}) {
    // The first pass stops the server that SetUp started; each later pass stops the previous
    // pass's server.
    stopServer();
    UpnpServerConfig cfg = testConfig();
    cfg.restBind = bind;
    cfg.restPort = 18443;
    cfg.resolve = [](const std::string&) { return std::vector<std::string>{"192.0.2.7"}; };
    startServer(cfg);
    UdpClient client;
    client.sendTo(mSearch(kOwnUrn), "127.0.0.1", port_);
    auto answer = client.receive();
    ASSERT_TRUE(answer) << bind;
    EXPECT_EQ(upnpParseDatagram(*answer, {})->headers.at("LOCATION"), location) << bind;
  }
}

// The bind below uses no SO_REUSEADDR, so it succeeds only if no socket holds the port.
TEST_F(ResponderTest, StopClosesTheSocket) {
  uint16_t port = port_;
  stopServer();
  // Nothing holds the port any more: an exclusive bind succeeds.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port still bound";
  ::close(fd);
}

// stop is called from the test thread. The empty io_.run job after it waits until the stop has
// been carried out before localPorts is checked.
TEST_F(ResponderTest, StopFromAnotherThreadAndTwice) {
  server_->stop();  // carried out on the io thread
  io_.run([] {});
  EXPECT_TRUE(server_->localPorts().empty());
  // A second stop must be harmless; TearDown then calls stop a third time through stopServer.
  server_->stop();
  io_.run([] {});
}

// ---- the socket on its own

UpnpSocketCfg loopbackCfg(uint16_t port = 0) {
  // Binds to loopback on the given port and uses that same port as the group port; port 0 means
  // any free port.
  return UpnpSocketCfg{"127.0.0.1", port, std::string(upnpIpv4Multicast), port};
}

TEST(UpnpSocketTest, ConfigurationOfTheServedPair) {
  auto pairs = UpnpSocketCfg::getIpParams();
  ASSERT_EQ(pairs.size(), 1u);
  UpnpSocketCfg cfg = UpnpSocketCfg::fromIpParams(pairs[0]);
  EXPECT_EQ(cfg.bindAddr, "0.0.0.0");
  EXPECT_EQ(cfg.bindPort, 40499);
  EXPECT_EQ(cfg.group, "239.192.65.84");
  EXPECT_EQ(cfg.groupPort, 40499);
}

// No io has run yet, so the socket is not yet marked writable: both datagrams wait in the queue
// and nothing reaches the client.
TEST(UpnpSocketTest, SendsBeforeWritableAreQueuedAndSentInOrder) {
  asio::io_context io;
  auto socket = UpnpSocket::create(io, loopbackCfg());
  UdpClient client;
  UpnpPeer peer{"127.0.0.1", client.port()};
  socket->sendDatagram("one", peer, UpnpPacketType::response);
  socket->sendDatagram("two", peer, UpnpPacketType::notify);
  EXPECT_FALSE(socket->writable);
  ASSERT_EQ(socket->queue.size(), 2u);
  EXPECT_FALSE(client.pending());

  std::thread runner([&] { io.run(); });
  // io.run returns once the write-ready wait has completed and the queue has drained, so join does
  // not block.
  runner.join();  // the only pending work is the write-ready wait
  EXPECT_TRUE(socket->writable);
  EXPECT_TRUE(socket->queue.empty());
  // A response once, anything else three times.
  EXPECT_EQ(client.receive(), "one");
  EXPECT_EQ(client.receive(), "two");
  EXPECT_EQ(client.receive(), "two");
  EXPECT_EQ(client.receive(), "two");
  EXPECT_FALSE(client.pending());
  socket->close();
}

TEST(UpnpSocketTest, HandlerFailureDropsOnlyThatDatagram) {
  asio::io_context io;
  auto socket = UpnpSocket::create(io, loopbackCfg());
  std::vector<std::string> seen;
  socket->receiveDatagrams(
      [&](const UpnpPacket& p) {
        seen.push_back(p.headers.at("ST"));  // throws for a search without ST
        if (seen.size() == 2) socket->close();
      },
      [](std::shared_ptr<UpnpSocket>) {});
  UdpClient client;
  client.sendTo(mSearch("a"), "127.0.0.1", socket->localPort());
  client.sendTo(mSearch(""), "127.0.0.1", socket->localPort());
  client.sendTo(mSearch("b"), "127.0.0.1", socket->localPort());
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(UpnpSocketTest, FailedSocketIsReplacedOnTheSamePort) {
  asio::io_context io;
  auto socket = UpnpSocket::create(io, loopbackCfg());
  std::shared_ptr<UpnpSocket> replacement;
  socket->receiveDatagrams([](const UpnpPacket&) {},
                           [&](std::shared_ptr<UpnpSocket> r) { replacement = std::move(r); });
  // poll runs whatever is ready before the error is injected by hand.
  io.poll();
  socket->onSocketError(boost::system::errc::make_error_code(boost::system::errc::io_error));
  ASSERT_TRUE(replacement);
  EXPECT_FALSE(socket->rawSocket.is_open());
  EXPECT_NE(replacement, socket);
  // The configured port is compared, not the bound one; it is 0 here, so the actual port may
  // differ.
  EXPECT_EQ(replacement->cfg.bindPort, socket->cfg.bindPort);

  // The replacement receives datagrams (its configured port is 0 here, so any free one).
  std::vector<std::string> seen;
  replacement->receiveDatagrams(
      [&](const UpnpPacket& p) {
        seen.push_back(p.headers.at("ST"));
        replacement->close();
      },
      [](std::shared_ptr<UpnpSocket>) {});
  UdpClient client;
  client.sendTo(mSearch("again"), "127.0.0.1", replacement->localPort());
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(seen, (std::vector<std::string>{"again"}));
}

// The probe socket and its context are destroyed at the end of the block, which frees the port for
// the explicit bind.
TEST(UpnpSocketTest, ReplacementOnAFixedPortKeepsThePort) {
  // Find a free port, then run a socket bound to it explicitly.
  uint16_t port = 0;
  {
    asio::io_context probe;
    port = UpnpSocket::create(probe, loopbackCfg())->localPort();
  }
  asio::io_context io;
  auto socket = UpnpSocket::create(io, loopbackCfg(port));
  std::shared_ptr<UpnpSocket> replacement;
  socket->receiveDatagrams([](const UpnpPacket&) {},
                           [&](std::shared_ptr<UpnpSocket> r) { replacement = std::move(r); });
  socket->onSocketError(boost::system::errc::make_error_code(boost::system::errc::io_error));
  ASSERT_TRUE(replacement);
  // The replacement binds the very same fixed port, so the failed socket must have let go of it
  // first.
  EXPECT_EQ(replacement->localPort(), port);
  replacement->close();
}

}  // namespace
}  // namespace orv
