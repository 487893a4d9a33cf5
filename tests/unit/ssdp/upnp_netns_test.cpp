// The responder on a real multicast path: two network namespaces of our own joined by a veth
// pair, the responder in one, a client in the other. Needs root (CAP_NET_ADMIN); skipped where
// namespaces cannot be made. Only addresses inside these namespaces are used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "ssdp/upnp_server.h"
#include "unit/ssdp/ssdp_test_util.h"

namespace orv {
namespace {

namespace asio = boost::asio;

using test::kOwnUrn;
const std::string kServerAddr = "10.200.61.1";
const std::string kClientAddr = "10.200.61.2";

int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// Two namespaces joined by a veth pair; removed again in every case.
class NetnsPair {
 public:
  NetnsPair() {
    std::string id = std::to_string(getpid());
    server = "orvssdp-s-" + id;
    client = "orvssdp-c-" + id;
    serverIf = "ovs" + id + "s";
    clientIf = "ovs" + id + "c";
    remove();
    ok = sh("ip netns add " + server) == 0 && sh("ip netns add " + client) == 0 &&
         sh("ip link add " + serverIf + " type veth peer name " + clientIf) == 0 &&
         sh("ip link set " + serverIf + " netns " + server) == 0 &&
         sh("ip link set " + clientIf + " netns " + client) == 0 &&
         sh("ip -n " + server + " addr add " + kServerAddr + "/24 dev " + serverIf) == 0 &&
         sh("ip -n " + client + " addr add " + kClientAddr + "/24 dev " + clientIf) == 0 &&
         sh("ip -n " + server + " link set lo up") == 0 &&
         sh("ip -n " + client + " link set lo up") == 0 &&
         sh("ip -n " + server + " link set " + serverIf + " up") == 0 &&
         sh("ip -n " + client + " link set " + clientIf + " up") == 0;
  }
  ~NetnsPair() { remove(); }
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  void remove() {
    sh("ip netns del " + server);
    sh("ip netns del " + client);
    sh("ip link del " + serverIf);  // left over only if moving it failed
  }

  bool ok = false;
  std::string server, client, serverIf, clientIf;
};

// Moves the calling thread into the named network namespace.
bool enterNetns(const std::string& name) {
  int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

// A responder running on its own thread inside a namespace.
class ResponderInNetns {
 public:
  ResponderInNetns(const std::string& netns, UpnpServerConfig cfg) {
    std::promise<std::string> started;
    thread_ = std::thread([&, cfg] {
      if (!enterNetns(netns)) {
        started.set_value("cannot enter namespace " + netns);
        return;
      }
      try {
        server_ = std::make_unique<UpnpServer>(io_, cfg);
        server_->start();
      } catch (const std::exception& e) {
        started.set_value(std::string("start failed: ") + e.what());
        return;
      }
      started.set_value("");
      auto guard = asio::make_work_guard(io_);
      io_.run();
      server_.reset();
    });
    error = started.get_future().get();
  }
  ~ResponderInNetns() {
    asio::post(io_, [this] {
      if (server_) server_->stop();
      io_.stop();
    });
    thread_.join();
  }
  const UpnpUsn& usn() const { return server_->usn(); }

  std::string error;

 private:
  asio::io_context io_;
  std::unique_ptr<UpnpServer> server_;
  std::thread thread_;
};

UpnpServerConfig netnsConfig() {
  UpnpServerConfig cfg;
  cfg.hostName = "storage-ns";
  cfg.resolve = [](const std::string&) { return std::vector<std::string>{kServerAddr}; };
  cfg.log = [](const std::string&) {};
  return cfg;
}

class NetnsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root (CAP_NET_ADMIN)";
    if (sh("ip -V") != 0) GTEST_SKIP() << "the ip tool (iproute2) is missing";
    pair_ = std::make_unique<NetnsPair>();
    if (!pair_->ok) {
      GTEST_SKIP() << "this machine does not allow network namespaces with a veth pair";
    }
  }
  void TearDown() override { pair_.reset(); }

  std::unique_ptr<NetnsPair> pair_;
};

TEST_F(NetnsTest, MulticastSearchOnTheDiscoveryGroupIsAnswered) {
  ResponderInNetns responder(pair_->server, netnsConfig());
  ASSERT_EQ(responder.error, "");

  // The client side runs in the other namespace, on its own thread.
  std::string ownAnswer;
  std::thread client([&] {
    if (!enterNetns(pair_->client)) return;
    test::UdpClient udp(kClientAddr);
    udp.multicastVia(kClientAddr);
    // The group is joined on the veth interface, so a multicast search reaches the responder.
    udp.sendTo(test::mSearch(kOwnUrn), "239.192.65.84", 40499);
    ownAnswer = udp.receive(10000).value_or("");
  });
  client.join();

  ASSERT_FALSE(ownAnswer.empty()) << "no answer to a multicast search";
  auto packet = upnpParseDatagram(ownAnswer, {});
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->type, UpnpPacketType::response);
  EXPECT_EQ(packet->headers.at("ST"), kOwnUrn);
  EXPECT_EQ(packet->headers.at("USN"), responder.usn().toString());
  EXPECT_EQ(packet->headers.at("LOCATION"), "https://" + kServerAddr + ":40501/upnp");
  EXPECT_EQ(packet->headers.at("TARVIKOR-HOSTNAME"), "storage-ns");
}

TEST_F(NetnsTest, GssdpClientFindsTheService) {
  // GSSDP searches on the standard SSDP group and port; the responder is pointed there for
  // this test so that an independent client implementation can find it unchanged.
  std::string script = std::string(ORVANES_FIXTURES_DIR) + "/ssdp/gssdp_search.py";
  if (sh("/usr/bin/python3 -c 'import gi; gi.require_version(\"GSSDP\", \"1.6\")'") != 0) {
    FAIL() << "GSSDP for Python is missing: install gir1.2-gssdp-1.6 and python3-gi "
              "(scripts/install-deps.sh)";
  }
  UpnpServerConfig cfg = netnsConfig();
  cfg.multicastGroup = "239.255.255.250";
  cfg.port = 1900;
  ResponderInNetns responder(pair_->server, cfg);
  ASSERT_EQ(responder.error, "");

  std::string out = capture("ip netns exec " + pair_->client + " /usr/bin/python3 " + script + " " +
                            pair_->clientIf + " " + kOwnUrn + " 15 2>&1");
  EXPECT_NE(out.find("USN " + responder.usn().toString()), std::string::npos) << out;
  EXPECT_NE(out.find("LOCATION https://" + kServerAddr + ":40501/upnp"), std::string::npos) << out;
}

}  // namespace
}  // namespace orv
