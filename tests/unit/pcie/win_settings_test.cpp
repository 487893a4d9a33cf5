// Windows settings paths: registry values collected from a posted port and written to the
// adapter's driver key, the RoCE option and the firmware update tools.
#include "pcie/win_settings.h"

#include <gtest/gtest.h>

#include "pcie/pcie_disc_mgr.h"
#include "support/run_co.h"
#include "unit/pcie/win_test_platform.h"

namespace orv {
namespace {

using test::FakeWinPlatform;
using test::runCo;

// Gives the first status entry's message, or "" when the result is null, has no status list or has
// an empty one, so an expected "" means the call reported no error.
std::string message(const JsonDataPtr& r) {
  return r && r->status && !r->status->empty() ? r->status->front()->message : "";
}

// ---- collecting registry values
// --------------------------------------------------------------------

struct CollectCase {
  // Shown as the gtest parameter name through the lambda at the end of the instantiation.
  const char* name;
  const char* key;
  // When absent, the parameter is skipped: nothing is collected and no error is returned (case
  // no_store_key_skipped).
  std::optional<std::string> storeKey;
  // With ipSuffix, one posted value is written under two names, the store key plus IPv4 and plus
  // IPv6 (for example *LsoV2 gives *LsoV2IPv4 and *LsoV2IPv6).
  JsonParamKeyFmt keyFormat;
  // The posted new value; a null Json means there is nothing to collect.
  Json value;
  // Registry names and dword data that the call must append; every failing case expects this to
  // stay empty.
  WinRegValues values;
  std::string error;
};

class WinCollect : public testing::TestWithParam<CollectCase> {};

TEST_P(WinCollect, RegistryValuesOfOneParameter) {
  const auto& c = GetParam();
  // The friendly name "Name" is what shows up in the expected messages, as in "Name value in wrong
  // format.".
  JsonParam p(JsonParamType::netregistry, c.key, "Name", JsonParamKeyType::appSaveable,
              JsonParamValType::dword);
  p.storeKey = c.storeKey;
  p.keyFormat = c.keyFormat;
  WinRegValues values;
  // The result is a status record that is null or has no entries on success, and the collected
  // values are added to the map passed in.
  auto r = winCollectRegParam(p, c.value, values);
  EXPECT_EQ(message(r), c.error);
  EXPECT_EQ(values, c.values);
}

const auto kNone = JsonParamKeyFmt::none;
const auto kIp = JsonParamKeyFmt::ipSuffix;

// Traced cases: MTU 9000 is stored as 9014, with 14 added. MTU must be an integral number that
// fits the value type, so text, 9000.5 and 2^62 are rejected. Flow control true becomes 3 and
// false becomes 0. RSS takes only a boolean, so the number 1 is rejected. A key with no mapping,
// such as interface-gro, returns "not implemented".
INSTANTIATE_TEST_SUITE_P(
    Cases, WinCollect,
    testing::Values(
        CollectCase{
            "mtu", "interface-mtu", "*JumboPacket", kNone, 9000, {{"*JumboPacket", 9014}}, ""},
        CollectCase{"mtu_as_text",
                    "interface-mtu",
                    "*JumboPacket",
                    kNone,
                    "9000",
                    {},
                    "Name value in wrong format."},
        CollectCase{"mtu_fraction",
                    "interface-mtu",
                    "*JumboPacket",
                    kNone,
                    9000.5,
                    {},
                    "Name value in wrong format."},
        CollectCase{"mtu_out_of_range",
                    "interface-mtu",
                    "*JumboPacket",
                    kNone,
                    int64_t{1} << 62,
                    {},
                    "Name value in wrong format."},
        CollectCase{"rss_profile",
                    "interface-rss-profile",
                    "*RSSProfile",
                    kNone,
                    3,
                    {{"*RSSProfile", 3}},
                    ""},
        CollectCase{"flow_control_on",
                    "interface-flow-control",
                    "*FlowControl",
                    kNone,
                    true,
                    {{"*FlowControl", 3}},
                    ""},
        CollectCase{"flow_control_off",
                    "interface-flow-control",
                    "*FlowControl",
                    kNone,
                    false,
                    {{"*FlowControl", 0}},
                    ""},
        CollectCase{"lso_both_families",
                    "interface-lso",
                    "*LsoV2",
                    kIp,
                    true,
                    {{"*LsoV2IPv4", 1}, {"*LsoV2IPv6", 1}},
                    ""},
        CollectCase{"rsc_off_both_families",
                    "interface-rsc",
                    "*Rsc",
                    kIp,
                    false,
                    {{"*RscIPv4", 0}, {"*RscIPv6", 0}},
                    ""},
        CollectCase{"rss", "interface-rss", "*RSS", kNone, true, {{"*RSS", 1}}, ""},
        CollectCase{
            "rss_as_number", "interface-rss", "*RSS", kNone, 1, {}, "Name value in wrong format."},
        CollectCase{"other_key",
                    "interface-gro",
                    "*Gro",
                    kNone,
                    true,
                    {},
                    "Saving Name is not implemented."},
        CollectCase{"no_store_key_skipped", "interface-mtu", std::nullopt, kNone, 9000, {}, ""},
        CollectCase{
            "no_new_value_skipped", "interface-mtu", "*JumboPacket", kNone, Json(), {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a posted port: collect and write
// --------------------------------------------------------------

struct WinPortWorld {
  // Fixture data by default; a second world can replace it with an earlier world's platform so
  // that it sees that world's registry writes.
  std::shared_ptr<FakeWinPlatform> platform = FakeWinPlatform::fromFixtures();
  PcieDiscCfg cfg;
  CfgSnapshotPcie snapshot;
  std::unique_ptr<PcieDiscMgr> mgr;
  std::string id;

  // A request's view of `ifName`; `shared` is the same computer as an earlier request's.
  explicit WinPortWorld(const std::string& ifName,
                        std::shared_ptr<FakeWinPlatform> shared = nullptr) {
    if (shared) platform = std::move(shared);
    // Discovery from OS NICs, so only the NICs pushed into shimNics below are known to the
    // manager.
    cfg.discMethod = kPcieDiscOsNics;
    mgr = std::make_unique<PcieDiscMgr>(
        snapshot, cfg, RestRsrcSystem::fromParent(RestRsrcRoot::fromParent("/api/v1/Systems/h")),
        OsProps{});
    // Only the NIC whose interface name matches is kept. The at(0) on the next line throws if none
    // matches.
    for (auto& nic : winListNics(platform))
      if (nic->ifName == ifName) mgr->shimNics.push_back(std::move(nic));
    // The NIC's id string; rsrc() puts it into every resource URL.
    id = *mgr->shimNics.at(0)->idStr();
  }
  // Builds /api/v1/Systems/h/PcieFunctions/<id><tail>. With the tail "/Ports/0" it addresses the
  // function's port 0, which the messages call "Port 0".
  std::shared_ptr<RestRsrcPcie> rsrc(const std::string& tail = "") const {
    return RestRsrcPcie::fromParent(RestRsrcSystem::fromParent(
        RestRsrcRoot::fromParent("/api/v1/Systems/h/PcieFunctions/" + id + tail)));
  }
};

// The driver key under which every write for SLOT 2 Port 1 is expected to land.
const std::string kClass0007 =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0007";

TEST(WinPortWrites, ReadPortChangedAndPostedBack) {
  WinPortWorld w("SLOT 2 Port 1");
  // The port is read as a request would read it: the function list first, then the function, then
  // its port.
  w.mgr->getPcieFuncs();
  runCo(w.mgr->getPcieFunc(w.rsrc()));
  auto port = asPelkRecord<JsonPciePort>(runCo(w.mgr->getPciePort(w.rsrc("/Ports/0"))));
  ASSERT_TRUE(port);
  // What a client posts: the read port with new values in the localSys stores.
  auto posted = JsonPciePort::fromJson(port->toJson());
  for (auto& p : *posted->parameters) {
    if (p->friendlyName == "MTU") p->stores->front()->newVal = 4000;
    if (p->friendlyName == "LSO") p->stores->front()->newVal = true;
    if (p->friendlyName == "RSS") p->stores->front()->newVal = true;  // unchanged
  }
  WinRegValues values;
  for (const auto& p : *posted->parameters) {
    // Only changed parameters are collected. RSS set to its current value reports no change, and
    // no *RSS appears in the expected map.
    if (!p->isChanged()) continue;
    // The localSys store's new value is used when the parameter has one; otherwise the dynamic new
    // value is used.
    auto store = p->getStore(true);
    ASSERT_FALSE(winCollectRegParam(*p, store ? store->newVal : p->newDynVal, values));
  }
  // MTU 4000 becomes 4014. LSO true is written as 1 for both address families.
  EXPECT_EQ(values, (WinRegValues{{"*JumboPacket", 4014}, {"*LsoV2IPv4", 1}, {"*LsoV2IPv6", 1}}));

  // A null result means success. The id comes from the posted port and must name this port's
  // device for the key to open.
  EXPECT_FALSE(winApplyRegValues(*w.mgr, *w.rsrc("/Ports/0"), posted->pnpDeviceId, values));
  EXPECT_EQ(w.platform->writes, (std::vector<std::pair<std::string, std::string>>{
                                    {kClass0007 + "\\*JumboPacket", "4014"},
                                    {kClass0007 + "\\*LsoV2IPv4", "1"},
                                    {kClass0007 + "\\*LsoV2IPv6", "1"}}));
  // Success queues a restart of the interface by name instead of restarting it during the request.
  EXPECT_EQ(w.mgr->deferredRestarts, std::vector<std::string>{"SLOT 2 Port 1"});

  // The next request reads the port afresh and shows the written values.
  WinPortWorld next("SLOT 2 Port 1", w.platform);
  next.mgr->getPcieFuncs();
  runCo(next.mgr->getPcieFunc(next.rsrc()));
  auto again = asPelkRecord<JsonPciePort>(runCo(next.mgr->getPciePort(next.rsrc("/Ports/0"))));
  ASSERT_TRUE(again);
  // The first parameter is MTU. The 4014 written above reads back as 4000, so reading takes away
  // the 14 that collecting added.
  EXPECT_EQ(again->parameters->front()->currVal, 4000) << again->parameters->front()->toJson().dump();
}

TEST(WinPortWrites, Failures) {
  const WinRegValues one = {{"*RSS", 0}};
  {
    WinPortWorld w("SLOT 2 Port 1");
    // Nothing collected: nothing opened, no restart.
    EXPECT_FALSE(winApplyRegValues(*w.mgr, *w.rsrc("/Ports/0"), std::nullopt, {}));
    // With values to write but no PnP id, the call fails before any registry key is opened.
    EXPECT_EQ(message(winApplyRegValues(*w.mgr, *w.rsrc("/Ports/0"), std::nullopt, one)),
              "Port 0 does not have a PnP device ID.");
    // A posted id naming another device does not reach the registry.
    EXPECT_EQ(message(winApplyRegValues(*w.mgr, *w.rsrc("/Ports/0"),
                                        std::string("PCI\\VEN_14E4&DEV_16D7&SUBSYS_03011F3A&REV_"
                                                    "01\\00108CFFFE9E0A12"),
                                        one)),
              "Failed to open registry key for Port 0.");
    // The fake's setStr now returns false for *RSS and records nothing.
    w.platform->failWrites.insert("*RSS");
    // The port's own PnP id is used, so the key opens and the failure comes from the write itself.
    auto pnp = static_cast<WinPcieNic&>(*w.mgr->shimNics[0]).pnpDevId();
    EXPECT_EQ(message(winApplyRegValues(*w.mgr, *w.rsrc("/Ports/0"), pnp, one)),
              "Failed to set *RSS on Port 0.");
    // None of the failures above records a write or queues a restart.
    EXPECT_TRUE(w.platform->writes.empty());
    EXPECT_TRUE(w.mgr->deferredRestarts.empty());
  }
  {
    WinPortWorld w("SLOT 5 Port 1");  // no registry key at all
    // Here the id is the device's own, so the error below comes from the missing key and not from
    // a mismatch.
    auto pnp = static_cast<WinPcieNic&>(*w.mgr->shimNics[0]).pnpDevId();
    EXPECT_EQ(message(winApplyRegValues(*w.mgr, *w.rsrc("/Ports/0"), pnp, one)),
              "Failed to open registry key for Port 0.");
  }
}

// ---- RoCE and firmware
// -------------------------------------------------------------------------------

JsonPcieFunc brcmFunc() {
  JsonPcieFunc f;
  // The interface name goes into the RDMA cmdlet, and the description goes into the -dev= argument
  // of the vendor tool.
  f.interfaceName = "SLOT 3 Port 2";
  f.interfaceDesc = "Tarvik NB-2502 Ethernet Adapter #2";
  f.pciFunction = 1;
  f.pciSsDevId = 0x0301;
  // With this subsystem id, saving RoCE runs no profile step. The id 0x0306 used below also runs
  // one.
  f.adapterType = JsonPcieAdapType::cna4;
  return f;
}

TEST(WinRoce, OptionThenRdmaSwitch) {
  auto p = FakeWinPlatform::fromFixtures();
  const std::string desc = "bnxtnvm.exe -dev=Tarvik NB-2502 Ethernet Adapter #2 ";
  // Only registered command lines succeed; the fake answers any other command with exit -1.
  p->tools[desc + "setoption=support_rdma:1#0"] = {0, ""};
  p->tools
      ["powershell.exe -NonInteractive -Command Disable-NetAdapterRdma -Name \"SLOT 3 Port "
       "2\" -NoRestart "] = {0, ""};
  // The option ends in #0 when RoCE is being disabled and #1 when it is enabled. The RDMA switch
  // runs after the option, with the name quoted and -NoRestart.
  EXPECT_FALSE(winSaveRoce(*p, brcmFunc(), false, "RoCE"));
  EXPECT_EQ(p->commandLines(), (std::vector<std::string>{
                                   desc + "setoption=support_rdma:1#0",
                                   "powershell.exe -NonInteractive -Command "
                                   "Disable-NetAdapterRdma -Name \"SLOT 3 Port 2\" -NoRestart "}));

  // The performance-profile board also sets the profile; a failing run stops the sequence.
  p->runs.clear();
  auto perf = brcmFunc();
  perf.pciSsDevId = 0x0306;
  p->tools[desc + "setoption=support_rdma:1#1"] = {0, ""};
  // The performance_profile command is not registered and fails with -1, so the error is returned
  // and the RDMA cmdlet never runs.
  EXPECT_EQ(message(winSaveRoce(*p, perf, true, "RoCE")), "Failed to set RoCE.");
  EXPECT_EQ(p->commandLines(),
            (std::vector<std::string>{desc + "setoption=support_rdma:1#1",
                                      desc + "setoption=performance_profile#1"}));
}

TEST(WinRoce, InterfaceChecks) {
  auto p = FakeWinPlatform::fromFixtures();
  // Each variant spoils one input: no description, a name the platform does not know, names
  // carrying quote characters, or no PCI function.
  auto noDesc = brcmFunc();
  noDesc.interfaceDesc.reset();
  auto unknown = brcmFunc();
  unknown.interfaceName = "Ethernet 9";
  auto quote = brcmFunc();
  quote.interfaceName = "x\" ; Remove-Item C:\\ -Recurse ; \"";
  auto smartQuote = brcmFunc();
  smartQuote.interfaceName = "x\xE2\x80\x9D; Stop-Computer";
  auto noFn = brcmFunc();
  noFn.pciFunction.reset();
  for (const auto& f : {noDesc, unknown, quote, smartQuote, noFn})
    EXPECT_EQ(message(winSaveRoce(*p, f, true, "RoCE")), "No interface specified.");
  // Every variant is rejected before any tool runs.
  EXPECT_TRUE(p->runs.empty());
  // Only the cmdlet text is returned, without the powershell program and its switches.
  EXPECT_EQ(winRdmaCommand("SLOT 3 Port 2", true),
            "Enable-NetAdapterRdma -Name \"SLOT 3 Port 2\" -NoRestart ");
  for (const char* bad :
       {"", "a`b", "a$b", "a\"b", "a\nb", "a\xE2\x80\x9C", "a\xE2\x80\x9E", "\xff"})
    EXPECT_FALSE(winRdmaCommand(bad, true)) << bad;
}

TEST(WinFlash, ToolByAdapterType) {
  // A bare platform with no fixtures; only the two command lines below are known.
  auto p = std::make_shared<FakeWinPlatform>();
  p->tools["flint.bat -d mt4117_pciconf1 --yes --image C:\\t\\fw.bin burn"] = {0, ""};
  p->tools
      ["bnxtnvm.exe -dev=Tarvik NB-2502 Ethernet Adapter #2 install C:\\t\\fw.pkg -force --yes"] = {
      3, ""};
  JsonPcieFunc mlx;
  mlx.adapterType = JsonPcieAdapType::cna3;
  // Adapter type cna3 needs a device name (mfrDeviceId). Without one, nothing runs.
  EXPECT_EQ(winFlashUpdateRun(*p, mlx, "C:\\t\\fw.bin").error, "No device name specified.");
  mlx.mfrDeviceId = "mt4117_pciconf1 & calc.exe";
  EXPECT_EQ(winFlashUpdateRun(*p, mlx, "C:\\t\\fw.bin").error, "No device name specified.");
  EXPECT_TRUE(p->runs.empty());
  mlx.mfrDeviceId = "mt4117_pciconf1";
  auto r = winFlashUpdateRun(*p, mlx, "C:\\t\\fw.bin");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.exitCode, 0);
  // The tool runs from a directory under programFiles().
  EXPECT_EQ(p->runs.back().wd, "C:\\Program Files\\Mellanox\\WinMFT");

  auto brcm = brcmFunc();
  brcm.interfaceDesc.reset();
  // Adapter type cna4 needs the interface description instead.
  EXPECT_EQ(winFlashUpdateRun(*p, brcm, "C:\\t\\fw.pkg").error, "No interface specified.");
  auto b = winFlashUpdateRun(*p, brcmFunc(), "C:\\t\\fw.pkg");
  // A nonzero tool exit comes back in exitCode and is not turned into an error.
  EXPECT_EQ(b.exitCode, 3);
  EXPECT_EQ(
      p->commandLines().back(),
      "bnxtnvm.exe -dev=Tarvik NB-2502 Ethernet Adapter #2 install C:\\t\\fw.pkg -force --yes");

  JsonPcieFunc intel;
  const size_t before = p->runs.size();
  // A function with no adapter type set runs no tool and reports exit 0.
  EXPECT_EQ(winFlashUpdateRun(*p, intel, "x").exitCode, 0);
  EXPECT_EQ(p->runs.size(), before);
}

}  // namespace
}  // namespace orv
