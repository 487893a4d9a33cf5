// The macOS backend on a system-profiler fixture: the profiler reader, the function and port
// records against golden JSON, phys and connectors that macOS does not have, and malformed
// profiler answers.
#include "pcie/mac_pcie_nic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pcie/pcie_disc_mgr.h"
#include "support/run_co.h"
#include "unit/pcie/win_test_platform.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::runCo;

// Stands in for the profiler call: profilerJson returns json exactly as the test stored it.
// Leaving json unset models a profiler that gave no answer, which FailedProfilerGivesNothing
// relies on.
class FakeMacPlatform : public MacPlatform {
 public:
  std::optional<std::string> json;
  std::optional<std::string> profilerJson() override { return json; }
};

// Parses a full URL under system "h", so tail may be a bare function id or may carry element parts
// such as "/Ports/0".
std::shared_ptr<RestRsrcPcie> rsrc(const std::string& tail) {
  return RestRsrcPcie::fromParent(RestRsrcSystem::fromParent(
      RestRsrcRoot::fromParent("/api/v1/Systems/h/PcieFunctions/" + tail)));
}

// Compares against winmac/golden/<name>.json. When ORVANES_UPDATE_GOLDEN is set, it writes actual
// instead (indent 1, trailing newline) and returns without comparing, so such a run passes
// whatever the records hold.
void expectGolden(const std::string& name, const Json& actual) {
  const fs::path file = fs::path(ORVANES_FIXTURES_DIR) / "winmac/golden" / (name + ".json");
  if (std::getenv("ORVANES_UPDATE_GOLDEN")) {
    std::ofstream(file) << actual.dump(1) << "\n";
    return;
  }
  // The third argument turns off exceptions, so bad golden text becomes a discarded value and the
  // ASSERT below names the file instead of throwing.
  const Json expected =
      Json::parse(test::readFixture("winmac/golden/" + name + ".json"), nullptr, false);
  ASSERT_FALSE(expected.is_discarded()) << file;
  EXPECT_EQ(actual, expected) << "actual:\n" << actual.dump(1);
}

// The NICs come back in the same order as the parsed profiler records: 0 en5, 1 en6, 2 en7, 3 en0,
// 4 en8. The tests below index by these positions.
std::vector<std::unique_ptr<PcieNic>> fixtureNics() {
  auto p = std::make_shared<FakeMacPlatform>();
  p->json = test::readFixture("winmac/mac/profiler.json");
  return macListNics(p);
}

// The expected order follows the Ethernet entries in the fixture. Link, revision and model values
// are joined in from the matching PCI entries.
TEST(MacProfiler, ReadsEthernetEntriesJoinedWithPci) {
  auto recs = macProfilerParse(test::readFixture("winmac/mac/profiler.json"));
  std::vector<std::string> names;
  for (const auto& r : recs) names.push_back(r.ifName);
  // The entry without a BSD name is no interface.
  EXPECT_EQ(names, (std::vector<std::string>{"en5", "en6", "en7", "en0", "en8"}));
  // en5: link, revision and model from its PCI entry.
  EXPECT_EQ(recs[0].macAddr, "0c:42:a1:11:22:33");
  EXPECT_EQ(recs[0].linkWidth, "x8");
  EXPECT_EQ(recs[0].linkSpeed, "8.0 GT/s");
  EXPECT_EQ(recs[0].revisionId, 0);
  EXPECT_EQ(recs[0].modelName, "MT27800 Family [ConnectX-5]");
  EXPECT_EQ(recs[0].ssDevId, 0x0202);
  // en6: its own link and revision values win; the other MAC key spelling is read.
  EXPECT_EQ(recs[1].macAddr, "00:10:8c:9e:77:01");
  EXPECT_EQ(recs[1].linkWidth, "x4");
  EXPECT_EQ(recs[1].linkSpeed, "16.0 GT/s");
  EXPECT_EQ(recs[1].revisionId, 1);
  // en0: a USB adapter without PCI identifiers.
  EXPECT_FALSE(recs[3].venId);
  EXPECT_EQ(recs[3].modelName, "USB 10/100/1000 LAN");
}

// Support depends on the version passed. At 1.0, en7 and en0 are left out. At 2.0, only en0 is
// left out; it has no PCI identifiers. Every NIC reports the system-profiler discovery method.
TEST(MacProfiler, SupportOfEachInterface) {
  auto nics = fixtureNics();
  std::vector<std::string> v1, v2;
  for (const auto& n : nics) {
    if (n->isSupported(1.0)) v1.push_back(n->ifName);
    if (n->isSupported(2.0)) v2.push_back(n->ifName);
    EXPECT_EQ(n->discMethod(), JsonPcieDiscMethod::systemProfiler);
  }
  EXPECT_EQ(v1, (std::vector<std::string>{"en5", "en6", "en8"}));
  EXPECT_EQ(v2, (std::vector<std::string>{"en5", "en6", "en7", "en8"}));
  // The MAC "0c:42:a1:11:22:33" of en5 becomes the id "0C42A1112233": colons dropped, letters
  // upper-cased.
  EXPECT_EQ(nics[0]->idStr(), "0C42A1112233");
  EXPECT_FALSE(nics[4]->idStr());  // no MAC address
}

// name is the golden file suffix after "mac-", and index is the interface's position in
// fixtureNics.
struct MacCase {
  const char* name;
  size_t index;
};

class MacRecords : public testing::TestWithParam<MacCase> {};

// One profiler NIC is pushed straight into shimNics of a manager in OS-NIC mode. The collection is
// read before the single-element lookups, and all four answers are compared with one golden
// document.
TEST_P(MacRecords, MatchGolden) {
  PcieDiscCfg cfg;
  cfg.discMethod = kPcieDiscOsNics;
  CfgSnapshotPcie snapshot;
  PcieDiscMgr mgr(snapshot, cfg,
                  RestRsrcSystem::fromParent(RestRsrcRoot::fromParent("/api/v1/Systems/h")),
                  OsProps{});
  auto nics = fixtureNics();
  mgr.shimNics.push_back(std::move(nics.at(GetParam().index)));
  // Dereferences idStr, so only interfaces with a MAC can be parameters. Index 4 (en8) has none
  // and is tested separately below.
  const std::string id = *mgr.shimNics[0]->idStr();
  mgr.getPcieFuncs();
  auto func = runCo(mgr.getPcieFunc(rsrc(id)));
  auto port = runCo(mgr.getPciePort(rsrc(id + "/Ports/0")));
  // The phy and connector getters take the resource by reference; the function and port getters
  // take the shared pointer.
  auto phy = runCo(mgr.getPciePhy(*rsrc(id + "/Phys/0")));
  auto conn = runCo(mgr.getPcieConn(*rsrc(id + "/Connectors/0")));
  Json out = Json::object();
  out["Function"] = func->toJson();
  out["Port"] = port->toJson();
  out["Phy"] = phy->toJson();
  out["Connector"] = conn->toJson();
  expectGolden(std::string("mac-") + GetParam().name, out);
  // Phys and connectors are never there; the function still is.
  EXPECT_FALSE(asPelkRecord<JsonPciePhy>(phy));
  EXPECT_FALSE(asPelkRecord<JsonPcieConn>(conn));
  // Only the macOS lookup finds the function, which shows which backend the manager ties it to.
  EXPECT_TRUE(mgr.macNicFindByFunc(*rsrc(id)));
  EXPECT_FALSE(mgr.winNicFindByFunc(*rsrc(id)));
}

// Each param name becomes the test-name suffix and picks golden files such as mac-mellanox.json.
INSTANTIATE_TEST_SUITE_P(Fixtures, MacRecords,
                         testing::Values(MacCase{"mellanox", 0}, MacCase{"broadcom", 1},
                                         MacCase{"unlisted", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MacRecords, NoMacAddressNoRecord) {
  PcieDiscCfg cfg;
  CfgSnapshotPcie snapshot;
  PcieDiscMgr mgr(snapshot, cfg,
                  RestRsrcSystem::fromParent(RestRsrcRoot::fromParent("/api/v1/Systems/h")),
                  OsProps{});
  auto nics = fixtureNics();
  mgr.shimNics.push_back(std::move(nics.at(4)));
  // Passes whether members is absent or empty. The second getPcieFuncs call runs only when members
  // is set.
  EXPECT_FALSE(mgr.getPcieFuncs()->members && !mgr.getPcieFuncs()->members->empty());
}

struct ProfilerCase {
  const char* name;
  // Raw profiler text, possibly malformed.
  std::string json;
  // Interface names the parse should keep, in order.
  std::vector<std::string> names;
};

class MacProfilerMalformed : public testing::TestWithParam<ProfilerCase> {};

// Parsing must never throw. It returns whatever entries it could read, possibly none.
TEST_P(MacProfilerMalformed, GivesWhatCanBeRead) {
  std::vector<MacProfilerRec> got;
  ASSERT_NO_THROW(got = macProfilerParse(GetParam().json));
  std::vector<std::string> names;
  for (const auto& r : got) names.push_back(r.ifName);
  EXPECT_EQ(names, GetParam().names);
}

// Empty, non-JSON, truncated, array-rooted and Ethernet-less input yield nothing, as do invalid
// UTF-8 and 50000-deep nesting. A non-string BSD name drops its entry, while fields of the wrong
// kind only drop the field. Entries under "_items" are found. A non-list PCI section does not stop
// the Ethernet entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacProfilerMalformed,
    testing::Values(
        ProfilerCase{"empty", "", {}}, ProfilerCase{"not_json", "system_profiler: error", {}},
        ProfilerCase{
            "truncated", R"({"SPEthernetDataType":[{"spethernet_BSD_Device_Name":"en5")", {}},
        ProfilerCase{"array_root", R"([{"spethernet_BSD_Device_Name":"en5"}])", {}},
        ProfilerCase{"no_ethernet", R"({"SPPCIDataType":[]})", {}},
        ProfilerCase{"ethernet_not_a_list", R"({"SPEthernetDataType":"en5"})", {}},
        ProfilerCase{"wrong_value_kinds",
                     R"({"SPEthernetDataType":[{"spethernet_BSD_Device_Name":5},
                        {"spethernet_BSD_Device_Name":"en5","spethernet_vendor-id":1,
                         "spethernet_mac_address":["x"],"spethernet_pcie_link-width":null}]})",
                     {"en5"}},
        ProfilerCase{"nested_items",
                     R"({"SPEthernetDataType":[{"_name":"bus","_items":[
                        {"spethernet_BSD_Device_Name":"en9"}]}]})",
                     {"en9"}},
        ProfilerCase{"invalid_utf8",
                     "{\"SPEthernetDataType\":[{\"spethernet_BSD_Device_Name\":\"en\xc3\"}]}",
                     {}},
        ProfilerCase{
            "deep",
            "{\"SPEthernetDataType\":" + std::string(50000, '[') + std::string(50000, ']') + "}",
            {}},
        ProfilerCase{"pci_not_a_list",
                     R"({"SPPCIDataType":"x","SPEthernetDataType":[
                        {"spethernet_BSD_Device_Name":"en5","spethernet_vendor-id":"0x15b3"}]})",
                     {"en5"}},
        // A number no double holds makes the whole answer unreadable.
        ProfilerCase{"number_overflow",
                     R"({"SPEthernetDataType":[{"spethernet_BSD_Device_Name":"en5","n":1e400}]})",
                     {}},
        ProfilerCase{"huge_values",
                     R"({"SPEthernetDataType":[{"spethernet_BSD_Device_Name":"en5",
                        "spethernet_vendor-id":"0x123456789012345678901234567890",
                        "spethernet_revision-id":"0xfffffffffffffffffff",
                        "spethernet_pcie_link-width":"x99999999999999999999",
                        "n":123456789012345678901234567890}]})",
                     {"en5"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MacProfilerMalformed, OddIdentifiersLeaveTheInterfaceUnidentified) {
  // 0x1234567 is larger than 0xFFFF, the most a 16-bit PCI id holds, so devId is absent. "vendor"
  // is not a number, and "x" has no width digits.
  auto recs = macProfilerParse(R"({"SPEthernetDataType":[{"spethernet_BSD_Device_Name":"en5",
      "spethernet_vendor-id":"0x15b3","spethernet_device-id":"0x1234567",
      "spethernet_subsystem-vendor-id":"vendor","spethernet_subsystem-id":"0x0201",
      "spethernet_pcie_link-width":"x","spethernet_mac_address":"0c:42:a1:11:22:33"}]})");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].venId, 0x15b3);
  EXPECT_FALSE(recs[0].devId);
  EXPECT_FALSE(recs[0].ssVenId);
  // adapId is set only when all four identifiers were read. With devId and ssVenId absent it stays
  // empty, so even 2.0 does not support the interface.
  MacPcieNic nic(recs[0]);
  EXPECT_FALSE(nic.adapId);  // not all four identifiers: no identity
  EXPECT_FALSE(nic.isSupported(2.0));
}

// The overflowing revision and width are read as absent, but the four identifiers are complete. So
// the function record is still built and matched to the table, which gives the short model name.
TEST(MacProfilerMalformed, HugeValuesReadAsAbsent) {
  auto recs = macProfilerParse(R"({"SPEthernetDataType":[{"spethernet_BSD_Device_Name":"en5",
      "spethernet_vendor-id":"0x15b3","spethernet_device-id":"0x1017",
      "spethernet_subsystem-vendor-id":"0x1f3a","spethernet_subsystem-id":"0x0202",
      "spethernet_revision-id":"0xfffffffffffffffffff",
      "spethernet_pcie_link-width":"x99999999999999999999",
      "spethernet_mac_address":"0c:42:a1:11:22:33"}]})");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].revisionId);
  PcieDiscCfg cfg;
  CfgSnapshotPcie snapshot;
  PcieDiscMgr mgr(snapshot, cfg,
                  RestRsrcSystem::fromParent(RestRsrcRoot::fromParent("/api/v1/Systems/h")),
                  OsProps{});
  mgr.shimNics.push_back(std::make_unique<MacPcieNic>(recs[0]));
  // "0C42A1112233" is the idStr derived from the record's MAC "0c:42:a1:11:22:33".
  auto f = asPelkRecord<JsonPcieFunc>(runCo(mgr.getPcieFunc(rsrc("0C42A1112233"))));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->pciRevId);
  EXPECT_FALSE(f->pciCurrLinkWidth);
  EXPECT_EQ(f->pciCurrLinkRate, std::nullopt);
  EXPECT_EQ(f->modelNameShort, "NX-2512");
}

// An unset json and the unparsable "{" both give an empty NIC list. macProfilerArgs requests JSON
// output of the PCI and Ethernet data types.
TEST(MacListing, FailedProfilerGivesNothing) {
  auto p = std::make_shared<FakeMacPlatform>();
  EXPECT_TRUE(macListNics(p).empty());
  p->json = "{";
  EXPECT_TRUE(macListNics(p).empty());
  EXPECT_EQ(macProfilerArgs(),
            (std::vector<std::string>{"-json", "SPPCIDataType", "SPEthernetDataType"}));
}

}  // namespace
}  // namespace orv
