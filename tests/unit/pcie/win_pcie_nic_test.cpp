// The Windows backend on fixture data: the four records of each fixture adapter against golden
// JSON, the derived values, the registry parameter table, the vendor tool calls, the Broadcom
// counter mapping and the reader of the adapter query.
#include "pcie/win_pcie_nic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "pcie/pcie_disc_mgr.h"
#include "pcie/win_ps_query.h"
#include "support/run_co.h"
#include "unit/pcie/win_test_platform.h"
#include "support/status_messages.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::FakeWinPlatform;
using test::runCo;

using test::messages;

// Compares with tests/fixtures/winmac/golden/<name>.json; ORVANES_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const std::string& name, const Json& actual) {
  // The full path is used only for writing in update mode and for the failure message; reading
  // goes through the fixture reader with the same relative name.
  const fs::path file = fs::path(ORVANES_FIXTURES_DIR) / "winmac/golden" / (name + ".json");
  // Only the presence of the variable is tested, so any value, even "0", selects rewrite mode.
  if (std::getenv("ORVANES_UPDATE_GOLDEN")) {
    // Rewrite mode writes with a one-space indent and a trailing newline, then returns without
    // comparing, so the test passes whatever the backend produced.
    std::ofstream(file) << actual.dump(1) << "\n";
    return;
  }
  // With no callback and exceptions turned off, a malformed golden file gives a discarded value
  // instead of a throw, and the assertion below reports it with the file path.
  const Json expected =
      Json::parse(test::readFixture("winmac/golden/" + name + ".json"), nullptr, false);
  ASSERT_FALSE(expected.is_discarded()) << file;
  // On a mismatch the actual value is printed in the same one-space dump that rewrite mode would
  // write.
  EXPECT_EQ(actual, expected) << "actual:\n" << actual.dump(1);
}

// A manager over the Windows shim NICs of a platform (the scan itself is the backend's).
struct WinWorld {
  // Each WinWorld builds its own platform from the fixture files, so the tool runs and registry
  // edits recorded in one test never reach another.
  std::shared_ptr<FakeWinPlatform> platform = FakeWinPlatform::fromFixtures();
  PcieDiscCfg cfg;
  CfgSnapshotPcie snapshot;
  std::unique_ptr<PcieDiscMgr> mgr;

  WinWorld() {
    // host.json supplies the configuration snapshot: each element of its "snapshot" array gives a
    // MAC string and an RDMA flag.
    const Json host = Json::parse(test::readFixture("winmac/win/host.json"));
    for (const auto& e : host["snapshot"])
      snapshot.nics.push_back({e["mac"].get<std::string>(), e["rdma"].get<bool>()});
    // This is the same OS-NIC discovery method that the scanning test below uses; there, the
    // native method leaves shimNics empty.
    cfg.discMethod = kPcieDiscOsNics;
    // The manager hangs below the system /api/v1/Systems/h, and the URIs built by rsrc() sit below
    // that same system.
    mgr = std::make_unique<PcieDiscMgr>(
        snapshot, cfg, RestRsrcSystem::fromParent(RestRsrcRoot::fromParent("/api/v1/Systems/h")),
        OsProps{});
  }

  // Adds the adapter of that name as the manager's shim NIC, with its snapshot entry.
  WinPcieNic& add(const std::string& ifName) {
    // Each call takes a fresh listing, so each add() works on newly built NIC objects; the first
    // adapter whose interface name matches wins.
    for (auto& nic : winListNics(platform))
      if (nic->ifName == ifName) {
        // The snapshot entry is found by the MAC-derived id, so an adapter without a permanent
        // address gets no entry.
        if (auto id = nic->idStr())
          if (auto* e = snapshot.find(*id)) nic->cfgSnapshot = *e;
        mgr->shimNics.push_back(std::move(nic));
        // The cast assumes that winListNics yields WinPcieNic objects, which the listing tests
        // rely on as well.
        return static_cast<WinPcieNic&>(*mgr->shimNics.back());
      }
    // A misspelled fixture name fails the test with an exception instead of silently testing
    // nothing.
    throw std::runtime_error("no fixture adapter " + ifName);
  }

  // The tail is a function id, optionally followed by an element path such as "/Ports/0" or
  // "/Connectors/0".
  static std::shared_ptr<RestRsrcPcie> rsrc(const std::string& tail) {
    return RestRsrcPcie::fromParent(RestRsrcSystem::fromParent(
        RestRsrcRoot::fromParent("/api/v1/Systems/h/PcieFunctions/" + tail)));
  }
};

// ---- the four records of each fixture adapter
// ----------------------------------------------------

struct RecordCase {
  // Used both as the golden file suffix and as the test instance name.
  const char* name;
  const char* ifName;
};

// Parameterized over RecordCase so that each fixture adapter gets its own golden comparison.
class WinRecords : public testing::TestWithParam<RecordCase> {};

TEST_P(WinRecords, MatchGolden) {
  WinWorld w;
  auto& nic = w.add(GetParam().ifName);
  // value() throws when the adapter has no id, so every case here must be an adapter that has a
  // permanent address.
  const std::string id = nic.idStr().value();
  // The collection is read before the single records, so the commands captured below include any
  // tool that the collection read starts.
  w.mgr->getPcieFuncs();
  // The function and port getters take the resource pointer; the phy and connector getters take
  // the dereferenced resource.
  auto func = runCo(w.mgr->getPcieFunc(WinWorld::rsrc(id)));
  auto port = runCo(w.mgr->getPciePort(WinWorld::rsrc(id + "/Ports/0")));
  auto phy = runCo(w.mgr->getPciePhy(*WinWorld::rsrc(id + "/Phys/0")));
  auto conn = runCo(w.mgr->getPcieConn(*WinWorld::rsrc(id + "/Connectors/0")));
  Json out = Json::object();
  out["Function"] = func->toJson();
  out["Port"] = port->toJson();
  out["Phy"] = phy->toJson();
  out["Connector"] = conn->toJson();
  // Storing the tool command lines in the golden makes any added, dropped or reordered vendor tool
  // call show up as a golden difference.
  out["Commands"] = w.platform->commandLines();
  // Golden names are "win-" plus the case name, for example win-disabled.json.
  expectGolden(std::string("win-") + GetParam().name, out);
}

// The name generator makes a failure read as Fixtures/WinRecords.MatchGolden/odd_values rather
// than as an index.
INSTANTIATE_TEST_SUITE_P(Fixtures, WinRecords,
                         testing::Values(RecordCase{"mellanox", "SLOT 2 Port 1"},
                                         RecordCase{"broadcom", "SLOT 3 Port 2"},
                                         RecordCase{"unlisted", "Ethernet 3"},
                                         RecordCase{"disabled", "SLOT 5 Port 1"},
                                         RecordCase{"odd_values", "SLOT 6 Port 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- listing and support
// -------------------------------------------------------------------------

TEST(WinListing, IdentityAndSupportOfEveryAdapter) {
  // Adapters are listed directly here, without a manager, to check identity and support before any
  // filtering.
  auto platform = FakeWinPlatform::fromFixtures();
  auto nics = winListNics(platform);
  std::vector<std::string> names, supportedV1, supportedV2;
  for (const auto& n : nics) {
    names.push_back(n->ifName);
    // The expected lists below differ only in "Ethernet 3": it is supported at 2.0 and not at 1.0.
    if (n->isSupported(1.0)) supportedV1.push_back(n->ifName);
    if (n->isSupported(2.0)) supportedV2.push_back(n->ifName);
  }
  // The element without a name is no adapter.
  EXPECT_EQ(names, (std::vector<std::string>{"SLOT 2 Port 1", "SLOT 3 Port 2", "Ethernet 3",
                                             "SLOT 5 Port 1", "SLOT 6 Port 1",
                                             "vEthernet (Default Switch)"}));
  EXPECT_EQ(supportedV1, (std::vector<std::string>{"SLOT 2 Port 1", "SLOT 3 Port 2",
                                                   "SLOT 5 Port 1", "SLOT 6 Port 1"}));
  // The unlisted PCI adapter counts at other API versions; the virtual one (no PCI identity,
  // "Virtual" True) never does.
  EXPECT_EQ(supportedV2, (std::vector<std::string>{"SLOT 2 Port 1", "SLOT 3 Port 2", "Ethernet 3",
                                                   "SLOT 5 Port 1", "SLOT 6 Port 1"}));
  // Index 0 is "SLOT 2 Port 1", the first name in listing order.
  auto& mlx = static_cast<WinPcieNic&>(*nics[0]);
  EXPECT_EQ(mlx.adapId->modelNameShort, "NX-2502");
  EXPECT_EQ(mlx.pciRevId, 0);
  // The adapter reports that it was found through PowerShell.
  EXPECT_EQ(mlx.discMethod(), JsonPcieDiscMethod::powerShell);
  // Listing starts no tool.
  EXPECT_TRUE(platform->runs.empty());
}

TEST(WinListing, ManagerScansThroughThePlatformLister) {
  auto platform = FakeWinPlatform::fromFixtures();
  PcieDiscCfg cfg;
  // The lister captures the shared platform, so the manager's scan reads the same fixture data the
  // other tests use.
  cfg.nicLister = [platform](const OsProps&) { return winListNics(platform); };
  CfgSnapshotPcie snapshot;
  snapshot.nics.push_back({"00108C9E0A12", true});
  auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent("/api/v1/Systems/h"));
  {
    cfg.discMethod = kPcieDiscNative;  // the service's own setting: no scan
    // Both pelk paths point nowhere, so the native branch finds no library; construction must
    // still succeed with an empty shimNics.
    cfg.pelkPaths = PelkPaths{"/nonexistent/libpelk.so", "/nonexistent/pelk"};
    PcieDiscMgr m(snapshot, cfg, sys, OsProps{});
    EXPECT_TRUE(m.shimNics.empty());
  }
  // Switching to OS-NIC discovery on the same config makes the manager fill shimNics during
  // construction; nothing else is called before the check.
  cfg.discMethod = kPcieDiscOsNics;
  PcieDiscMgr m(snapshot, cfg, sys, OsProps{});
  std::vector<std::string> names;
  for (const auto& n : m.shimNics) names.push_back(n->ifName);
  // The scanned list equals the 1.0 supported list above, leaving out the unlisted and the virtual
  // adapter.
  EXPECT_EQ(names, (std::vector<std::string>{"SLOT 2 Port 1", "SLOT 3 Port 2", "SLOT 5 Port 1",
                                             "SLOT 6 Port 1"}));
  // The Broadcom adapter got its snapshot entry; the function is found as a Windows one.
  EXPECT_EQ(m.shimNics[1]->cfgSnapshot->rdma, true);
  // The same function id resolves through the Windows lookup and not through the Linux one.
  EXPECT_TRUE(m.winNicFindByFunc(*WinWorld::rsrc("00108C9E0A12")));
  EXPECT_FALSE(m.lnxNicFindByFunc(*WinWorld::rsrc("00108C9E0A12")));
  auto coll = m.getPcieFuncs();
  ASSERT_TRUE(coll->members);
  // Four members, one per scanned adapter.
  EXPECT_EQ(coll->members->size(), 4u);
}

TEST(WinListing, PnpDeviceIds) {
  // Worked example: VEN_15B3 and DEV_1015 give vendor 0x15b3 and device 0x1015. SUBSYS_02011F3A
  // splits into subsystem device 0x0201 (the high four digits) and subsystem vendor 0x1f3a (the
  // low four). The instance part after the second backslash is ignored.
  auto a = winPnpPciId("PCI\\VEN_15B3&DEV_1015&SUBSYS_02011F3A&REV_00\\6&2B4C1D3&0&0000000C");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, (PcieId{0x15b3, 0x1015, 0x1f3a, 0x0201}));
  EXPECT_EQ(a->revId, 0);
  // Lower-case prefixes and hex digits are accepted, rev_0a gives revision 10, and no instance
  // part is needed.
  auto lower = winPnpPciId("pci\\ven_14e4&dev_16d7&subsys_03011f3a&rev_0a");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->id.ssDevId, 0x0301);
  EXPECT_EQ(lower->revId, 10);
  // A missing REV field leaves the revision empty while the ids still parse.
  auto noRev = winPnpPciId("PCI\\VEN_14E4&DEV_16D8&SUBSYS_03021F3A\\A0B1");
  ASSERT_TRUE(noRev);
  EXPECT_FALSE(noRev->revId);
  // These are rejected: non-PCI enumerators, the empty string, a two-digit device id instead of
  // four digits, and a string with no SUBSYS field.
  for (const char* other : {"ROOT\\VMS_MP\\0000", "USB\\VID_0BDA&PID_8153\\000001", "",
                            "PCI\\VEN_15B3&DEV_10&SUBSYS_02011F3A", "PCI\\VEN_15B3&DEV_1015"})
    EXPECT_FALSE(winPnpPciId(other)) << other;
}

// ---- derived values
// ------------------------------------------------------------------------------

struct DerivedCase {
  const char* name;
  // props and hw hold adapter and hardware-info values as the text the query reader produces; the
  // remaining fields are the expected derived values, with nullopt meaning no value.
  std::map<std::string, std::string> props;
  std::map<std::string, std::string> hw;
  std::optional<int64_t> linkSpeed;
  std::optional<std::string> linkRate;
  std::optional<std::string> permMac;
  std::optional<std::string> currMac;
  std::string controllerState;
  std::string phyState;
  std::optional<std::string> interruptMode;
};

class WinDerived : public testing::TestWithParam<DerivedCase> {};

TEST_P(WinDerived, FromProperties) {
  const auto& c = GetParam();
  // A bare WinNicInfo with a fixed name and no PnP id, so only the two property maps drive the
  // results.
  WinNicInfo info;
  info.name = "e";
  info.props = c.props;
  info.hw = c.hw;
  WinPcieNic nic(std::make_shared<FakeWinPlatform>(), info);
  EXPECT_EQ(nic.linkSpeed(), c.linkSpeed);
  EXPECT_EQ(nic.linkRate(), c.linkRate);
  EXPECT_EQ(nic.permMacAddr(), c.permMac);
  // The expected id is the expected permanent MAC with its colons removed, so idStr must be absent
  // exactly when permMacAddr is.
  std::optional<std::string> id = c.permMac;
  if (id) std::erase(*id, ':');
  EXPECT_EQ(nic.idStr(), id);
  EXPECT_EQ(nic.currMacAddr(), c.currMac);
  EXPECT_EQ(nic.controllerState(), c.controllerState);
  EXPECT_EQ(nic.phyState(), c.phyState);
  EXPECT_EQ(nic.interruptMode(), c.interruptMode);
}

// Status "Up" gives Link Up, and any other status or none gives Link Down. Only Status "Disabled"
// turns the controller state from Operational to "Disabled".
const std::string kUp = "Link Up", kDown = "Link Down", kOp = "Operational";

// Speed is in bit/s and linkSpeed in Mb/s: 25000000000 gives 25000 and 500000000 gives 500, while
// 999999, 0, "fast" and -1000000 give none. LinkSpeed text is trimmed and its unit rewritten, so "
// 1 Mbps " becomes "1 Mb/s"; text starting with 0, or empty text, gives none. MACs are upper-cased
// and colon-grouped in pairs ("ABC" becomes "AB:C"). MsiXEnabled, then MsiEnabled, then
// LineBasedInterrupts set the mode, and only "True" counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinDerived,
    testing::Values(
        DerivedCase{"up_25g",
                    {{"Speed", "25000000000"},
                     {"LinkSpeed", "25 Gbps"},
                     {"PermanentAddress", "0c42a1b2c3d4"},
                     {"MacAddress", "0c-42-a1-b2-c3-d4"},
                     {"Status", "Up"}},
                    {{"MsiXEnabled", "True"}, {"MsiEnabled", "True"}},
                    25000,
                    "25 Gb/s",
                    "0C:42:A1:B2:C3:D4",
                    "0C:42:A1:B2:C3:D4",
                    kOp,
                    kUp,
                    "MSI-X"},
        DerivedCase{"exactly_one_megabit",
                    {{"Speed", "1000000"}, {"LinkSpeed", " 1 Mbps "}, {"Status", "Disconnected"}},
                    {{"MsiEnabled", "True"}},
                    1,
                    "1 Mb/s",
                    std::nullopt,
                    std::nullopt,
                    kOp,
                    kDown,
                    "MSI"},
        DerivedCase{"below_one_megabit",
                    {{"Speed", "999999"}, {"LinkSpeed", "999.9 Kbps"}, {"Status", "Disabled"}},
                    {{"MsiXEnabled", "False"}, {"LineBasedInterrupts", "True"}},
                    std::nullopt,
                    "999.9 Kb/s",
                    std::nullopt,
                    std::nullopt,
                    "Disabled",
                    kDown,
                    "Legacy"},
        DerivedCase{"link_speed_text_starting_with_0",
                    {{"Speed", "0"}, {"LinkSpeed", "0 bps"}, {"PermanentAddress", ""}},
                    {{"LineBasedInterrupts", "False"}},
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    kOp,
                    kDown,
                    std::nullopt},
        DerivedCase{"fraction_starting_with_0",
                    {{"Speed", "500000000"}, {"LinkSpeed", "0.5 Gbps"}},
                    {},
                    500,
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    kOp,
                    kDown,
                    std::nullopt},
        DerivedCase{"unreadable_speed",
                    {{"Speed", "fast"}, {"LinkSpeed", ""}, {"PermanentAddress", "ABC"}},
                    {{"MsiXEnabled", "true"}},  // flags are compared as PowerShell writes them
                    std::nullopt,
                    std::nullopt,
                    "AB:C",
                    std::nullopt,
                    kOp,
                    kDown,
                    std::nullopt},
        DerivedCase{"negative_and_huge_speed",
                    {{"Speed", "-1000000"}, {"MacAddress", "00-15-5d-01-02-03"}},
                    {},
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    "00:15:5D:01:02:03",
                    kOp,
                    kDown,
                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- registry parameters
// -------------------------------------------------------------------------

struct RegCase {
  const char* name;
  std::optional<std::map<std::string, std::string>> values;  // absent: no driver key
  // FriendlyName -> current value, in table order.
  std::vector<std::pair<std::string, Json>> params;
};

class WinRegParams : public testing::TestWithParam<RegCase> {};

TEST_P(WinRegParams, PresentAndAbsentValues) {
  const auto& c = GetParam();
  // An empty fake platform whose registry is written by hand, so each case controls exactly which
  // keys exist.
  auto platform = std::make_shared<FakeWinPlatform>();
  const std::string pnp = "PCI\\VEN_15B3&DEV_1015&SUBSYS_02011F3A&REV_00\\1";
  // The Enum key of the PnP id holds a Driver value naming the class subkey; the backend follows
  // it to the class key that holds the parameter values.
  platform->registry["SYSTEM\\CurrentControlSet\\Enum\\" + pnp]["Driver"] = "{cls}\\0001";
  // Without values the class key is never created, which is the no_driver_key case.
  if (c.values)
    platform->registry["SYSTEM\\CurrentControlSet\\Control\\Class\\{cls}\\0001"] = *c.values;
  WinNicInfo info;
  info.name = "e";
  info.props["PnPDeviceID"] = pnp;
  WinPcieNic nic(platform, info);
  std::vector<std::pair<std::string, Json>> got;
  // MTU and RSS Profile always appear, falling back to 1500 and 1; the flag rows appear only when
  // their value parses.
  for (const auto& p : nic.portParams()) {
    got.emplace_back(p->friendlyName, p->currVal);
    // Every row: one localSys store holding the current value.
    ASSERT_TRUE(p->stores);
    ASSERT_EQ(p->stores->size(), 1u);
    EXPECT_EQ((*p->stores)[0]->id, JsonParamStoreId::localSys);
    EXPECT_EQ((*p->stores)[0]->savedVal, p->currVal);
    EXPECT_EQ(p->paramType, JsonParamType::netregistry);
  }
  // Comparing the whole ordered list checks both the values and which rows are left out.
  EXPECT_EQ(got, c.params);
}

// Worked values: *JumboPacket 9014 gives MTU 9000, and the flags "1", "2" and "3" count as true
// while "0" is false. " 3 " is trimmed to profile 3, "jumbo" falls back to 1500, and an empty
// *FlowControl drops that row.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinRegParams,
    testing::Values(RegCase{"all_present",
                            std::map<std::string, std::string>{{"*JumboPacket", "9014"},
                                                               {"*FlowControl", "3"},
                                                               {"*RscIPv4", "1"},
                                                               {"*LsoV2IPv4", "0"},
                                                               {"*RSS", "1"},
                                                               {"*RSSProfile", "4"}},
                            {{"MTU", 9000},
                             {"Flow Control", true},
                             {"RSC", true},
                             {"LSO", false},
                             {"RSS", true},
                             {"RSS Profile", 4}}},
                    RegCase{"no_driver_key", std::nullopt, {{"MTU", 1500}, {"RSS Profile", 1}}},
                    RegCase{"empty_driver_key",
                            std::map<std::string, std::string>{},
                            {{"MTU", 1500}, {"RSS Profile", 1}}},
                    // RSC and LSO are read with the IPv4 suffix only; a bare *Rsc is not theirs.
                    RegCase{"suffix_values_only",
                            std::map<std::string, std::string>{{"*Rsc", "1"}, {"*LsoV2IPv6", "1"}},
                            {{"MTU", 1500}, {"RSS Profile", 1}}},
                    RegCase{"odd_values",
                            std::map<std::string, std::string>{{"*JumboPacket", "jumbo"},
                                                               {"*FlowControl", ""},
                                                               {"*RSS", "0"},
                                                               {"*RscIPv4", "2"},
                                                               {"*RSSProfile", " 3 "}},
                            {{"MTU", 1500}, {"RSC", true}, {"RSS", false}, {"RSS Profile", 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WinRegParams, TableKeysOfEachRow) {
  // The fixture platform gives the first adapter a real driver key and all six rows.
  auto platform = FakeWinPlatform::fromFixtures();
  auto nics = winListNics(platform);
  auto& mlx = static_cast<WinPcieNic&>(*nics[0]);
  auto params = mlx.portParams();
  // Six rows, in the order MTU, Flow Control, RSC, LSO, RSS, RSS Profile, as the port test below
  // also lists them.
  ASSERT_EQ(params.size(), 6u);
  Json j = Json::array();
  for (auto& p : params) j.push_back(p->toJson());
  // The MTU row stores under *JumboPacket and offers 1500 and 9000, the same bounds as its range
  // and its help text.
  EXPECT_EQ(j[0]["StoreKey"], "*JumboPacket");
  EXPECT_EQ(j[0]["WidgetOptions"], (Json{{"1500", 1500}, {"9000", 9000}}));
  EXPECT_EQ(j[0]["MinVal"], 1500);
  EXPECT_EQ(j[0]["MaxVal"], 9000);
  EXPECT_EQ(j[0]["ValHelp"], "Values are 1500-9000");
  // RSC and LSO keep the bare key plus a key format, and the suffix is added when reading; that is
  // why *RscIPv4 is read but a bare *Rsc is not.
  EXPECT_EQ(j[2]["StoreKey"], "*Rsc");
  EXPECT_EQ(j[2]["KeyFormat"], 3);  // ipSuffix
  EXPECT_EQ(j[3]["StoreKey"], "*LsoV2");
  // A row without a suffix may either omit KeyFormat or give 0; both pass.
  EXPECT_EQ(j[1].count("KeyFormat") ? j[1]["KeyFormat"] : Json(0), 0);
  // RSS Profile options map display names to registry numbers.
  EXPECT_EQ(j[5]["WidgetOptions"]["Conservative Scaling"], 5);
  // Each row carries the same group, key type and set-and-save flags.
  for (const auto& p : j) {
    EXPECT_EQ(p["GroupId"], 22) << p.dump();  // protocol
    EXPECT_EQ(p["KeyType"], 0) << p.dump();   // appSaveable
    EXPECT_EQ(p["CurrValChangeable"], true);
    EXPECT_EQ(p["MustSetAndSave"], true);
  }
  // The driver key is looked up once: Enum key, then the class key.
  mlx.paramCloseKey();
  EXPECT_FALSE(mlx.regKey);
}

// ---- vendor tools
// --------------------------------------------------------------------------------

TEST(WinTools, MellanoxToolsRunInTheirFolderAndMstOnce) {
  // Only this adapter is added, so every recorded run belongs to it.
  WinWorld w;
  auto& nic = w.add("SLOT 2 Port 1");
  const std::string id = *nic.idStr();
  w.mgr->getPcieFuncs();
  runCo(w.mgr->getPcieFunc(WinWorld::rsrc(id)));
  runCo(w.mgr->getPciePort(WinWorld::rsrc(id + "/Ports/0")));
  runCo(w.mgr->getPcieConn(*WinWorld::rsrc(id + "/Connectors/0")));
  // mst runs once and yields the device name mt4117_pciconf1, which each later tool receives
  // through -d; that makes five runs in all for these three reads.
  EXPECT_EQ(
      w.platform->commandLines(),
      (std::vector<std::string>{"mst.exe status -v", "flint.bat -d mt4117_pciconf1 query",
                                "mlxvpd.exe -d mt4117_pciconf1", "mget_temp.bat -d mt4117_pciconf1",
                                "mlxlink.bat -m -json -d mt4117_pciconf1"}));
  // Each run uses the tool folder as its working directory and a program path inside it; rfind at
  // position 0 is a prefix test.
  for (const auto& r : w.platform->runs) {
    EXPECT_EQ(r.wd, "C:\\Program Files\\Mellanox\\WinMFT");
    EXPECT_EQ(r.program.rfind("C:\\Program Files\\Mellanox\\WinMFT\\", 0), 0u) << r.program;
  }
}

TEST(WinTools, BroadcomToolTakesTheInterfaceDescription) {
  WinWorld w;
  auto& nic = w.add("SLOT 3 Port 2");
  auto r = nic.bnxtnvmExecCmd("device_info");
  EXPECT_EQ(r.exitCode, 0);
  // The interface description follows -dev= unquoted, spaces included, as part of the command
  // text.
  EXPECT_EQ(r.cmdText, "bnxtnvm.exe -dev=Tarvik NB-2502 Ethernet Adapter #2 device_info");
  ASSERT_EQ(w.platform->runs.size(), 1u);
  EXPECT_EQ(w.platform->runs[0].program, "C:\\Program Files\\Tarvik\\Orvanes\\bnxtnvm.exe");
  EXPECT_EQ(w.platform->runs[0].wd, "C:\\Program Files\\Tarvik\\Orvanes");
  // savedRdma reads the snapshot entry that add() attached.
  EXPECT_EQ(nic.savedRdma(), true);

  // Without an interface description nothing runs: exit code 1, empty output.
  auto& odd = w.add("SLOT 6 Port 1");
  auto none = odd.bnxtnvmExecCmd("device_info");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.output, "");
  EXPECT_EQ(w.platform->runs.size(), 2u);
  EXPECT_FALSE(odd.savedRdma());
}

struct MstCase {
  const char* name;
  const char* output;
  int64_t bus, dev, fn;
  std::optional<std::string> expected;
};

class WinMst : public testing::TestWithParam<MstCase> {};

TEST_P(WinMst, DeviceIdByAddress) {
  const auto& c = GetParam();
  // The answer is the first word of the line whose bus:dev.fn hex fields match, so 3b:00.0 matches
  // bus 59, device 0, function 0.
  EXPECT_EQ(winMlxDevIdFromMst(c.output, c.bus, c.dev, c.fn), c.expected);
}

// The second line can match, and upper-case AF:1F.1 equals 0xaf, 0x1f, 1. A different function,
// text after the address, non-hex digits or empty output all give none.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinMst,
    testing::Values(MstCase{"second_line", "  mt0 bus:dev.fn=3a:00.0\n  mt1 bus:dev.fn=3b:00.0\n",
                            59, 0, 0, "mt1"},
                    MstCase{"upper_case_hex", "mt4119_pciconf0  bus:dev.fn=AF:1F.1", 0xaf, 0x1f, 1,
                            "mt4119_pciconf0"},
                    MstCase{"function_differs", "mt0 bus:dev.fn=3b:00.1", 59, 0, 0, std::nullopt},
                    MstCase{"trailing_text", "mt0 bus:dev.fn=3b:00.0 extra", 59, 0, 0,
                            std::nullopt},
                    MstCase{"not_hex", "mt0 bus:dev.fn=zz:00.0", 0, 0, 0, std::nullopt},
                    MstCase{"empty", "", 0, 0, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlintCase {
  const char* name;
  const char* output;
  std::optional<std::string> expected;
};

class WinFlint : public testing::TestWithParam<FlintCase> {};

TEST_P(WinFlint, FirmwareVersionLine) {
  // The value is the trimmed text after the first colon of a line that starts with "FW Version:";
  // blank values are skipped, so a later line can supply the value.
  EXPECT_EQ(winFlintFwVersion(GetParam().output), GetParam().expected);
}

// Labels that only contain the phrase, such as "FW Version (Running):" or "Image FW Version:", do
// not count, and an error line gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinFlint,
    testing::Values(
        FlintCase{"plain", "FW Version:      14.32.1010\n", "14.32.1010"},
        FlintCase{"empty_value_skipped", "FW Version:\nFW Version:  2.0\n", "2.0"},
        FlintCase{"value_keeps_colons", "FW Version: 16.35.2000 (MT:12)", "16.35.2000 (MT:12)"},
        FlintCase{"other_label", "FW Version (Running): 5\nImage FW Version: 6", std::nullopt},
        FlintCase{"only_blank_value", "FW Version:    \n", std::nullopt},
        FlintCase{"none", "-E- Cannot open device", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Broadcom counters
// ---------------------------------------------------------------------------

TEST(WinBrcmCounters, EachCounterLandsOnItsKey) {
  // Each counter's value is its own name, so the JSON shows where it went.
  const std::vector<std::pair<const char*, const char*>> where = {
      {"/RxCounters/GoodPackets", "rx_good_frames"},
      {"/RxCounters/GoodBytes", "rx_bytes"},
      {"/RxCounters/MulticastPackets", "rx_mcast_frames"},
      {"/RxCounters/BroadcastPackets", "rx_bcast_frames"},
      {"/RxCounters/UnicastPackets", "rx_ucast_frames"},
      {"/RxCounters/PacketsByte64", "rx_64B_frames"},
      {"/RxCounters/PacketsByte127", "rx_65B_127B_frames"},
      {"/RxCounters/PacketsByte255", "rx_128B_255B_frames"},
      {"/RxCounters/PacketsByte511", "rx_256B_511B_frames"},
      {"/RxCounters/PacketsByte1023", "rx_512B_1023B_frames"},
      {"/RxCounters/PacketsByte1518", "rx_1024B_1518B_frames"},
      {"/RxCounters/PacketsByte2047", "rx_1519B_2047B_frames"},
      {"/RxCounters/PacketsByte4095", "rx_2048B_4095B_frames"},
      {"/RxCounters/PacketsByte9216", "rx_4096B_9216B_frames"},
      {"/RxCounters/PacketsByte16383", "rx_9217B_16383B_frames"},
      {"/RxErrors/Fragments", "rx_frag_frames"},
      {"/RxErrors/Undersize", "rx_undrsz_frames"},
      {"/RxErrors/Oversize", "rx_ovrsz_frames"},
      {"/RxErrors/LengthErrors", "rx_oor_len_frames"},
      {"/RxErrors/AlignmentErrors", "rx_align_err_frames"},
      {"/RxErrors/FcsErrors", "rx_fcs_err_frames"},
      {"/RxErrors/Jabbers", "rx_jbr_frames"},
      {"/TxCounters/GoodPackets", "tx_good_frames"},
      {"/TxCounters/GoodBytes", "tx_bytes"},
      {"/TxCounters/MulticastPackets", "tx_mcast_frames"},
      {"/TxCounters/BroadcastPackets", "tx_bcast_frames"},
      {"/TxCounters/UnicastPackets", "tx_ucast_frames"},
      {"/TxErrors/TotalErrors", "tx_err"},
      {"/TxErrors/Oversize", "tx_oversz_frames"},
      {"/TxErrors/Collisions", "tx_total_collisions"},
      {"/TxErrors/ExcessiveCollisions", "tx_excessive_coll_frames"},
      {"/TxErrors/LateCollisions", "tx_late_coll_frames"},
      {"/TxErrors/MultipleCollisionFrames", "tx_multi_coll_frames"},
      {"/TxErrors/FcsErrors", "tx_fcs_err_frames"},
      {"/TxErrors/FifoErrors", "tx_fifo_underruns"},
      {"/TxErrors/Jabbers", "tx_jabber_frames"},
      {"/FlowCtrl/Priority/0/RxPauseFrames", "rx_pause_frames"},
      {"/FlowCtrl/Priority/0/TxPauseFrames", "tx_pause_frames"},
  };
  // Each counter is keyed by its tool name and carries that same name as its value, so the leaf at
  // each pointer names the counter that landed there.
  std::map<std::string, std::string> counters;
  for (const auto& [ptr, name] : where) counters[name] = name;
  counters["rx_discard_frames"] = "rx_discard_frames";  // not one of ours
  Json j = winBrcmNetStats(counters)->toJson();
  size_t leaves = 0;
  for (const auto& [ptr, name] : where) {
    // value() with a pointer returns null for a missing path, so an unplaced counter fails as a
    // mismatch instead of throwing.
    EXPECT_EQ(j.value(Json::json_pointer(ptr), Json()), name) << ptr;
  }
  // Flattening yields one entry per leaf; 38 string leaves, one per row of where, prove that no
  // counter landed twice and that rx_discard_frames landed nowhere.
  const Json flat = j.flatten();
  for (const auto& [k, v] : flat.items())
    if (v.is_string()) ++leaves;
  EXPECT_EQ(leaves, where.size()) << j.dump();

  // Without pause counters there is no flow-control group.
  counters.erase("rx_pause_frames");
  counters.erase("tx_pause_frames");
  // Removing both pause counters leaves flowCtrl absent rather than an empty group.
  EXPECT_FALSE(winBrcmNetStats(counters)->flowCtrl);
}

// ---- the adapter query's answer
// ------------------------------------------------------------------

struct PsCase {
  const char* name;
  std::string json;
  std::vector<std::string> names;
};

class WinPsParse : public testing::TestWithParam<PsCase> {};

// Each case must parse without throwing, and malformed input yields no adapters rather than a
// partial list.
TEST_P(WinPsParse, MalformedInputGivesNoAdapters) {
  std::vector<WinNicInfo> got;
  ASSERT_NO_THROW(got = winPsParseAdapters(GetParam().json));
  std::vector<std::string> names;
  for (const auto& a : got) names.push_back(a.name);
  EXPECT_EQ(names, GetParam().names);
}

// Only an array of adapter objects or a single object is read. Anything else gives no adapters:
// 100000 unclosed brackets, 20000 balanced ones, invalid UTF-8, trailing text or a number
// overflowing a double. A leading byte order mark is skipped, elements whose Name is not non-empty
// text are dropped, missing or null members are allowed, and adapters nested deeper are not
// searched.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinPsParse,
    testing::Values(
        PsCase{"empty", "", {}}, PsCase{"blank", " \r\n", {}},
        PsCase{"not_json", "Get-NetAdapter : x", {}},
        PsCase{"truncated", R"([{"Name":"a","Props":{)", {}},
        PsCase{"trailing_garbage", R"([{"Name":"a"}] x)", {}}, PsCase{"null", "null", {}},
        PsCase{"number", "42", {}}, PsCase{"text", R"("Ethernet")", {}},
        PsCase{"wrong_elements", R"([1,"a",null,[],true])", {}},
        PsCase{"name_not_text", R"([{"Name":5},{"Name":null},{"Name":""},{"Name":["a"]}])", {}},
        PsCase{"invalid_utf8", "[{\"Name\":\"e\xff\"}]", {}},
        PsCase{"unclosed_deep", std::string(100000, '['), {}},
        PsCase{"closed_deep", std::string(20000, '[') + std::string(20000, ']'), {}},
        PsCase{"single_object", R"({"Name":"Ethernet"})", {"Ethernet"}},
        PsCase{"bom", "\xEF\xBB\xBF[{\"Name\":\"Ethernet\"}]", {"Ethernet"}},
        PsCase{
            "missing_members", R"([{"Name":"e"},{"Name":"f","Props":null,"Hw":{}}])", {"e", "f"}},
        PsCase{"adapter_list_nested", R"([[{"Name":"e"}],{"a":{"Name":"f"}}])", {}},
        // A number no double holds makes the whole answer unreadable.
        PsCase{"number_overflow", R"([{"Name":"e","Props":{"Speed":1e400}}])", {}},
        PsCase{"huge_integers",
               R"([{"Name":"e","Props":{"Speed":123456789012345678901234567890},
                   "Hw":{"BusNumber":-123456789012345678901234567890}}])",
               {"e"}},
        PsCase{"deep_property_value",
               "[{\"Name\":\"e\",\"Props\":{\"Speed\":" + std::string(20000, '[') +
                   std::string(20000, ']') + "}}]",
               {"e"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WinPsParse, ValueKinds) {
  // Booleans become "True"/"False" as PowerShell prints them, and numbers keep their text (1.5,
  // 18446744073709551615, -3). Null, objects, arrays and keys the reader does not know ("Unknown")
  // are dropped.
  auto got = winPsParseAdapters(R"([{"Name":"e1","InterfaceDescription":"",
      "Props":{"Speed":18446744073709551615,"Virtual":false,"Status":null,"LinkSpeed":{"a":1},
               "MacAddress":"00-11","Unknown":"x","PermanentAddress":1.5},
      "Hw":{"BusNumber":-3,"MsiXEnabled":true,"NumMsiMessages":[1]},
      "Ipv4Addr":7,"Ipv6Addr":null},
     {"Name":"e2","Props":[1,2],"Hw":"x"}])");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].props, (std::map<std::string, std::string>{{"Speed", "18446744073709551615"},
                                                              {"Virtual", "False"},
                                                              {"MacAddress", "00-11"},
                                                              {"PermanentAddress", "1.5"}}));
  EXPECT_EQ(got[0].hw,
            (std::map<std::string, std::string>{{"BusNumber", "-3"}, {"MsiXEnabled", "True"}}));
  // An empty InterfaceDescription counts as none.
  EXPECT_FALSE(got[0].ifDesc);
  // A numeric address becomes its text; a null one stays empty.
  EXPECT_EQ(got[0].ipv4Addr, "7");
  EXPECT_FALSE(got[0].ipv6Addr);
  // A Props array and a Hw string give empty maps but keep the adapter.
  EXPECT_TRUE(got[1].props.empty());
  EXPECT_TRUE(got[1].hw.empty());
}

TEST(WinPsParse, HugeIntegersGiveNoValue) {
  auto got = winPsParseAdapters(R"([{"Name":"e","Props":{"Speed":123456789012345678901234567890,
      "PermanentAddress":"0c42a1b2c3d4"},"Hw":{"BusNumber":-123456789012345678901234567890,
      "FunctionNumber":18446744073709551615,"NumMsiMessages":{"n":[1]}}}])");
  ASSERT_EQ(got.size(), 1u);
  // The parsed record feeds a NIC directly, showing that huge-number text kept by the reader still
  // yields no numeric value.
  WinPcieNic nic(std::make_shared<FakeWinPlatform>(), got[0]);
  // Speed is a 30-digit integer, beyond a signed 64-bit integer, so there is no link speed.
  EXPECT_FALSE(nic.linkSpeed());
  EXPECT_FALSE(nic.hwInt("BusNumber"));
  EXPECT_FALSE(nic.pciFunction());  // beyond a signed 64-bit integer
  // NumMsiMessages is an object here, so hwInt finds no number.
  EXPECT_FALSE(nic.hwInt("NumMsiMessages"));
  // The id still derives from the permanent address, upper-cased.
  EXPECT_EQ(nic.idStr(), "0C42A1B2C3D4");
}

TEST(WinPsParse, ScriptIsOneQueryWrittenAsJson) {
  // Only substrings are checked: the script serializes with ConvertTo-Json, queries hardware info
  // and names the properties the backend reads.
  const auto& s = winPsAdapterScript();
  EXPECT_NE(s.find("ConvertTo-Json -InputObject"), std::string::npos);
  EXPECT_NE(s.find("Get-NetAdapterHardwareInfo"), std::string::npos);
  for (const char* key : {"PermanentAddress", "PnPDeviceID", "PciExpressMaxLinkSpeedEncoded",
                          "LineBasedInterrupts", "Virtual"})
    EXPECT_NE(s.find(key), std::string::npos) << key;
}

// ---- nothing escapes a read
// ----------------------------------------------------------------------

TEST(WinRobustness, GarbageFromEveryToolAndTheRegistry) {
  WinWorld w;
  const std::string junk = "\xff\xfe{[\"FW Version\x00:";
  // Each scripted tool answers with exit code 0 and the junk text, so any failure must come from
  // parsing rather than from exit codes.
  for (auto& [cmd, r] : w.platform->tools) r = ShellResult{0, junk};
  // Each registry value, the Driver links included, becomes junk.
  for (auto& [key, values] : w.platform->registry)
    for (auto& [name, v] : values) v = junk;
  // Each phy statistics record gets a number where the counter object should be.
  for (auto& [desc, rec] : w.platform->phyStats) rec = Json{{"RxCounters", 5}};
  w.add("SLOT 2 Port 1");
  w.add("SLOT 3 Port 2");
  std::shared_ptr<JsonPcieFuncCollection> data;
  // getPcieData reads the whole tree; it must not throw and must still list both adapters.
  ASSERT_NO_THROW(data = runCo(w.mgr->getPcieData()));
  ASSERT_TRUE(data->members);
  EXPECT_EQ(data->members->size(), 2u);
  Json j;
  ASSERT_NO_THROW(j = data->toJson());
  // The Mellanox device name did not parse: no vendor fields, and no tool after mst.
  EXPECT_EQ(w.platform->commandLines().front(), "mst.exe status -v");
  auto mlx = data->members->items()[0];
  EXPECT_FALSE(mlx->mfrDeviceId);
  // The port record comes from the cache that getPcieData filled, and its MTU row falls back to
  // 1500 because the registry value is junk.
  EXPECT_EQ(
      asPelkRecord<JsonPciePort>(w.mgr->cachedPciePort(*WinWorld::rsrc("0C42A1B2C3D4/Ports/0")))
          ->parameters->front()
          ->currVal,
      1500);
}

TEST(WinRobustness, PortReadTwiceHasEachParameterOnce) {
  WinWorld w;
  auto& nic = w.add("SLOT 2 Port 1");
  const std::string id = *nic.idStr();
  // The function and its port are read once before the registry changes, so the second port read
  // below rebuilds a port that is already cached.
  runCo(w.mgr->getPcieFunc(WinWorld::rsrc(id)));
  runCo(w.mgr->getPciePort(WinWorld::rsrc(id + "/Ports/0")));
  // This is the class key that the fixture adapter's driver link names; 4014 should read back as
  // MTU 4000.
  w.platform->registry
      ["SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0007"]
      ["*JumboPacket"] = "4014";
  auto again =
      asPelkRecord<JsonPciePort>(runCo(w.mgr->getPciePort(WinWorld::rsrc(id + "/Ports/0"))));
  ASSERT_TRUE(again);
  std::vector<std::string> names;
  for (const auto& p : *again->parameters) names.push_back(p->friendlyName);
  // Rebuilding the port must replace its parameter list, not append to it: six names, each
  // appearing once.
  EXPECT_EQ(names,
            (std::vector<std::string>{"MTU", "Flow Control", "RSC", "LSO", "RSS", "RSS Profile"}));
  // The second read shows the registry as it is now.
  EXPECT_EQ(again->parameters->front()->currVal, 4000);
  // The cached function still lists exactly one port after the second read.
  auto func = asPelkRecord<JsonPcieFunc>(w.mgr->cachedPcieFunc(*WinWorld::rsrc(id)));
  ASSERT_TRUE(func);
  EXPECT_EQ(func->ports->size(), 1u);
}

TEST(WinRobustness, UnknownElementsAnswerTheStatus) {
  WinWorld w;
  auto& nic = w.add("SLOT 2 Port 1");
  const std::string id = *nic.idStr();
  runCo(w.mgr->getPcieFunc(WinWorld::rsrc(id)));
  // Phy 1 and port 2 do not exist on this adapter; the manager answers with a status message
  // naming the index instead of throwing.
  auto phy1 = runCo(w.mgr->getPciePhy(*WinWorld::rsrc(id + "/Phys/1")));
  EXPECT_EQ(messages(*phy1).back(), "PHY 1 not found.");
  auto port2 = runCo(w.mgr->getPciePort(WinWorld::rsrc(id + "/Ports/2")));
  EXPECT_EQ(messages(*port2).back(), "Port 2 not found.");
  EXPECT_EQ(port2->status->back()->id, JsonStsId::pcieNotFound);
}

}  // namespace
}  // namespace orv
