// The discovery manager without the native library: record building (diagnostic issues), the
// supported-adapter table, the PCIe resource level, and the shim-NIC side with a fake backend
// over a fixture /sys/class/net.
#include "pcie/pcie_disc_mgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <map>

#include "host/host_env.h"
#include "records/settings_records.h"

#include "support/run_co.h"
#include "support/status_messages.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using test::runCo;

using test::messages;

// Collects the keys of the function's diagnostic issues in order; the result is empty when
// diagIssues was never set.
std::vector<JsonDiagKey> issueKeys(const JsonPcieFunc& f) {
  std::vector<JsonDiagKey> out;
  if (f.diagIssues)
    for (const auto& i : *f.diagIssues) out.push_back(i->key);
  return out;
}

// ---- diagnostic issues -------------------------------------------------------------------------

struct DiagCase {
  const char* name;
  // Fields handed to JsonPcieFunc::fromJson; the test adds the Url.
  Json record;
  // Issue keys expected, in the order pcieAddDiagIssues adds them.
  std::vector<JsonDiagKey> keys;
  // Expected messages. When this is empty the texts are not checked, only the keys.
  std::vector<std::string> texts;
};

class PcieDiagIssues : public testing::TestWithParam<DiagCase> {};

// Builds a function record from the case's fields plus a fixed Url, then lets pcieAddDiagIssues
// raise its issues from the record alone.
TEST_P(PcieDiagIssues, RaisedFromTheRecord) {
  const auto& c = GetParam();
  Json j = c.record;
  j["Url"] = "/api/v1/Systems/h/PcieFunctions/7";
  auto f = JsonPcieFunc::fromJson(j);
  pcieAddDiagIssues(*f);
  EXPECT_EQ(issueKeys(*f), c.keys);
  std::vector<std::string> texts;
  if (f->diagIssues)
    for (const auto& i : *f->diagIssues) texts.push_back(i->message);
  if (!c.texts.empty()) {
    EXPECT_EQ(texts, c.texts);
  }
}

// Suffix shared by all link messages. It starts with a period and two spaces, so it follows the
// compared value directly.
const std::string kPerf = ".  Performance may be suboptimal.";

// A width issue needs both widths and current < max. Speeds print as Gen<n>. The Tbt check applies
// to the NT-1010 model and uses speed times width: 10 × 2 = 20 is below 40 and raises tbtSpeed,
// while NT-1020 at 20 × 2 = 40 does not. An absent width or another model raises nothing. Only the
// sensor with Id 0 counts for overTemp.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcieDiagIssues,
    testing::Values(
        DiagCase{"narrower_link",
                 {{"PciCurrLinkWidth", 4}, {"PciMaxLinkWidth", 8}},
                 {JsonDiagKey::pciWidth},
                 {"The current PCIe x4 link width is less than the maximum of x8" + kPerf}},
        DiagCase{"current_width_absent_never_narrower", {{"PciMaxLinkWidth", 8}}, {}, {}},
        DiagCase{"full_width_and_speed",
                 {{"PciCurrLinkWidth", 8},
                  {"PciMaxLinkWidth", 8},
                  {"PciCurrLinkSpeed", 4},
                  {"PciMaxLinkSpeed", 4}},
                 {},
                 {}},
        DiagCase{"slower_link",
                 {{"PciCurrLinkSpeed", 3}, {"PciMaxLinkSpeed", 4}},
                 {JsonDiagKey::pciSpeed},
                 {"The current PCIe Gen3 link speed is less than the maximum of Gen4" + kPerf}},
        DiagCase{"narrower_and_slower",
                 {{"PciCurrLinkWidth", 1},
                  {"PciMaxLinkWidth", 16},
                  {"PciCurrLinkSpeed", 1},
                  {"PciMaxLinkSpeed", 5}},
                 {JsonDiagKey::pciWidth, JsonDiagKey::pciSpeed},
                 {}},
        DiagCase{
            "thunderbolt_model_below_40",
            {{"ModelNameShort", "NT-1010"}, {"TbtCurrUpLinkSpeed", 10}, {"TbtCurrUpLinkWidth", 2}},
            {JsonDiagKey::tbtSpeed},
            {"The current Thunderbolt speed of 20 Gb/s is less than the maximum of 40 Gb/s" +
             kPerf}},
        DiagCase{
            "thunderbolt_model_at_40",
            {{"ModelNameShort", "NT-1020"}, {"TbtCurrUpLinkSpeed", 20}, {"TbtCurrUpLinkWidth", 2}},
            {},
            {}},
        DiagCase{
            "other_model_never_thunderbolt",
            {{"ModelNameShort", "NX-2100"}, {"TbtCurrUpLinkSpeed", 1}, {"TbtCurrUpLinkWidth", 1}},
            {},
            {}},
        DiagCase{"thunderbolt_width_absent",
                 {{"ModelNameShort", "NT-1010"}, {"TbtCurrUpLinkSpeed", 10}},
                 {},
                 {}},
        DiagCase{"first_sensor_out_of_range",
                 {{"TempSensors", Json::array({{{"Id", 0}, {"TempState", "Out of Range"}},
                                               {{"Id", 1}, {"TempState", "Normal"}}})}},
                 {JsonDiagKey::overTemp},
                 {"The controller temperature is out of normal operating range."}},
        DiagCase{"only_second_sensor_out_of_range",
                 {{"TempSensors", Json::array({{{"Id", 0}, {"TempState", "Normal"}},
                                               {{"Id", 1}, {"TempState", "Out of Range"}}})}},
                 {},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- supported-adapter table
// ---------------------------------------------------------------------

TEST(PcieAdapTable, FamiliesAndMatching) {
  // The table has 26 entries. Every entry has kTarvikSsVenId and both model names, each vendor has
  // one fixed adapter type, and no two entries share an identity.
  const auto& t = pcieNics();
  ASSERT_EQ(t.size(), 26u);
  std::map<uint16_t, int> perVendor;
  for (size_t i = 0; i < t.size(); ++i) {
    const auto& r = t[i];
    ++perVendor[r.venId];
    EXPECT_EQ(r.ssVenId, kTarvikSsVenId) << i;
    EXPECT_TRUE(r.modelName && r.modelNameShort) << i;
    if (r.venId == kPciVenMellanox) {
      EXPECT_EQ(r.adapType, JsonPcieAdapType::cna3) << i;
    }
    if (r.venId == kPciVenBroadcom) {
      EXPECT_EQ(r.adapType, JsonPcieAdapType::cna4) << i;
    }
    if (r.venId == kPciVenIntel) {
      EXPECT_FALSE(r.adapType) << i;
    }
    for (size_t k = 0; k < i; ++k)
      EXPECT_FALSE(static_cast<const PcieId&>(t[k]) == r) << i << " repeats " << k;
  }
  // 13 + 7 + 6 = 26: each row's venId is one of these three vendors.
  EXPECT_EQ(perVendor[kPciVenIntel], 13);
  EXPECT_EQ(perVendor[kPciVenMellanox], 7);
  EXPECT_EQ(perVendor[kPciVenBroadcom], 6);

  // Matching takes all four identifiers; an unlisted identity stays bare.
  auto hit = pcieAdapIdMatch(t[20]);
  EXPECT_EQ(hit.modelNameShort, t[20].modelNameShort);
  EXPECT_TRUE(hit.isTarvikSupp());
  // Changing only the subsystem vendor gives an unlisted identity. The match keeps the ids but has
  // no model and is not supported.
  PcieId other = t[20];
  other.ssVenId = 0x1234;
  auto bare = pcieAdapIdMatch(other);
  EXPECT_FALSE(bare.modelName);
  EXPECT_FALSE(bare.isTarvikSupp());
  EXPECT_EQ(bare.venId, t[20].venId);
  // Intel boards are listed but carry no adapter type: not the maker's supported adapters.
  EXPECT_FALSE(pcieAdapIdMatch(t[0]).isTarvikSupp());
  int tbt = 0;
  // Dereferences each short name, which the loop above required to be present.
  for (const auto& r : t) tbt += pcieIsTbtModel(*r.modelNameShort) ? 1 : 0;
  EXPECT_EQ(tbt, 2);
}

// ---- the PCIe resource level
// ---------------------------------------------------------------------

std::shared_ptr<RestRsrcPcie> parse(const std::string& path) {
  // Builds root, then system, then PCIe resource from one path string.
  return RestRsrcPcie::fromParent(RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(path)));
}

struct PathCase {
  const char* name;
  const char* path;
  RestRsrcTypePcie type;
  const char* elemId;
  const char* subNode;
  const char* elemName;
};

class PcieRsrcParse : public testing::TestWithParam<PathCase> {};

// Every path uses function id "0123". subNode is compared via value_or(""), so an absent and an
// empty sub-node both match "".
TEST_P(PcieRsrcParse, ElementFromThePath) {
  const auto& c = GetParam();
  auto r = parse(c.path);
  EXPECT_EQ(r->id, "0123");
  EXPECT_EQ(r->rsrcType, c.type);
  EXPECT_EQ(r->elemId, c.elemId);
  EXPECT_EQ(r->subNode.value_or(""), c.subNode);
  EXPECT_EQ(r->elemName(), c.elemName);
}

// A bare "Ports" stays at function level with "Ports" as its sub-node. Anything after a phy
// number, such as an action, becomes the sub-node. Nodes below a port or an unknown node keep the
// type already reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcieRsrcParse,
    testing::Values(PathCase{"function", "/api/v1/Systems/h/PcieFunctions/0123",
                             RestRsrcTypePcie::func, "", "", "Adapter 0123"},
                    PathCase{"port", "/api/v1/Systems/h/PcieFunctions/0123/Ports/1",
                             RestRsrcTypePcie::port, "1", "", "Port 1"},
                    PathCase{"ports_alone_is_a_function_sub_node",
                             "/api/v1/Systems/h/PcieFunctions/0123/Ports", RestRsrcTypePcie::func,
                             "", "Ports", "Adapter 0123"},
                    PathCase{"phy_with_action",
                             "/api/v1/Systems/h/PcieFunctions/0123/Phys/0/ResetStats",
                             RestRsrcTypePcie::phy, "0", "ResetStats", "PHY 0"},
                    PathCase{"connector", "/api/v1/Systems/h/PcieFunctions/0123/Connectors/x",
                             RestRsrcTypePcie::conn, "x", "", "Connector x"},
                    PathCase{"storage_below_port",
                             "/api/v1/Systems/h/PcieFunctions/0123/Ports/0/StorageTargets/3",
                             RestRsrcTypePcie::port, "0", "StorageTargets/3", "Port 0"},
                    PathCase{"other_node_stays_function",
                             "/api/v1/Systems/h/PcieFunctions/0123/StorageTargets/3",
                             RestRsrcTypePcie::func, "", "StorageTargets/3", "Adapter 0123"}),
    [](const auto& info) { return std::string(info.param.name); });

// route replaces each segment with its placeholder. elemNum reads a decimal element id and gives
// nothing for "x". copy with a full path parses it again, and copy with a single segment keeps the
// element and sets that segment as the sub-node.
TEST(PcieRsrc, TextFormRouteCopyAndTransform) {
  auto port = parse("/api/v1/Systems/h/PcieFunctions/0123/Ports/1");
  EXPECT_EQ(port->toString(), "/api/v1/Systems/h/PcieFunctions/0123/Ports/1");
  EXPECT_EQ(port->route(),
            "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Ports/<portId>");
  EXPECT_EQ(port->elemNum(), 1);
  EXPECT_EQ(port->funcRsrc()->toString(), "/api/v1/Systems/h/PcieFunctions/0123");

  auto func = parse("/api/v1/Systems/h/PcieFunctions/0123");
  auto port2 = func->copy(std::string("/api/v1/Systems/h/PcieFunctions/0123/Ports/2"));
  EXPECT_EQ(port2->rsrcType, RestRsrcTypePcie::port);
  EXPECT_EQ(port2->elemId, "2");
  EXPECT_EQ(port2->toString(), "/api/v1/Systems/h/PcieFunctions/0123/Ports/2");
  auto st = func->copy(std::string("StorageTargets"));
  EXPECT_EQ(st->rsrcType, RestRsrcTypePcie::func);
  EXPECT_EQ(st->subNode, "StorageTargets");
  // A copy of an element with a non-element sub-node keeps the element.
  auto reset = port->copy(std::string("ResetStats"));
  EXPECT_EQ(reset->rsrcType, RestRsrcTypePcie::port);
  EXPECT_EQ(reset->toString(), "/api/v1/Systems/h/PcieFunctions/0123/Ports/1/ResetStats");

  // A root built with no path renders as placeholders. transform to a connector appends
  // "/Connectors/<connId>".
  auto tmpl =
      RestRsrcPcie::fromParent(RestRsrcSystem::fromParent(std::make_shared<RestRsrcRoot>()));
  EXPECT_EQ(tmpl->toString(), "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>");
  EXPECT_EQ(tmpl->transform(RestRsrcTypePcie::conn)->toString(),
            "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Connectors/<connId>");
  EXPECT_EQ(tmpl->elemName(), "Adapter <pcieId>");
  EXPECT_FALSE(parse("/api/v1/Systems/h/PcieFunctions/1/Ports/x")->elemNum());
}

// ---- shim NICs with a fake backend
// ---------------------------------------------------------------

// A network interface whose facts come from the test. One port, phy and connector, numbered 0.
class FakeNic : public PcieNic {
 public:
  // Returned as idStr; an unset value means the interface has no id.
  std::optional<std::string> mac;
  // Reported by hasPciDevice; false makes the scan leave the interface out.
  bool device = true;
  std::optional<bool> rdma;

  std::optional<std::string> idStr() const override { return mac; }
  bool hasPciDevice() const override { return device; }
  JsonPcieDiscMethod discMethod() const override { return JsonPcieDiscMethod::sysfs; }
  // An unset rdma means no RDMA setting is known.
  std::optional<bool> savedRdma() const override { return rdma; }

  // Fills fixed facts into the function record. A width of 4 against a max of 8 is what makes the
  // manager raise pciWidth. Port 0 is added only while ports is absent, which is why reading port
  // 0 twice leaves one port.
  JsonDataPtr getNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override {
    auto f = createJson(rsrc);
    if (!f) {
      // When createJson fails, the message is appended to the manager's shared status and that
      // status object is returned.
      mgr.sts->addSts(rsrc.elemName() + " could not be created.");
      return mgr.sts;
    }
    f->id = rsrc.funcId();
    f->interfaceName = ifName;
    f->adapterType = adapType();
    f->discMethod = JsonPcieDiscMethod::sysfs;
    f->pciCurrLinkWidth = 4;
    f->pciMaxLinkWidth = 8;
    if (!f->ports) {
      f->ports.emplace();
      f->ports->push_back(
          std::make_shared<JsonPciePort>("0", rsrc.funcRsrc()->toString() + "/Ports/0"));
    }
    return f;
  }
  // Expects createJson's record to already hold ports, as getNicInfo leaves it, and relabels the
  // last port with the requested id.
  JsonDataPtr getNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override {
    auto f = createJson(rsrc);
    auto p = f->ports->back();
    p->id = rsrc.elemId;
    p->interfaceName = ifName;
    return p;
  }
  // Returns the last phy of the record without changing it.
  JsonDataPtr getNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override {
    auto f = createJson(rsrc);
    return f->phys->back();
  }
  // Returns the last connector of the record without changing it.
  JsonDataPtr getNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override {
    auto f = createJson(rsrc);
    return f->connectors->back();
  }
};

// One fixture interface: its directory name, identity and address.
struct FixtureNic {
  // Directory name under sys/class/net, and the key the factory matches on.
  std::string name;
  // Passed through pcieAdapIdMatch, so unlisted ids give a bare identity.
  PcieId id;
  std::optional<std::string> mac = std::nullopt;
  bool device = true;
  std::optional<bool> rdma = std::nullopt;
};

class PcieShimNics : public testing::Test {
 protected:
  // Each process gets its own temp root, and the host root is redirected there, so the scan sees
  // only fixture directories. The factory matches a scanned path's last component to a fixture
  // entry and returns nullptr for unknown names. It reads fixture when called, so add() must come
  // before mgr().
  PcieShimNics() {
    root = fs::temp_directory_path() / ("pcie-shim-" + std::to_string(::getpid()));
    fs::create_directories(root / "sys/class/net");
    saved = hostEnv();
    HostEnv env = saved;
    env.hostRoot = root.string();
    setHostEnv(env);
    cfg.discMethod = kPcieDiscOsNics;
    cfg.nicFactory = [this](const OsProps&, const std::string& path) -> std::unique_ptr<PcieNic> {
      auto name = fs::path(path).filename().string();
      for (const auto& f : fixture)
        if (f.name == name) {
          auto nic = std::make_unique<FakeNic>();
          nic->ifName = name;
          nic->adapId = pcieAdapIdMatch(f.id);
          nic->mac = f.mac;
          nic->device = f.device;
          nic->rdma = f.rdma;
          return nic;
        }
      return nullptr;
    };
  }
  // Restores the host environment first. The error_code overload keeps a failed cleanup from
  // throwing in the destructor.
  ~PcieShimNics() override {
    setHostEnv(saved);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Both steps are needed: the directory makes the scan find the name, and the entry gives the
  // factory the interface's facts.
  void add(FixtureNic f) {
    fs::create_directories(root / "sys/class/net" / f.name);
    fixture.push_back(std::move(f));
  }

  // Each call builds a new manager over the shared cfg and snapshot. version goes into the system
  // URL, and so into every record URL.
  std::unique_ptr<PcieDiscMgr> mgr(const std::string& version = "1") {
    auto sys =
        RestRsrcSystem::fromParent(RestRsrcRoot::fromParent("/api/v" + version + "/Systems/h"));
    return std::make_unique<PcieDiscMgr>(snapshot, cfg, sys, OsProps{});
  }
  std::shared_ptr<RestRsrcPcie> rsrc(const std::string& tail, const std::string& version = "1") {
    return parse("/api/v" + version + "/Systems/h/PcieFunctions/" + tail);
  }

  // Table positions the tests use for a kPciVenMellanox row (cna3), a kPciVenBroadcom row (cna4)
  // and a kPciVenIntel row (no adapter type).
  const PcieAdapId& mlx() const { return pcieNics()[13]; }
  const PcieAdapId& brcm() const { return pcieNics()[20]; }
  const PcieAdapId& intel() const { return pcieNics()[0]; }

  fs::path root;
  HostEnv saved;
  PcieDiscCfg cfg;
  CfgSnapshotPcie snapshot;
  std::vector<FixtureNic> fixture;
};

// At API version 1, ens2 (no adapter type), ens3 (unlisted) and ens4 (no PCI device) are dropped.
// At version 2 only ens4 stays out.
TEST_F(PcieShimNics, SupportedInterfacesAtApiVersionOne) {
  add({"ens1", mlx(), "0011223344aa"});
  add({"ens2", intel(), "0011223344bb"});                  // listed, but no adapter type
  add({"ens3", PcieId{0x8086, 1, 2, 3}, "0011223344cc"});  // not listed
  add({"ens4", brcm(), "0011223344dd", false});            // no PCI device behind it
  add({"ens5", brcm(), "0011223344ee"});
  auto m = mgr();
  std::set<std::string> names;
  for (const auto& n : m->shimNics) names.insert(n->ifName);
  EXPECT_EQ(names, (std::set<std::string>{"ens1", "ens5"}));

  // Any other API version also takes identified interfaces without an adapter type.
  auto m2 = mgr("2");
  names.clear();
  for (const auto& n : m2->shimNics) names.insert(n->ifName);
  EXPECT_EQ(names, (std::set<std::string>{"ens1", "ens2", "ens3", "ens5"}));
}

// With native discovery only, no shim scan runs. The missing library paths give a status message
// instead of an exception.
TEST_F(PcieShimNics, NativeOnlyScansNothing) {
  add({"ens1", mlx(), "0011223344aa"});
  cfg.discMethod = kPcieDiscNative;
  cfg.pelkPaths =
      PelkPaths{(root / "missing-libpelk.so").string(), (root / "missing-pelk").string()};
  auto m = mgr();
  EXPECT_TRUE(m->shimNics.empty());
  // The library is missing: its failure reaches the manager's status, not an exception.
  ASSERT_TRUE(m->sts->status);
  EXPECT_FALSE(m->sts->status->empty());
  EXPECT_FALSE(m->lnxNicFindByFunc(*rsrc("0011223344aa")));
}

// ens2 is scanned but has no MAC, so it gets no collection member; only ens1's function appears.
TEST_F(PcieShimNics, CollectionFunctionAndElements) {
  add({"ens1", mlx(), "0011223344aa"});
  add({"ens2", mlx(), std::nullopt});  // no permanent address: no record
  auto m = mgr();
  ASSERT_EQ(m->shimNics.size(), 2u);
  auto coll = m->getPcieFuncs();
  EXPECT_EQ(coll->url, "/api/v1/Systems/h/PcieFunctions");
  ASSERT_TRUE(coll->members);
  ASSERT_EQ(coll->members->size(), 1u);
  EXPECT_EQ(coll->members->items()[0]->url, "/api/v1/Systems/h/PcieFunctions/0011223344aa");

  auto f = asPelkRecord<JsonPcieFunc>(runCo(m->getPcieFunc(rsrc("0011223344aa"))));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->interfaceName, "ens1");
  EXPECT_EQ(issueKeys(*f), std::vector<JsonDiagKey>{JsonDiagKey::pciWidth});
  EXPECT_TRUE(m->isTarvikSupp(*rsrc("0011223344aa")));
  EXPECT_TRUE(m->lnxNicFindByFunc(*rsrc("0011223344aa")));
  EXPECT_FALSE(m->winNicFindByFunc(*rsrc("0011223344aa")));

  // The id is compared exactly, case included.
  auto upper = runCo(m->getPcieFunc(rsrc("0011223344AA")));
  EXPECT_FALSE(asPelkRecord<JsonPcieFunc>(upper));
  EXPECT_EQ(messages(*upper), std::vector<std::string>{"Adapter 0011223344AA not found."});
  EXPECT_EQ((*upper->status)[0]->id, JsonStsId::pcieNotFound);

  // Reading port 0 twice leaves one port record.
  auto p = asPelkRecord<JsonPciePort>(runCo(m->getPciePort(rsrc("0011223344aa/Ports/0"))));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->url, "/api/v1/Systems/h/PcieFunctions/0011223344aa/Ports/0");
  runCo(m->getPciePort(rsrc("0011223344aa/Ports/0")));
  // _findFunc reaches the manager's stored function, whose ports list stayed at one entry.
  EXPECT_EQ(m->_findFunc(*rsrc("0011223344aa"))->ports->size(), 1u);
}

// The manager's status list grows across calls: "Port 1 not found.", then "Port abc is
// unsupported.", then "PHY 1 not found." make 3 entries. The non-decimal connector answers
// separately and leaves the count at 3. getPcieFuncs then starts clean.
TEST_F(PcieShimNics, ElementErrorsAndSharedStatus) {
  add({"ens1", brcm(), "0011223344aa"});
  auto m = mgr();
  m->getPcieFuncs();

  auto port1 = runCo(m->getPciePort(rsrc("0011223344aa/Ports/1")));
  EXPECT_FALSE(asPelkRecord<JsonPciePort>(port1));
  EXPECT_EQ(messages(*port1), std::vector<std::string>{"Port 1 not found."});
  EXPECT_EQ((*port1->status)[0]->id, JsonStsId::pcieNotFound);

  auto portx = runCo(m->getPciePort(rsrc("0011223344aa/Ports/abc")));
  EXPECT_EQ(messages(*portx),
            (std::vector<std::string>{"Port 1 not found.", "Port abc is unsupported."}));
  // Unsupported-element entries carry no status id, unlike not-found functions and ports, which
  // carry pcieNotFound.
  EXPECT_FALSE((*portx->status)[1]->id);

  // A phy missing on a shim NIC carries no id.
  auto phy1 = runCo(m->getPciePhy(*rsrc("0011223344aa/Phys/1")));
  EXPECT_EQ(messages(*phy1).back(), "PHY 1 not found.");
  EXPECT_FALSE(phy1->status->back()->id);

  // A connector number that is not decimal answers a fresh record, not the manager's status.
  auto connx = runCo(m->getPcieConn(*rsrc("0011223344aa/Connectors/x")));
  EXPECT_EQ(messages(*connx), std::vector<std::string>{"Connector x is unsupported."});
  EXPECT_NE(connx, m->sts);
  EXPECT_EQ(m->sts->status->size(), 3u);

  // Every record of the manager shows the manager's status list.
  auto conn0 = asPelkRecord<JsonPcieConn>(runCo(m->getPcieConn(*rsrc("0011223344aa/Connectors/0"))));
  ASSERT_TRUE(conn0);
  EXPECT_EQ(messages(*conn0), messages(*m->sts));
  auto f = asPelkRecord<JsonPcieFunc>(m->cachedPcieFunc(*rsrc("0011223344aa")));
  ASSERT_TRUE(f);
  EXPECT_EQ(messages(*f), messages(*m->sts));

  // The collection starts from a clean status.
  auto coll = m->getPcieFuncs();
  EXPECT_FALSE(coll->status && !coll->status->empty());

  // Unknown function.
  auto none = runCo(m->getPcieFunc(rsrc("99")));
  EXPECT_EQ(messages(*none), std::vector<std::string>{"Adapter 99 not found."});
}

// Each function builder runs during getPcieData with the function record, its resource and the
// manager. This builder records the URL and support flag and returns no response.
TEST_F(PcieShimNics, FunctionBuildersSeeTheManager) {
  add({"ens1", mlx(), "0011223344aa"});
  std::vector<std::string> seen;
  cfg.funcBuilders.push_back([&](std::shared_ptr<JsonPcieFunc> f, std::shared_ptr<RestRsrcPcie> r,
                                 PcieDiscMgr& m) -> asio::awaitable<std::optional<HttpResponse>> {
    seen.push_back(f->url + (m.isTarvikSupp(*r) ? " supp" : ""));
    co_return std::nullopt;
  });
  auto m = mgr();
  auto data = runCo(m->getPcieData());
  EXPECT_EQ(seen, std::vector<std::string>{"/api/v1/Systems/h/PcieFunctions/0011223344aa supp"});
  ASSERT_TRUE(data->members);
  auto f = data->members->items()[0];
  ASSERT_TRUE(f->ports);
  EXPECT_EQ(f->ports->size(), 1u);
  EXPECT_EQ(f->ports->front()->interfaceName, "ens1");
}

// getCfgSnapshotPcie sets taken and appends an entry for each cna4 interface with its saved RDMA
// value, after the pre-seeded entry it keeps. ens2 is not cna4, so the list has 3 entries.
TEST_F(PcieShimNics, ConfigurationSnapshotOfBroadcomAdapters) {
  add({"ens1", brcm(), "0011223344aa", true, true});
  add({"ens2", mlx(), "0011223344bb", true, true});  // not cna4: not remembered
  add({"ens3", brcm(), "0011223344cc", true, std::nullopt});
  snapshot.nics.push_back({"0011223344aa", false});  // kept: the list is not cleared
  {
    // The scope ends this manager before the snapshot is checked.
    auto m = mgr();
    getCfgSnapshotPcie(snapshot, *m);
  }
  EXPECT_TRUE(snapshot.taken);
  ASSERT_EQ(snapshot.nics.size(), 3u);
  EXPECT_EQ(snapshot.nics[0].rdma, false);
  EXPECT_EQ(snapshot.nics[1].mac, "0011223344aa");
  EXPECT_EQ(snapshot.nics[1].rdma, true);

  // A new manager attaches the first entry of each Broadcom interface.
  auto m = mgr();
  for (const auto& n : m->shimNics) {
    if (n->ifName == "ens1") {
      ASSERT_TRUE(n->cfgSnapshot);
      EXPECT_EQ(n->cfgSnapshot->rdma, false);
    } else if (n->ifName == "ens3") {
      ASSERT_TRUE(n->cfgSnapshot);
      EXPECT_FALSE(n->cfgSnapshot->rdma);
    } else {
      EXPECT_FALSE(n->cfgSnapshot);
    }
  }
}

}  // namespace
}  // namespace orv
