// The Linux shim NICs over a fixture host tree and fake tools: the interface scan, the function,
// port, phy and connector reads of each chip family, and what reaches the tools' command lines.
#include "pcie/lnx_pcie_nic.h"
#include "unit/pcie/lnx_fixture_ids.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>

#include "host/host_env.h"
#include "host/paths.h"
#include "pcie/lnx_ethtool.h"
#include "pcie/pcie_disc_mgr.h"
#include "records/netstat_records.h"
#include "records/settings_records.h"
#include "support/host_tree.h"
#include "support/run_co.h"
#include "support/status_messages.h"

namespace orv {
namespace {

using test::HostTree;
using test::runCo;

using test::kBrcmBus;
using test::kBrcmId;
using test::kMlxBus;
using test::kMlxId;
using test::kP;

using test::messages;

// Collects friendly names in order. A null list gives an empty vector, so tests can check both
// contents and absence.
std::vector<std::string> paramNames(const RecList<JsonParam>& ps) {
  std::vector<std::string> out;
  if (ps)
    for (const auto& p : *ps) out.push_back(p->friendlyName);
  return out;
}

// ifconfig output with flags, MTU 9000, an IPv4 and an IPv6 address. The port test and
// IfconfigTable both read it.
const char* kIfconfigUp =
    "ens1f0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 9000\n"
    "        inet 192.0.2.10  netmask 255.255.255.0  broadcast 192.0.2.255\n"
    "        inet6 fe80::e42:a1ff:fe00:1  prefixlen 64  scopeid 0x20<link>\n"
    "        ether 0c:42:a1:00:00:01  txqueuelen 1000  (Ethernet)\n";

// ethtool -k output including an indented sub-feature line and values ending in [fixed].
// lnxEthFeatBool reads a [fixed] value as unknown.
const char* kFeatures =
    "Features for ens1f0:\n"
    "rx-checksumming: on\n"
    "tcp-segmentation-offload: on\n"
    "\ttx-tcp-segmentation: on\n"
    "generic-segmentation-offload: off\n"
    "generic-receive-offload: on\n"
    "large-receive-offload: off [fixed]\n"
    "ntuple-filters: on [fixed]\n";

// Same environment handling as the actions fixture, but no manager is built in SetUp. Tests call
// mgr() after adding their own answers, so construction sees them.
class LnxNics : public testing::Test {
 protected:
  void SetUp() override {
    HostEnv env = saved;
    env.hostRoot = tree.root.string();
    env.tmpDir = (tree.dir / "tmp").string();
    std::filesystem::create_directories(env.tmpDir);
    setHostEnv(env);
    if (const char* p = getenv("PATH")) oldPath = p;
    setenv("PATH", (tree.bin.string() + ":" + oldPath).c_str(), 1);
    setExeDirOverride(tree.bin.string());
    cfg.discMethod = kPcieDiscOsNics;
    cfg.nicFactory = lnxPcieNicFactory;

    // A Mellanox adapter, link up at 25 Gb/s.
    HostTree::Pci mlx{0x15b3, 0x1017, 0x1f3a, 0x0202, kMlxBus};
    // Current speed and width below the maximum, 8.0 against 16.0 GT/s and x8 against x16, produce
    // the pciSpeed and pciWidth issues in MellanoxFunction.
    mlx.currentLinkSpeed = "8.0 GT/s PCIe";
    mlx.maxLinkSpeed = "16.0 GT/s PCIe";
    mlx.currentLinkWidth = 8;
    mlx.maxLinkWidth = 16;
    mlx.msiIrqs = 4;
    // Link speed 25000. The three sysfs counters here take precedence over ethtool -S for the same
    // counters in MellanoxPhyStatistics.
    tree.addIface({"ens1f0",
                   "0c:42:a1:00:00:01",
                   "up",
                   "25000",
                   mlx,
                   {{"rx_bytes", "1000"}, {"rx_packets", "10"}, {"tx_errors", "0"}}});
    tree.ethtoolBasics("ens1f0", "mlx5_core", kMlxBus, "0c:42:a1:00:00:01");
    // MSI-X with Enable+ makes the function's interrupt mode MSI-X.
    tree.answer(
        "lspci", {"-s", kMlxBus, "-vvv"},
        "3b:00.0 Ethernet controller: Mellanox\n\tCapabilities: [9c] MSI-X: Enable+ Count=64\n");
    tree.answer("mlxvpd", {"-d", kMlxBus},
                "  SN             Serial Number           MT2012X0001\n");
    // A reading of 96 gives temperature state Out of Range and the overTemp issue.
    tree.answer("mget_temp", {"-d", kMlxBus}, "96\n");
    // A successful flint query supplies the firmware version and enables flash management.
    // MellanoxWithoutFlashDeviceHasNoFlashAction makes it fail.
    tree.answer("flint", {"-d", kMlxBus, "query"}, "FW Version: 16.35.2000\n");
    tree.answer("ifconfig", {"ens1f0"}, kIfconfigUp);
    tree.answer("ethtool", {"-k", "ens1f0"}, kFeatures);
    // RX on with TX off reads as flow control true, because either direction being on counts.
    tree.answer("ethtool", {"-a", "ens1f0"},
                "Pause parameters for ens1f0:\nAutonegotiate:\toff\nRX:\t\ton\nTX:\t\toff\n");
    tree.answer("ethtool", {"-x", "ens1f0"},
                "RSS hash function:\n    toeplitz: on\n    xor: off\n    crc32: off\n");
    // The _phy counters and the per-priority prio lines feed the phy statistics. rx_packets is
    // overridden by sysfs.
    tree.answer("ethtool", {"-S", "ens1f0"},
                "NIC statistics:\n     rx_packets: 99\n     rx_bytes_phy: 5000\n"
                "     rx_multicast_phy: 7\n     rx_64_bytes_phy: 3\n     tx_packets: 20\n"
                "     rx_crc_errors_phy: 2\n     tx_errors_phy: 1\n     rx_prio0_bytes: 11\n"
                "     tx_prio7_packets: 12\n");
    tree.answer("ethtool", {"-m", "ens1f0"},
                "Identifier : 0x03 (SFP)\nVendor name : Mellanox\nVendor PN : MCP2M00-A001\n"
                "Vendor rev : A2\nVendor SN : MT1234\nPassive Cu cmplnce. : 0x01 (SFF-8431)\n");
    // mlxlink's module data replaces the ethtool -m fields. Temperature "40 C" becomes 40 and the
    // enabled speed 25G becomes "25 Gb/s".
    tree.answer(
        "mlxlink", {"-m", "-json", "-d", kMlxBus},
        R"js({"result":{"output":{"Module Info":{"Vendor Name":"Mellanox","Cable Type":"DAC",
                "Vendor Part Number":"MCP2M00-A001","Compliance":"10GBASE-CR",
                "Temperature [C]":"40 C"},"Supported Info":{"Enabled Link Speed":{"values":["25G"]}}}},
                "status":{"code":0}})js");

    // A Broadcom adapter, link down, with RoCE running.
    HostTree::Pci brcm{0x14e4, 0x16d7, 0x1f3a, 0x0301, kBrcmBus};
    // Creating device/infiniband makes RoCE read as running for this function.
    brcm.infiniband = true;
    // Link down with speed -1, so the NIC reports no link speed and the port reports no speed or
    // rate.
    tree.addIface({"ens2f1", "00:0a:f7:00:00:02", "down", "-1", brcm, {}});
    tree.ethtoolBasics("ens2f1", "bnxt_en", kBrcmBus, "00:0a:f7:00:00:02");
    // device_info supplies the firmware version, the NVM package version (used as flashVersion)
    // and the serial number.
    tree.answer("bnxtnvm", {"-dev=ens2f1", "device_info"},
                "Firmware version : 224.0.110.0\nPackage version on NVM : 224.1.102.0\n"
                "Device Serial Number : BRCM0002\n");
    tree.answer("bnxtnvm", {"-dev=ens2f1", "device_temperature"}, "Device Temperature: 52 C\n");
    // With GRO and LRO both on, only GRO becomes a port parameter.
    tree.answer("ethtool", {"-k", "ens2f1"},
                "generic-receive-offload: on\nlarge-receive-offload: on\n");
    // Statistics lines prefixed with [n] belong to function n. Function 1 takes the [1] lines, and
    // [10] does not count as [1]; lines without a prefix are read as well.
    tree.answer(
        "ethtool", {"-S", "ens2f1"},
        "NIC statistics:\n     [0]: rx_ucast_packets: 100\n     [1]: rx_ucast_packets: 200\n"
        "     [1]: rx_errors: 4\n     [10]: rx_ucast_packets: 999\n"
        "     rx_good_frames: 300\n     rx_ovrsz_frames: 6\n     rx_err: 8\n");

    // An adapter the table does not list, interfaces without a device, a Broadcom interface
    // whose permanent address cannot be read, and a name that would read as an option.
    tree.addIface({"eno1",
                   "00:1b:21:00:00:03",
                   "up",
                   "1000",
                   HostTree::Pci{0x8086, 0x1533, 0x8086, 0x0000, "0000:00:1f.6"},
                   {}});
    // eno1's adapter is not in the table, so the scan drops it despite its PCI device.
    tree.ethtoolBasics("eno1", "igb", "0000:00:1f.6", "00:1b:21:00:00:03");
    // lo and br0 have no PCI device, so no NIC is built for them and no tool names them.
    tree.addIface({"lo", "00:00:00:00:00:00", "unknown", "", std::nullopt, {}});
    tree.addIface({"br0", "02:00:00:00:00:09", "up", "", std::nullopt, {}});
    // ens3 is a supported adapter, but its permanent address is unreadable (nullopt in
    // ethtoolBasics), so it is scanned yet gets no id.
    tree.addIface({"ens3",
                   "00:0a:f7:00:00:04",
                   "up",
                   "10000",
                   HostTree::Pci{0x14e4, 0x16d7, 0x1f3a, 0x0301, "0000:5f:00.0"},
                   {}});
    tree.ethtoolBasics("ens3", "bnxt_en", "0000:5f:00.0", std::nullopt);
    // "-x" fails lnxIsScannableIfName, so it never reaches a tool command line.
    tree.addIface({"-x",
                   "00:0a:f7:00:00:05",
                   "up",
                   "10000",
                   HostTree::Pci{0x14e4, 0x16d7, 0x1f3a, 0x0301, "0000:60:00.0"},
                   {}});
    // Drops the calls made while building the tree, so counts start at the test's mgr() call.
    tree.clearCalls();
  }

  void TearDown() override {
    setExeDirOverride("");
    setenv("PATH", oldPath.c_str(), 1);
    setHostEnv(saved);
  }

  // Each call constructs a fresh manager, which rescans the tree and reruns the construction-time
  // tools.
  std::unique_ptr<PcieDiscMgr> mgr() {
    auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent("/api/v1/Systems/h"));
    return std::make_unique<PcieDiscMgr>(snapshot, cfg, sys, OsProps{});
  }
  // `tail` may carry a sub-path such as "/Ports/0" or "/Connectors/0" after the function id.
  static std::shared_ptr<RestRsrcPcie> rsrc(const std::string& tail) {
    return RestRsrcPcie::fromParent(
        RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(kP + tail)));
  }
  // Returns nullptr when no shim NIC has that name, or when the one found is not an LnxPcieNic.
  LnxPcieNic* nic(PcieDiscMgr& m, const std::string& name) {
    for (auto& n : m.shimNics)
      if (n->ifName == name) return dynamic_cast<LnxPcieNic*>(n.get());
    return nullptr;
  }

  HostTree tree{ORVANES_TEST_BIN_DIR};
  HostEnv saved = hostEnv();
  std::string oldPath;
  PcieDiscCfg cfg;
  CfgSnapshotPcie snapshot;
};

TEST_F(LnxNics, ScanKeepsTheSupportedAdaptersWithADevice) {
  auto m = mgr();
  std::set<std::string> names;
  for (const auto& n : m->shimNics) names.insert(n->ifName);
  EXPECT_EQ(names, (std::set<std::string>{"ens1f0", "ens2f1", "ens3"}));
  // Interfaces without a device and the option-like name never reach a tool.
  for (const auto& c : tree.calls()) {
    EXPECT_EQ(c.find(" lo"), std::string::npos) << c;
    EXPECT_EQ(c.find("br0"), std::string::npos) << c;
    EXPECT_EQ(c.find("-x"), std::string::npos) << c;
  }
  // The listing holds the two adapters with a permanent address.
  auto coll = m->getPcieFuncs();
  std::set<std::string> urls;
  for (const auto& f : coll->members->items()) urls.insert(f->url);
  EXPECT_EQ(urls, (std::set<std::string>{kP + kMlxId, kP + kBrcmId}));
  // The one without cannot be addressed.
  auto r = runCo(m->getPcieFunc(rsrc("000af7000004")));
  EXPECT_EQ(messages(*r), std::vector<std::string>{"Adapter 000af7000004 not found."});
}

TEST_F(LnxNics, ConstructionReadsDriverAddressAndIdentity) {
  auto m = mgr();
  auto* n = nic(*m, "ens1f0");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->sysfsPath, "/sys/class/net/ens1f0");
  EXPECT_EQ(n->currMacAddr, "0c:42:a1:00:00:01");
  EXPECT_EQ(n->permanentAddress, "0c:42:a1:00:00:01");
  EXPECT_EQ(n->idStr(), kMlxId);
  EXPECT_EQ(n->driverName(), "mlx5_core");
  // Bus-info 0000:3b:00.0 splits into bus 0x3b, device 0 and function 0.
  EXPECT_EQ(n->pciBus, 0x3b);
  EXPECT_EQ(n->pciDevice, 0);
  EXPECT_EQ(n->pciFunction, 0);
  EXPECT_EQ(n->adapType(), JsonPcieAdapType::cna3);
  EXPECT_FALSE(n->nmManaged);  // nmcli is not running
  EXPECT_EQ(n->getMlxDevId(), kMlxBus);
  auto* b = nic(*m, "ens2f1");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->pciFunction, 1);
  EXPECT_EQ(b->linkSpeed(), std::nullopt);  // -1: link down
  EXPECT_EQ(b->phyState(), "Link Down");
}

// Once nmcli reports the device, its general fields are read into nmInfo and the interface counts
// as managed.
TEST_F(LnxNics, NetworkManagerManagedInterface) {
  tree.answer("nmcli", {}, "ens1f0: connected\n");
  tree.answer("nmcli", {"-f", "general", "device", "show", "ens1f0"},
              "GENERAL.DEVICE:   ens1f0\nGENERAL.NM-MANAGED:   yes\n");
  auto m = mgr();
  auto* n = nic(*m, "ens1f0");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->nmManaged);
  EXPECT_EQ(n->nmInfo["GENERAL.DEVICE"], "ens1f0");
  EXPECT_FALSE(nic(*m, "ens2f1")->nmManaged);  // nmcli answers nothing for it
}

TEST_F(LnxNics, MellanoxFunction) {
  auto m = mgr();
  auto f = asPelkRecord<JsonPcieFunc>(runCo(m->getPcieFunc(rsrc(kMlxId))));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, kMlxId);
  EXPECT_EQ(f->interfaceName, "ens1f0");
  EXPECT_EQ(f->adapterType, JsonPcieAdapType::cna3);
  EXPECT_EQ(f->discMethod, JsonPcieDiscMethod::sysfs);
  EXPECT_EQ(f->modelNameShort, "NX-2512");
  EXPECT_EQ(f->osDevName, "/sys/class/net/ens1f0");
  EXPECT_EQ(f->fwVersion, "16.35.2000");
  EXPECT_EQ(f->controllerState, "Operational");
  EXPECT_EQ(f->pciVenId, 0x15b3);
  EXPECT_EQ(f->pciSsDevId, 0x0202);
  EXPECT_EQ(f->pciClassCode, 0x020000);
  // lnxPcieGen maps 8.0 GT/s to generation 3 and 16.0 GT/s to 4. The rate text keeps the figure
  // without the PCIe suffix.
  EXPECT_EQ(f->pciCurrLinkSpeed, 3);
  EXPECT_EQ(f->pciMaxLinkSpeed, 4);
  EXPECT_EQ(f->pciCurrLinkRate, "8.0 GT/s");
  EXPECT_EQ(f->pciMaxLinkWidth, 16);
  EXPECT_EQ(f->interruptMode, "MSI-X");
  EXPECT_EQ(f->msiVectors, 4);
  EXPECT_EQ(f->mfrDeviceId, kMlxBus);
  EXPECT_EQ(f->serialNumber, "MT2012X0001");
  ASSERT_TRUE(f->tempSensors);
  EXPECT_EQ(f->tempSensors->front()->tempState, "Out of Range");
  ASSERT_TRUE(f->flashMgt);
  EXPECT_EQ(f->flashMgt->url, kP + kMlxId + "/FlashManagement");
  EXPECT_EQ(f->flashMgt->format, "bin");
  ASSERT_TRUE(f->ports && f->phys && f->connectors);
  EXPECT_EQ(f->ports->front()->url, kP + kMlxId + "/Ports/0");
  EXPECT_EQ(f->connectors->front()->url, kP + kMlxId + "/Connectors/0");
  // Width, speed and temperature issues.
  std::set<JsonDiagKey> keys;
  for (const auto& i : *f->diagIssues) keys.insert(i->key);
  EXPECT_EQ(keys, (std::set<JsonDiagKey>{JsonDiagKey::pciWidth, JsonDiagKey::pciSpeed,
                                         JsonDiagKey::overTemp}));
  // Each bus-keyed tool ran once for the whole function read.
  for (const char* c : {"mlxvpd -d 0000:3b:00.0", "mget_temp -d 0000:3b:00.0",
                        "flint -d 0000:3b:00.0 query", "lspci -s 0000:3b:00.0 -vvv"})
    EXPECT_EQ(tree.countCalls(c), 1u) << c;
}

TEST_F(LnxNics, MellanoxWithoutFlashDeviceHasNoFlashAction) {
  // flint exits 2, which removes flash management. A non-numeric temperature removes the sensors
  // while the serial number is still read.
  tree.answer("flint", {"-d", kMlxBus, "query"}, "-E- no device", 2);
  tree.answer("mget_temp", {"-d", kMlxBus}, "not a number");
  auto m = mgr();
  auto f = asPelkRecord<JsonPcieFunc>(runCo(m->getPcieFunc(rsrc(kMlxId))));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->flashMgt);
  EXPECT_FALSE(f->tempSensors.has_value());
  EXPECT_EQ(f->serialNumber, "MT2012X0001");
}

TEST_F(LnxNics, MalformedBusInfoNeverReachesATool) {
  // The bus-info fails lnxParseBusInfo, so no bus-keyed tool runs and the connector has no
  // hardware data to read.
  tree.answer("ethtool", {"-i", "ens1f0"}, "driver: mlx5_core\nbus-info: 0000:3b:00.0;id\n");
  auto m = mgr();
  auto f = asPelkRecord<JsonPcieFunc>(runCo(m->getPcieFunc(rsrc(kMlxId))));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->pciBus.has_value());
  EXPECT_FALSE(f->mfrDeviceId.has_value());
  EXPECT_FALSE(f->interruptMode.has_value());
  for (const char* t : {"lspci", "mlxvpd", "mget_temp", "flint"})
    EXPECT_EQ(tree.countCalls(t), 0u) << t;
  auto c = m->getPcieConn(*rsrc(kMlxId + "/Connectors/0"));
  EXPECT_EQ(messages(*c), std::vector<std::string>{"Connector 0 HW info not found."});
}

TEST_F(LnxNics, BroadcomFunctionAndRoce) {
  // The snapshot entry holds saved RoCE false while device/infiniband shows it running, so current
  // and saved values differ.
  snapshot.nics.push_back({kBrcmId, false});
  auto m = mgr();
  auto f = asPelkRecord<JsonPcieFunc>(runCo(m->getPcieFunc(rsrc(kBrcmId))));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->adapterType, JsonPcieAdapType::cna4);
  EXPECT_EQ(f->fwVersion, "224.0.110.0");
  EXPECT_EQ(f->flashVersion, "224.1.102.0");
  EXPECT_EQ(f->serialNumber, "BRCM0002");
  EXPECT_EQ(f->tempSensors->front()->temperature, 52);
  EXPECT_EQ(f->flashMgt->format, "pkg");
  EXPECT_FALSE(f->mfrDeviceId.has_value());
  ASSERT_EQ(paramNames(f->parameters), std::vector<std::string>{"RoCE"});
  const auto& roce = *f->parameters->front();
  EXPECT_EQ(roce.currVal, true);                     // running: device/infiniband exists
  EXPECT_EQ(roce.stores->front()->savedVal, false);  // saved: the snapshot entry
  // Only device_info and device_temperature are run for ens2f1.
  EXPECT_EQ(tree.countCalls("bnxtnvm -dev=ens2f1 "), 2u);
}

// Without a snapshot entry for the id, no RoCE parameter is offered.
TEST_F(LnxNics, BroadcomWithoutSnapshotEntryHasNoRoce) {
  auto m = mgr();
  auto f = asPelkRecord<JsonPcieFunc>(runCo(m->getPcieFunc(rsrc(kBrcmId))));
  ASSERT_TRUE(f);
  const auto names = paramNames(f->parameters);
  EXPECT_EQ(std::find(names.begin(), names.end(), "RoCE"), names.end());
}

TEST_F(LnxNics, SnapshotAtStartUpRecordsRunningRdma) {
  auto m = mgr();
  // Only the Broadcom NIC that has an id is recorded, with its running RDMA state taken from
  // device/infiniband.
  getCfgSnapshotPcie(snapshot, *m);
  ASSERT_EQ(snapshot.nics.size(), 1u);  // ens3 has no id; ens1f0 is Mellanox
  EXPECT_EQ(snapshot.nics[0].mac, kBrcmId);
  EXPECT_EQ(snapshot.nics[0].rdma, true);
}

TEST_F(LnxNics, MellanoxPort) {
  auto m = mgr();
  auto p = asPelkRecord<JsonPciePort>(runCo(m->getPciePort(rsrc(kMlxId + "/Ports/0"))));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, "0");
  EXPECT_EQ(p->protocol, JsonPcieProtocol::net);
  EXPECT_EQ(p->portAddr, "0c:42:a1:00:00:01");
  EXPECT_EQ(p->portState, "Link Up");
  EXPECT_EQ(p->linkSpeed, "25000");
  // lnxLinkRate has no text for 25000, so the port carries the speed but no rate.
  EXPECT_FALSE(p->linkRate.has_value());  // 25 Gb/s has no rate text
  EXPECT_EQ(p->mfrDeviceId, kMlxBus);
  EXPECT_EQ(p->interfaceFlags, "UP,BROADCAST,RUNNING,MULTICAST");
  EXPECT_EQ(p->ipv4Addr, "192.0.2.10");
  EXPECT_EQ(p->ipv6Addr, "fe80::e42:a1ff:fe00:1");
  // GRO present: no LRO; GSO off; aRFS "on [fixed]" reads as unknown.
  EXPECT_EQ(
      paramNames(p->parameters),
      (std::vector<std::string>{"MTU", "Flow Control", "GRO", "GSO", "TSO", "RSS Hash Function"}));
  // Parameters are serialized in the order named above: index 1 is Flow Control, 3 is GSO and 5 is
  // the RSS hash function.
  auto j = p->toJson();
  EXPECT_EQ(j["Parameters"][0]["CurrVal"], 9000);
  EXPECT_EQ(j["Parameters"][0]["ParamType"], "netmanager");
  EXPECT_EQ(j["Parameters"][1]["CurrVal"], true);  // RX on
  EXPECT_EQ(j["Parameters"][3]["CurrVal"], false);
  EXPECT_EQ(j["Parameters"][3]["Stores"][0]["SavedVal"], false);
  EXPECT_EQ(j["Parameters"][5]["CurrVal"], "toeplitz");
  // GRO, GSO and TSO are all read from a single ethtool -k run.
  EXPECT_EQ(tree.countCalls("ethtool -k ens1f0"), 1u);
}

TEST_F(LnxNics, BroadcomPortDownWithoutRss) {
  auto m = mgr();
  auto p = asPelkRecord<JsonPciePort>(runCo(m->getPciePort(rsrc(kBrcmId + "/Ports/0"))));
  ASSERT_TRUE(p);
  // ifconfig and ethtool -a have no answer for ens2f1, so MTU and flow control are missing, and
  // ethtool -x is never run for it.
  EXPECT_EQ(p->portState, "Link Down");
  EXPECT_FALSE(p->linkSpeed.has_value());
  EXPECT_FALSE(p->linkRate.has_value());
  // ifconfig fails, ethtool -a fails: no MTU, no flow control; both offloads: GRO only.
  EXPECT_EQ(paramNames(p->parameters), std::vector<std::string>{"GRO"});
  EXPECT_EQ(tree.countCalls("ethtool -x"), 0u);
  // Port 1 does not exist on a shim NIC.
  auto p1 = runCo(m->getPciePort(rsrc(kBrcmId + "/Ports/1")));
  EXPECT_FALSE(asPelkRecord<JsonPciePort>(p1));
}

TEST_F(LnxNics, MellanoxPhyStatistics) {
  auto m = mgr();
  auto phy = asPelkRecord<JsonPciePhy>(m->getPciePhy(*rsrc(kMlxId + "/Phys/0")));
  ASSERT_TRUE(phy);
  EXPECT_EQ(phy->phyState, "Link Up");
  EXPECT_EQ(phy->linkSpeed, "25000");
  ASSERT_TRUE(phy->netStats);
  const auto& s = *phy->netStats;
  // For counters with a sysfs file the sysfs value wins: 10 rather than ethtool's rx_packets of
  // 99.
  EXPECT_EQ(s.rxCounters->goodPackets, "10");  // sysfs first
  EXPECT_EQ(s.rxCounters->goodBytes, "1000");  // sysfs first
  EXPECT_EQ(s.rxCounters->multicastPackets, "7");
  EXPECT_EQ(s.rxCounters->packetsByte64, "3");
  EXPECT_EQ(s.txCounters->goodPackets, "20");  // no sysfs file: ethtool -S
  EXPECT_EQ(s.txErrors->totalErrors, "0");     // sysfs wins over tx_errors_phy
  EXPECT_EQ(s.rxErrors->crcErrors, "2");
  // Eight priority classes are always built from the prio0 to prio7 lines. A class with no line
  // leaves its fields unset.
  ASSERT_TRUE(s.priorityCounters && s.priorityCounters->size() == 8);
  EXPECT_EQ((*s.priorityCounters)[0]->rxOctets, "11");
  EXPECT_EQ((*s.priorityCounters)[7]->txFrames, "12");
  EXPECT_EQ((*s.priorityCounters)[7]->priorityClass, 7);
  EXPECT_FALSE((*s.priorityCounters)[3]->rxOctets.has_value());
}

TEST_F(LnxNics, BroadcomPhyTakesItsFunctionLines) {
  auto m = mgr();
  auto phy = asPelkRecord<JsonPciePhy>(m->getPciePhy(*rsrc(kBrcmId + "/Phys/0")));
  ASSERT_TRUE(phy);
  const auto& s = *phy->netStats;
  // Only the [1] line counts for function 1: 200, not [0]'s 100 or [10]'s 999.
  EXPECT_EQ(s.rxCounters->unicastPackets, "200");  // [1], not [0] or [10]
  EXPECT_EQ(s.rxErrors->totalErrors, "4");
  EXPECT_EQ(s.rxCounters->goodPackets, "300");
  EXPECT_EQ(s.rxErrors->oversize, "6");
  EXPECT_FALSE(s.priorityCounters.has_value());
}

TEST_F(LnxNics, Connectors) {
  auto m = mgr();
  auto c = asPelkRecord<JsonPcieConn>(m->getPcieConn(*rsrc(kMlxId + "/Connectors/0")));
  ASSERT_TRUE(c);
  // On these boards the connector name is the PCI function plus one: function 0 gives "1" and
  // function 1 gives "2".
  EXPECT_EQ(c->name, "1");  // PCI function 0
  EXPECT_EQ(c->description, "Port");
  EXPECT_EQ(c->vendor, "Mellanox");
  EXPECT_EQ(c->product, "MCP2M00-A001");
  EXPECT_EQ(c->compliance, "10GBASE-CR");  // mlxlink's module data replaces ethtool's
  EXPECT_EQ(c->type, "DAC");  // mlxlink
  EXPECT_EQ(c->temperature, 40);
  EXPECT_EQ(c->linkSpeeds, std::vector<std::string>{"25 Gb/s"});
  EXPECT_EQ(c->mgtStatus, "Managed");
  auto b = asPelkRecord<JsonPcieConn>(m->getPcieConn(*rsrc(kBrcmId + "/Connectors/0")));
  ASSERT_TRUE(b);
  // ens2f1 has no module answers, so vendor and management status stay unset.
  EXPECT_EQ(b->name, "2");  // PCI function 1
  EXPECT_FALSE(b->vendor.has_value());
  EXPECT_FALSE(b->mgtStatus.has_value());
}

TEST_F(LnxNics, BoardWithConnectorNamesFromZero) {
  // This board's ids put connector names on the function number itself, so function 1 gives "1".
  HostTree::Pci p{0x14e4, 0x1750, 0x1f3a, 0x0304, "0000:70:00.1"};
  tree.addIface({"ens7", "00:0a:f7:00:00:07", "up", "100000", p, {}});
  tree.ethtoolBasics("ens7", "bnxt_en", "0000:70:00.1", "00:0a:f7:00:00:07");
  auto m = mgr();
  auto c = asPelkRecord<JsonPcieConn>(m->getPcieConn(*rsrc("000af7000007/Connectors/0")));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "1");  // PCI function 1 itself
  auto port = asPelkRecord<JsonPciePort>(runCo(m->getPciePort(rsrc("000af7000007/Ports/0"))));
  // 100000 maps to the rate "100 Gb/s", while the speed stays the raw sysfs text.
  EXPECT_EQ(port->linkRate, "100 Gb/s");
  EXPECT_EQ(port->linkSpeed, "100000");
}

TEST_F(LnxNics, FullTreeStartsEachToolOncePerInterface) {
  auto m = mgr();
  // Reads every function with its ports, phys and connectors. Only the two NICs that have ids
  // appear.
  auto coll = runCo(m->getPcieData());
  ASSERT_EQ(coll->members->size(), 2u);
  std::map<std::string, int> seen;
  for (const auto& c : tree.calls()) ++seen[c];
  // NetworkManager's presence is asked once per NIC built (four with a device); every other
  // command line names one interface and runs once.
  EXPECT_EQ(seen["nmcli"], 4);
  seen.erase("nmcli");
  // Apart from nmcli, each tool command line ran once, so all the reads for an interface share one
  // run of each tool.
  for (const auto& [line, n] : seen) EXPECT_EQ(n, 1) << line;
  // Every element of both functions was read.
  for (const auto& f : coll->members->items()) {
    ASSERT_TRUE(f->ports && f->phys && f->connectors) << f->url;
    EXPECT_TRUE(f->phys->front()->netStats) << f->url;
  }
}

// ---- readers of Linux tool output ---------------------------------------------------------------

struct SpeedCase {
  // An absent speed is expected to give no rate.
  std::optional<int64_t> speed;
  std::optional<std::string> rate;
};

// Only 1, 10, 40, 50, 100 and 200 Gb/s have text. 25000, 2500 and an absent speed give none.
TEST(LnxReaders, LinkRateTable) {
  for (const auto& c : std::vector<SpeedCase>{{1000, "1 Gb/s"},
                                              {10000, "10 Gb/s"},
                                              {25000, std::nullopt},
                                              {40000, "40 Gb/s"},
                                              {50000, "50 Gb/s"},
                                              {100000, "100 Gb/s"},
                                              {200000, "200 Gb/s"},
                                              {2500, std::nullopt},
                                              {std::nullopt, std::nullopt}})
    EXPECT_EQ(lnxLinkRate(c.speed), c.rate) << c.speed.value_or(-1);
}

TEST(LnxReaders, BusInfo) {
  // Hex fields are read case-insensitively: AF gives 0xaf, 1E gives 0x1e, and the function is 7.
  auto a = lnxParseBusInfo("0000:AF:1E.7");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bus, 0xaf);
  EXPECT_EQ(a->device, 0x1e);
  EXPECT_EQ(a->function, 7);
  // A missing function, surrounding spaces, a non-hex function, trailing text and a non-PCI bus
  // name all fail.
  for (const char* bad : {"", "tap", "0000:3b:00", "0000:3b:00.0 ", " 0000:3b:00.0", "0000:3b:00.x",
                          "0000:3b:00.0;id", "usb-0000:00:14.0-1"})
    EXPECT_FALSE(lnxParseBusInfo(bad)) << bad;
}

TEST(LnxReaders, PcieGeneration) {
  // 2.5, 5.0 and 16.0 GT/s give generations 1, 2 and 4. 32.0 GT/s and unknown text give none.
  EXPECT_EQ(lnxPcieGen("2.5 GT/s PCIe"), 1);
  EXPECT_EQ(lnxPcieGen("5.0 GT/s"), 2);
  EXPECT_EQ(lnxPcieGen("16.0 GT/s PCIe"), 4);
  EXPECT_EQ(lnxPcieGen("32.0 GT/s PCIe"), std::nullopt);
  EXPECT_EQ(lnxPcieGen("Unknown"), std::nullopt);
  EXPECT_EQ(lnxPcieGen(std::nullopt), std::nullopt);
  EXPECT_EQ(lnxPcieRate("8.0 GT/s PCIe"), "8.0 GT/s");
  // The rate is trimmed and the PCIe suffix dropped, while the GT/s unit stays.
  EXPECT_EQ(lnxPcieRate("  2.5 GT/s  "), "2.5 GT/s");
}

TEST(LnxReaders, InterruptMode) {
  // MSI-X with Enable+ is checked first, then MSI with Enable+. Anything else, including empty
  // output, is Legacy.
  EXPECT_EQ(lnxInterruptMode("MSI: Enable- \nMSI-X: Enable+ Count=64"), "MSI-X");
  EXPECT_EQ(lnxInterruptMode("MSI: Enable+ Count=1/1\nMSI-X: Enable-"), "MSI");
  EXPECT_EQ(lnxInterruptMode("MSI: Enable- \nMSI-X: Enable-"), "Legacy");
  EXPECT_EQ(lnxInterruptMode(""), "Legacy");
}

struct IfcCase {
  const char* name;
  std::string out;
  bool flags;
  // An MTU that is missing or unreadable is expected to read as 1500.
  int64_t mtu;
  std::optional<std::string> v4, v6;
};

// A missing or overflowing MTU gives 1500. Output cut off before the closing > of the flags gives
// flagsFound false.
TEST(LnxReaders, IfconfigTable) {
  for (const auto& c : std::vector<IfcCase>{
           {"normal", kIfconfigUp, true, 9000, "192.0.2.10", "fe80::e42:a1ff:fe00:1"},
           {"empty", "", false, 1500, std::nullopt, std::nullopt},
           {"noAddresses", "eth0: flags=4098<BROADCAST,MULTICAST>  mtu 1500\n", true, 1500,
            std::nullopt, std::nullopt},
           {"hugeMtu", "eth0: flags=1<UP>  mtu 99999999999999999999999\n", true, 1500, std::nullopt,
            std::nullopt},
           {"truncated", "eth0: flags=4163<UP,BROADCAST", false, 1500, std::nullopt, std::nullopt},
           // A line far longer than any real one is passed over (matching it would recurse once
           // per character); the lines after it are read.
           {"hugeLine", "eth0: flags=4163<UP" + std::string(100000, '\v') + ">  mtu 1500\n" + kIfconfigUp,
            true, 9000, "192.0.2.10", "fe80::e42:a1ff:fe00:1"}}) {
    auto r = lnxParseIfconfig(c.out);
    EXPECT_EQ(r.flagsFound, c.flags) << c.name;
    EXPECT_EQ(r.mtu, c.mtu) << c.name;
    EXPECT_EQ(r.ipv4, c.v4) << c.name;
    EXPECT_EQ(r.ipv6, c.v6) << c.name;
  }
}

TEST(LnxReaders, FlowControlRssAndFeatures) {
  // True when either direction is on and false when both are off. A missing TX entry gives
  // unknown.
  EXPECT_EQ(lnxFlowControl({{"RX", "off"}, {"TX", "on"}}), true);
  EXPECT_EQ(lnxFlowControl({{"RX", "off"}, {"TX", "off"}}), false);
  EXPECT_EQ(lnxFlowControl({{"RX", "on"}}), std::nullopt);
  // The first hash function marked on is returned; with none marked on the result is unknown.
  EXPECT_EQ(lnxRssHashFunc({{"toeplitz", "off"}, {"xor", "on"}}), "xor");
  EXPECT_EQ(lnxRssHashFunc({{"toeplitz", "off"}, {"xor", "off"}}), std::nullopt);
  EXPECT_EQ(lnxEthFeatBool({{"gro", "on"}}, "gro"), true);
  EXPECT_EQ(lnxEthFeatBool({{"gro", "off"}}, "gro"), false);
  EXPECT_EQ(lnxEthFeatBool({{"gro", "on [fixed]"}}, "gro"), std::nullopt);
  EXPECT_EQ(lnxEthFeatBool({}, "gro"), std::nullopt);
}

// "veth9a8b7c6d5e4" (15 characters) passes while "0123456789abcdef" (16) fails. Leading '-',
// spaces, colons, slashes, dot names and an embedded NUL also fail.
TEST(LnxReaders, ScannableNames) {
  for (const char* ok : {"eth0", "ens1f0np0", "br-lan", "veth9a8b7c6d5e4", "a"})
    EXPECT_TRUE(lnxIsScannableIfName(ok)) << ok;
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "-x", "-", "a b", "a:b", "../x", "0123456789abcdef",
                                std::string("a\0b", 3)})
    EXPECT_FALSE(lnxIsScannableIfName(bad)) << bad;
}

}  // namespace
}  // namespace orv
