// The ethtool readers against the real ethtool on a veth pair in a private network namespace.
// The namespace has a unique name and is always deleted; the test skips, saying why, where the
// machine cannot create one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/host_env.h"
#include "host/parse.h"
#include "host/shell.h"
#include "pcie/lnx_ethtool.h"
#include "pcie/lnx_pcie_nic.h"
#include "support/host_tree.h"

namespace orv {
namespace {

class Netns {
 public:
  Netns() : name_("orvlnx-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++)) {
    ok_ = shellExec("ip", {"netns", "add", name_}).exitCode == 0;
    if (!ok_) return;
    ok_ = shellExec("ip", {"-n", name_, "link", "add", "va", "type", "veth", "peer", "name", "vb"})
                  .exitCode == 0 &&
          shellExec("ip", {"-n", name_, "link", "set", "va", "up"}).exitCode == 0 &&
          shellExec("ip", {"-n", name_, "link", "set", "vb", "up"}).exitCode == 0;
  }
  ~Netns() { shellExec("ip", {"netns", "del", name_}); }
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // A command's standard output inside the namespace.
  std::string exec(const std::vector<std::string>& cmd) const {
    std::vector<std::string> args{"netns", "exec", name_};
    args.insert(args.end(), cmd.begin(), cmd.end());
    return shellExec("ip", args).output;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string name_;
  bool ok_ = false;
};

bool haveTool(const char* name) {
  return shellExec("sh", {"-c", std::string("command -v ") + name}).exitCode == 0;
}

class RealEthtool : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!haveTool("ip") || !haveTool("ethtool"))
      GTEST_SKIP() << "ip or ethtool missing (scripts/install-deps.sh installs them)";
    ns = std::make_unique<Netns>();
    if (!ns->ok()) GTEST_SKIP() << "cannot create a network namespace with a veth pair here";
    // "ethtool" first on PATH runs the real one inside the namespace.
    const std::string real = shellExec("sh", {"-c", "command -v ethtool"}).output;
    tree.customTool("ethtool", "exec ip netns exec '" + ns->name() + "' '" + real + "' \"$@\"");
    if (const char* p = getenv("PATH")) oldPath = p;
    setenv("PATH", (tree.bin.string() + ":" + oldPath).c_str(), 1);
    HostEnv env = saved;
    env.hostRoot = tree.root.string();
    setHostEnv(env);
    tree.addIface(
        {"va", ns->exec({"cat", "/sys/class/net/va/address"}), "up", "10000", std::nullopt, {}});
  }
  void TearDown() override {
    if (!oldPath.empty()) setenv("PATH", oldPath.c_str(), 1);
    setHostEnv(saved);
    ns.reset();
  }

  test::HostTree tree{ORVANES_TEST_BIN_DIR};
  HostEnv saved = hostEnv();
  std::string oldPath;
  std::unique_ptr<Netns> ns;
};

TEST_F(RealEthtool, VethThroughTheLinuxNic) {
  LnxPcieNic nic(OsProps{}, "/sys/class/net/va");
  EXPECT_EQ(nic.ifName, "va");
  EXPECT_EQ(nic.driverName(), "veth");
  ASSERT_TRUE(nic.currMacAddr);
  EXPECT_TRUE(lnxIsMacAddr(*nic.currMacAddr)) << *nic.currMacAddr;
  // veth has no bus-info and no permanent address ("not set"): no PCI address, no function id.
  EXPECT_FALSE(nic.pciFunction.has_value());
  EXPECT_FALSE(nic.getMlxDevId().has_value());
  EXPECT_FALSE(nic.idStr().has_value());
  EXPECT_FALSE(nic.hasPciDevice());
  EXPECT_FALSE(lnxPcieNicFactory(OsProps{}, "/sys/class/net/va"));

  nic.cacheEthtoolInfo();
  EXPECT_FALSE(nic.ethFeatures.empty());
  // Plain on/off features read as flags; "[fixed]" ones as unknown.
  EXPECT_TRUE(nic.getEthFeatBool("tcp-segmentation-offload").has_value());
  EXPECT_TRUE(nic.getEthFeatBool("generic-receive-offload").has_value());
  EXPECT_TRUE(nic.getEthFeatBool("generic-segmentation-offload").has_value());
  EXPECT_EQ(nic.ethFeatures.count("Features for va"), 0u);  // header line has no value

  auto stats = nic.getEthtoolInfo({"-S"});
  ASSERT_TRUE(stats);
  auto m = mapFromColumns(*stats);
  EXPECT_TRUE(m.count("peer_ifindex")) << *stats;
  // Counters the Mellanox reader looks for are absent on veth: nothing is filled from them.
  auto netStats = lnxNewNetStats();
  lnxFillNetStatsMlx(*netStats, *stats);
  EXPECT_FALSE(netStats->rxCounters->goodBytes.has_value());

  // No module EEPROM on veth: the call fails and the connector stays without vendor data.
  auto module = nic.getEthtoolInfo({"-m"});
  EXPECT_FALSE(module.has_value());
  // Pause parameters: whatever this ethtool answers, the reader never guesses.
  if (auto a = nic.getEthtoolInfo({"-a"})) {
    auto flow = lnxFlowControl(mapFromColumns(*a));
    if (flow) {
      auto pm = mapFromColumns(*a);
      EXPECT_EQ(*flow, pm["RX"] == "on" || pm["TX"] == "on");
    }
  }
  EXPECT_GE(tree.countCalls("ethtool -i va"), 1u);
}

}  // namespace
}  // namespace orv
