/*
 * Checks how metric samples are built from adapter records, and how one collection pass gathers
 * them. JSON fixtures become JsonPcieFunc or path-set objects, and metricsAddFunction and
 * metricsAddPathSets append MetricSample values, each with a series and an ordered label list;
 * value() then finds one sample by exact labels. metricsCollect drives a pass through the
 * MetricsFetch callbacks (list functions, read each one, scan interfaces, list directors and their
 * path sets) and returns a snapshot of samples, counts and error texts. FakeLibrary scripts those
 * callbacks with failures, and the MetricsOsScan fixture runs the Linux backend over a fixture
 * host tree and renders the result.
 */
#include "metrics/metrics_collect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <stdexcept>

#include "host/host_env.h"
#include "host/paths.h"
#include "metrics/metrics_render.h"
#include "pcie/lnx_pcie_nic.h"
#include "rest/rest_response.h"
#include "support/host_tree.h"

namespace orv {
namespace {

// The system path under which the fake library builds every collection and resource URL.
constexpr const char* kSys = "/api/v1/Systems/h1";

// A Fibre Channel function as the native library reads it in full: narrower and slower PCIe link
// than it supports, one port online and one offline, a phy with statistics, a transceiver.
constexpr const char* kFcFunc = R"({
  "Url": "/api/v1/Systems/h1/PcieFunctions/0123", "Id": "0123",
  "ModelName": "Tarvik FC-3202", "SerialNumber": "TVK23F0123", "FwVersion": "4.2.7",
  "DriverName": "tvkfc",
  "PciCurrLinkWidth": 4, "PciMaxLinkWidth": 8, "PciCurrLinkSpeed": 3, "PciMaxLinkSpeed": 4,
  "TempSensors": [{"Description": "Controller", "TempState": "Normal", "Id": 0, "Temperature": 54,
                   "TempThreshWarn": 95, "TempThreshUpper": 105}],
  "Ports": [
    {"Url": "/api/v1/Systems/h1/PcieFunctions/0123/Ports/0", "Id": "0", "PortStateNum": 5,
     "LinkRate": "32 Gb/s"},
    {"Url": "/api/v1/Systems/h1/PcieFunctions/0123/Ports/1", "Id": "1", "PortStateNum": 4}],
  "Phys": [
    {"Url": "/api/v1/Systems/h1/PcieFunctions/0123/Phys/0", "Id": "0", "PhyStateNum": 2,
     "FcStats": {"CrcErrors": "3", "InvalidTxWords": "17", "LossOfSync": "x"}}],
  "Connectors": [
    {"Url": "/api/v1/Systems/h1/PcieFunctions/0123/Connectors/0", "Id": "0", "Temperature": 38,
     "Channels": [{"Id": 0, "RxPower": 0.512, "TxPower": 0.601, "TxBias": 7.2}]}]
})";

// Builds a fully described function record from fixture JSON text.
std::shared_ptr<JsonPcieFunc> func(const char* json) {
  return JsonPcieFunc::fromJson(Json::parse(json));
}

// A function as a list gives it: only an id and a URL, so there is nothing for metricsAddFunction
// to report. FakeLibrary lists these and fills in the details on each read.
std::shared_ptr<JsonPcieFunc> bareFunc(const std::string& id) {
  return std::make_shared<JsonPcieFunc>(id, std::string(kSys) + "/PcieFunctions/" + id);
}

// The value of the one sample of `series` with exactly these labels; absent when none.
std::optional<double> value(const std::vector<MetricSample>& samples, Series series,
                            const MetricLabels& labels) {
  // Stays empty when no sample matches. A second match is reported as a test failure rather than
  // silently overwriting the first. Labels are compared as ordered lists, so the expected labels
  // must follow the order the builder writes them.
  std::optional<double> found;
  for (const auto& s : samples) {
    if (s.series != series || s.labels != labels) continue;
    EXPECT_FALSE(found) << "two samples of " << seriesDef(series).name;
    found = s.value;
  }
  return found;
}

// True when any sample, of any series, carries function=id; used to show that a failed function
// left nothing behind.
bool anyWithFunction(const std::vector<MetricSample>& samples, const std::string& id) {
  for (const auto& s : samples)
    for (const auto& [k, v] : s.labels)
      if (k == "function" && v == id) return true;
  return false;
}

// One full Fibre Channel record, checked one sample per row. Traced conversions: "32 Gb/s" becomes
// 32e9/8 = 4e9 bytes per second, RxPower 0.512 becomes 0.000512 watts and TxBias 7.2 becomes
// 0.0072 amperes, each divided by 1000. The record has no InterfaceName, and the info sample's
// interface label is empty.
TEST(MetricsBuild, OneFunctionGivesItsSeriesWithFunctionAndElementLabels) {
  std::vector<MetricSample> out;
  metricsAddFunction(out, *func(kFcFunc));
  using L = MetricLabels;
  const struct {
    const char* what;
    Series series;
    L labels;
    std::optional<double> want;
  } cases[] = {
      {"info carries the inventory facts", Series::functionInfo,
       L{{"function", "0123"},
         {"model", "Tarvik FC-3202"},
         {"serial", "TVK23F0123"},
         {"firmware", "4.2.7"},
         {"driver", "tvkfc"},
         {"interface", ""}},
       1},
      {"online port is up", Series::portUp, L{{"function", "0123"}, {"port", "0"}}, 1},
      {"offline port is down", Series::portUp, L{{"function", "0123"}, {"port", "1"}}, 0},
      {"link rate in bytes per second", Series::portLinkRate,
       L{{"function", "0123"}, {"port", "0"}}, 4e9},
      {"no rate where the record has none", Series::portLinkRate,
       L{{"function", "0123"}, {"port", "1"}}, std::nullopt},
      {"phy without cable is down", Series::phyUp, L{{"function", "0123"}, {"phy", "0"}}, 0},
      {"current PCIe width", Series::pcieWidth, L{{"function", "0123"}}, 4},
      {"maximum PCIe width", Series::pcieWidthMax, L{{"function", "0123"}}, 8},
      {"current PCIe generation", Series::pcieGen, L{{"function", "0123"}}, 3},
      {"maximum PCIe generation", Series::pcieGenMax, L{{"function", "0123"}}, 4},
      {"temperature", Series::temperature,
       L{{"function", "0123"}, {"sensor", "0"}, {"name", "Controller"}}, 54},
      {"its warning threshold", Series::temperatureWarn,
       L{{"function", "0123"}, {"sensor", "0"}, {"name", "Controller"}}, 95},
      {"CRC counter", Series::linkErrors, L{{"function", "0123"}, {"phy", "0"}, {"kind", "crc"}},
       3},
      {"invalid words counter", Series::linkErrors,
       L{{"function", "0123"}, {"phy", "0"}, {"kind", "invalid_words"}}, 17},
      {"a counter text that is not a number is left out", Series::linkErrors,
       L{{"function", "0123"}, {"phy", "0"}, {"kind", "loss_of_sync"}}, std::nullopt},
      {"transceiver temperature", Series::transceiverTemp,
       L{{"function", "0123"}, {"connector", "0"}}, 38},
      {"receive power in watts", Series::rxPower,
       L{{"function", "0123"}, {"connector", "0"}, {"lane", "0"}}, 0.000512},
      {"bias in amperes", Series::txBias,
       L{{"function", "0123"}, {"connector", "0"}, {"lane", "0"}}, 0.0072},
  };
  // Counter values arrive as strings: "3" and "17" become numbers, while "x" gives no sample at
  // all rather than 0. An absent row is checked with EXPECT_FALSE; a present one uses ASSERT_TRUE,
  // so *got is never read when it is empty.
  for (const auto& c : cases) {
    auto got = value(out, c.series, c.labels);
    if (!c.want) {
      EXPECT_FALSE(got) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what;
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.what;
    }
  }
}

// The adapter's total beside its parts would make `sum by` count each error twice: the total is
// a series of its own, without kind.
TEST(MetricsBuild, NetworkErrorTotalsApartFromTheirKinds) {
  // Each direction reports a TotalErrors next to its kinds, and the kinds need not add up to it
  // (rx: 2+1 is not 7), so the total is taken as given rather than summed.
  auto f = func(R"({"Url": "/f/0400", "Id": "0400", "Phys": [{"Url": "/f/0400/Phys/0", "Id": "0",
      "NetStats": {
      "RxErrors": {"TotalErrors": "7", "CrcErrors": "2", "FcsErrors": "1"},
      "TxErrors": {"TotalErrors": "3", "FifoErrors": "3"}}}]})");
  std::vector<MetricSample> out;
  metricsAddFunction(out, *f);
  using L = MetricLabels;
  const L phy{{"function", "0400"}, {"phy", "0"}};
  // Appends direction and kind after function and phy, in the order the builder writes them.
  auto with = [&](L more) {
    L l = phy;
    l.insert(l.end(), more.begin(), more.end());
    return l;
  };
  EXPECT_EQ(value(out, Series::netErrorsAll, with({{"direction", "rx"}})), 7);
  EXPECT_EQ(value(out, Series::netErrorsAll, with({{"direction", "tx"}})), 3);
  EXPECT_EQ(value(out, Series::netErrors, with({{"direction", "rx"}, {"kind", "crc"}})), 2);
  EXPECT_EQ(value(out, Series::netErrors, with({{"direction", "tx"}, {"kind", "fifo"}})), 3);
  // No label value anywhere may be "total", so TotalErrors never appears in netErrors as a kind.
  for (const auto& s : out) {
    for (const auto& [k, v] : s.labels) EXPECT_NE(v, "total") << seriesDef(s.series).name;
  }
}

// The interface scan's records give their states as text only.
TEST(MetricsBuild, PortAndPhyStatesFromNumbersOrTexts) {
  // Each port and phy tests one way of reading state: text alone, a number and a text that
  // disagree, an unrecognised text, or for phy 2 only PhyStateNum 0, which gives no sample.
  auto f = func(R"({"Url": "/f/F", "Id": "F", "Ports": [
      {"Url": "/f/F/Ports/0", "Id": "0", "PortState": "Link Up"},
      {"Url": "/f/F/Ports/1", "Id": "1", "PortState": "Link Down"},
      {"Url": "/f/F/Ports/2", "Id": "2", "PortStateNum": 5, "PortState": "Link Down"},
      {"Url": "/f/F/Ports/3", "Id": "3", "PortState": "Unknown"}],
    "Phys": [{"Url": "/f/F/Phys/0", "Id": "0", "PhyState": "Link Up"},
             {"Url": "/f/F/Phys/1", "Id": "1", "PhyState": "Link Down"},
             {"Url": "/f/F/Phys/2", "Id": "2", "PhyStateNum": 0}]})");
  std::vector<MetricSample> out;
  metricsAddFunction(out, *f);
  const struct {
    const char* what;
    Series series;
    const char* elem;
    const char* id;
    std::optional<double> want;
  } cases[] = {
      {"link up text", Series::portUp, "port", "0", 1},
      {"link down text", Series::portUp, "port", "1", 0},
      {"the number wins over the text", Series::portUp, "port", "2", 1},
      {"an unknown state gives no sample", Series::portUp, "port", "3", std::nullopt},
      {"phy link up text", Series::phyUp, "phy", "0", 1},
      {"phy link down text", Series::phyUp, "phy", "1", 0},
      {"phy state not reported", Series::phyUp, "phy", "2", std::nullopt},
  };
  // Each row looks up its series with function=F plus the element's own label, port or phy.
  for (const auto& c : cases)
    EXPECT_EQ(value(out, c.series, {{"function", "F"}, {c.elem, c.id}}), c.want) << c.what;
}

// Every family of the table can be written, and a name that ends with a unit says so in the
// unit column (OpenMetrics writes it as UNIT).
TEST(MetricsSeries, TableNamesAreValidAndCarryTheirUnits) {
  // The known unit suffixes. A name's unit column must equal the longest of these that the name
  // ends with after an underscore, or be empty when none matches.
  const std::string_view units[] = {"seconds",          "bytes", "celsius", "watts", "amperes",
                                    "bytes_per_second", "lanes", "ratio",   "volts", "meters"};
  // One writer serves the whole table, so family() would also throw on a repeated name; the set
  // check below names the duplicate directly.
  ExpoWriter w(ExpoFormat::openMetrics);
  std::set<std::string_view> names;
  for (const auto& def : kMetricSeries) {
    EXPECT_NO_THROW(w.family(def)) << def.name;
    EXPECT_TRUE(def.name.starts_with("orvanes_")) << def.name;
    EXPECT_TRUE(names.insert(def.name).second) << def.name;
    std::string_view want;
    for (auto u : units)
      if (def.name.ends_with("_" + std::string(u)) && u.size() > want.size()) want = u;
    // Info series are skipped, because family() refuses any unit on an info metric whatever its
    // name ends with.
    if (def.type != MetricType::info) {
      EXPECT_EQ(def.unit, want) << def.name;
    }
  }
}

// metricsParseRate returns bits per second, not bytes: "10000Mb/s" gives 10000e6 = 10e9 and "1
// Tb/s" gives 1e12. Spaces, decimals and the Gbps and Gbit/s spellings are accepted. A GT/s text,
// a generation name, empty or unknown text and a negative value give no value.
TEST(MetricsBuild, LinkRateTexts) {
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"32 Gb/s", 32e9}, {"100 Gb/s", 100e9}, {"10000Mb/s", 10e9}, {"6.0 Gbps", 6e9},
      {"1 Tb/s", 1e12},  {"8.0 GT/s", {}},    {"Gen4", {}},        {"", {}},
      {"Unknown", {}},   {"-1 Gb/s", {}},     {"25 Gbit/s", 25e9},
  };
  for (const auto& c : cases) EXPECT_EQ(metricsParseRate(c.text), c.want) << c.text;
}

TEST(MetricsBuild, PathSetsCountedByEveryStateWithTheirIssues) {
  // Builds a path set under director 0 with only an id, a URL and a status.
  auto ps = [](const char* id, JsonMpPsStatus st) {
    auto p =
        std::make_shared<JsonMpPathSet>(id, std::string(kSys) + "/MpDirectors/0/PathSets/" + id);
    p->psStatus = st;
    return p;
  };
  auto degraded = ps("1", JsonMpPsStatus::degraded);
  // Only the degraded set carries a diagnostic issue, so the mpDiagIssues count under key
  // mpPsStatus is 1.
  degraded->diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::mpPsStatus, "degraded"));
  std::vector<MetricSample> out;
  // The director id is passed separately and becomes the director label on every sample.
  metricsAddPathSets(out, "0", {ps("0", JsonMpPsStatus::online), degraded});
  EXPECT_EQ(value(out, Series::pathSets, {{"director", "0"}, {"state", "online"}}), 1);
  EXPECT_EQ(value(out, Series::pathSets, {{"director", "0"}, {"state", "degraded"}}), 1);
  // States without path sets are there with 0, so an alert can compare them.
  EXPECT_EQ(value(out, Series::pathSets, {{"director", "0"}, {"state", "offline"}}), 0);
  EXPECT_EQ(value(out, Series::mpDiagIssues, {{"director", "0"}, {"key", "mpPsStatus"}}), 1);
}

// A fake library: the list names three functions; B is refused, C throws (library gone).
struct FakeLibrary {
  // Counts getFunc calls, so a test can tell whether the pass tried each listed function.
  int getCalls = 0;
  // When set, listFuncs throws, standing for a library that cannot be loaded.
  bool listThrows = false;
  // The callbacks capture this, so the FakeLibrary must outlive the returned MetricsFetch and
  // every pass run with it.
  MetricsFetch fetch() {
    MetricsFetch f;
    f.listFuncs = [this]() -> JsonDataPtr {
      if (listThrows) throw std::runtime_error("Cannot load the native adapter library");
      auto coll = std::make_shared<JsonPcieFuncCollection>(std::string(kSys) + "/PcieFunctions");
      // The list holds bare records only, so each function needs its own getFunc call.
      for (const char* id : {"A", "B", "C"}) coll->addMember(bareFunc(id));
      return coll;
    };
    f.getFunc = [this](const JsonPcieFunc& listed) -> JsonDataPtr {
      ++getCalls;
      // B answers with a status object instead of a function, and C throws. Both count as function
      // errors, and the pass goes on to the others.
      if (listed.id == "B") return restStsCreate("Adapter B not found.");
      if (listed.id == "C") throw std::runtime_error("library crashed");
      auto full = func(kFcFunc);
      // A reuses the full Fibre Channel record under its own id, so its samples carry
      // function="A".
      full->id = listed.id;
      return full;
    };
    f.listDirectors = [] {
      auto coll = std::make_shared<JsonMpDirectorCollection>(std::string(kSys) + "/MpDirectors");
      // The director is listed by its URL alone; listPathSets checks that the pass hands it that
      // URL and the id "7" taken from it.
      coll->addUrl(std::make_shared<JsonRsrc>(std::string(kSys) + "/MpDirectors/7"));
      return coll;
    };
    f.listPathSets = [](const std::string& path, const std::string& id) -> JsonDataPtr {
      EXPECT_EQ(path, std::string(kSys) + "/MpDirectors/7");
      EXPECT_EQ(id, "7");
      auto coll = std::make_shared<JsonMpPathSetCollection>(path + "/PathSets");
      auto ps = std::make_shared<JsonMpPathSet>("0", path + "/PathSets/0");
      // An offline path set, which gives a pathSets sample for offline and raises an mpPsStatus
      // issue.
      ps->psStatus = JsonMpPsStatus::offline;
      coll->addMember(ps);
      return coll;
    };
    return f;
  }
};

TEST(MetricsCollect, AFunctionTheLibraryFailsOnIsLeftOutAndCounted) {
  FakeLibrary lib;
  // Traced: three functions are listed and read, and B and C fail, so functionErrors is 2 with one
  // error text each. The functions series reports all 3 listed, not the 1 that succeeded.
  auto snap = metricsCollect(lib.fetch());
  EXPECT_EQ(lib.getCalls, 3);
  EXPECT_EQ(snap.functionsListed, 3);
  EXPECT_EQ(snap.functionErrors, 2);
  EXPECT_EQ(snap.errors.size(), 2u);
  EXPECT_TRUE(anyWithFunction(snap.samples, "A"));
  EXPECT_FALSE(anyWithFunction(snap.samples, "B"));
  EXPECT_FALSE(anyWithFunction(snap.samples, "C"));
  EXPECT_EQ(value(snap.samples, Series::functions, {}), 3);
  // The pass raises the diagnostic issues the API shows: the narrow and slow PCIe link.
  EXPECT_EQ(value(snap.samples, Series::diagIssues, {{"function", "A"}, {"key", "pciWidth"}}), 1);
  // Both issues follow from kFcFunc: width 4 is below its maximum of 8, and generation 3 is below
  // its maximum of 4.
  EXPECT_EQ(value(snap.samples, Series::diagIssues, {{"function", "A"}, {"key", "pciSpeed"}}), 1);
  // The director's path set, read from its link; offline raises its issue.
  EXPECT_EQ(value(snap.samples, Series::pathSets, {{"director", "7"}, {"state", "offline"}}), 1);
  EXPECT_EQ(value(snap.samples, Series::mpDiagIssues, {{"director", "7"}, {"key", "mpPsStatus"}}),
            1);
}

TEST(MetricsCollect, AFailedListStillGivesTheMultipathSeries) {
  FakeLibrary lib;
  // With the list failing, no function is read and listErrors counts 1, yet directors come through
  // their own callback and their samples still appear.
  lib.listThrows = true;
  auto snap = metricsCollect(lib.fetch());
  EXPECT_EQ(snap.listErrors, 1);
  EXPECT_EQ(lib.getCalls, 0);
  EXPECT_EQ(value(snap.samples, Series::pathSets, {{"director", "7"}, {"state", "offline"}}), 1);
}

// The interface scan's functions as a pass sees them: counted with the native ones, a function
// the native list already has is not repeated, one that cannot be read is counted as a failure.
TEST(MetricsCollect, InterfaceScanFunctionsJoinThePass) {
  FakeLibrary lib;
  MetricsFetch fetch = lib.fetch();
  // The scan returns three entries. One is a new function with an interface name, one has id A,
  // which the native list already has, and the third is a bare JsonData carrying only a status,
  // which is how a scan failure reaches the pass.
  fetch.scanFuncs = [] {
    auto scanned = func(R"({"Url": "/x/PcieFunctions/0c42a1000001", "Id": "0c42a1000001",
        "InterfaceName": "ens1f0", "Ports": [{"Url": "/x/PcieFunctions/0c42a1000001/Ports/0",
        "Id": "0", "PortState": "Link Up", "LinkRate": "100 Gb/s"}]})");
    auto again = func(R"({"Url": "/x/PcieFunctions/A", "Id": "A", "ModelName": "found again"})");
    auto failed = std::make_shared<JsonData>();
    failed->addSts("/x/PcieFunctions/000af7000002 could not be read: ethtool failed");
    return std::vector<JsonDataPtr>{scanned, again, failed};
  };
  auto snap = metricsCollect(fetch);
  EXPECT_EQ(snap.functionsListed, 5);  // A, B, C natively, two more by the scan
  EXPECT_EQ(snap.functionErrors, 3);   // B and C natively, one of the scan
  EXPECT_EQ(value(snap.samples, Series::functions, {}), 5);
  // The scanned port's "100 Gb/s" becomes 100e9/8 = 12.5e9 bytes per second.
  EXPECT_EQ(value(snap.samples, Series::portUp, {{"function", "0c42a1000001"}, {"port", "0"}}), 1);
  EXPECT_EQ(
      value(snap.samples, Series::portLinkRate, {{"function", "0c42a1000001"}, {"port", "0"}}),
      12.5e9);
  // Counts info samples whose first label, function, is A; a second one would mean the scan's copy
  // was written as well.
  int infoOfA = 0;
  for (const auto& s : snap.samples)
    if (s.series == Series::functionInfo && s.labels[0].second == "A") ++infoOfA;
  EXPECT_EQ(infoOfA, 1);
  // The scan's failure text comes after the native errors, so it is the last entry.
  EXPECT_NE(snap.errors.back().find("ethtool failed"), std::string::npos);
}

// The real Linux backend over a fixture host: a Mellanox adapter found only by the interface
// scan gets its port, link, PCIe, temperature and counter series, and the whole answer passes
// the writer's checks.
class MetricsOsScan : public ::testing::Test {
 protected:
  // Points the host layer at the fixture tree and its tmp directory. It then puts the tree's bin
  // directory first on PATH and sets it as the executable directory, so the tool answers the tree
  // defines are found first.
  void SetUp() override {
    HostEnv env = saved;
    env.hostRoot = tree.root.string();
    env.tmpDir = (tree.dir / "tmp").string();
    std::filesystem::create_directories(env.tmpDir);
    setHostEnv(env);
    if (const char* p = getenv("PATH")) oldPath = p;
    setenv("PATH", (tree.bin.string() + ":" + oldPath).c_str(), 1);
    setExeDirOverride(tree.bin.string());

    // PCI identity and address for the adapter; its current width of 8 against a maximum of 16 is
    // what raises the pciWidth issue checked below.
    test::HostTree::Pci mlx{0x15b3, 0x1017, 0x1f3a, 0x0202, "0000:3b:00.0"};
    mlx.currentLinkWidth = 8;
    mlx.maxLinkWidth = 16;
    // The speed text 100000 is expected below as 12.5e9 bytes per second, that is 100000 Mb/s
    // divided by 8. The counters map as rx_errors 5 to the rx total, rx_crc_errors 2 to the crc
    // kind and rx_dropped 4 to a drop.
    tree.addIface(
        {"ens1f0",
         "0c:42:a1:00:00:01",
         "up",
         "100000",
         mlx,
         {{"rx_errors", "5"}, {"rx_crc_errors", "2"}, {"tx_errors", "0"}, {"rx_dropped", "4"}}});
    // ethtool answers tie the interface to its driver, its PCI address and the MAC the function id
    // is built from.
    tree.ethtoolBasics("ens1f0", "mlx5_core", "0000:3b:00.0", "0c:42:a1:00:00:01");
    // Answers the temperature tool when it is asked with -d and the adapter's PCI address.
    tree.answer("mget_temp", {"-d", "0000:3b:00.0"}, "61\n");
    // An adapter that is not in the supported table, and the loopback: neither is listed.
    tree.addIface({"eno1",
                   "00:1b:21:00:00:03",
                   "up",
                   "1000",
                   test::HostTree::Pci{0x8086, 0x1533, 0x8086, 0, "0000:00:1f.6"},
                   {}});
    tree.ethtoolBasics("eno1", "igb", "0000:00:1f.6", "00:1b:21:00:00:03");
    tree.addIface({"lo", "00:00:00:00:00:00", "unknown", "", std::nullopt, {}});
  }
  // Restores PATH, clears the executable directory override and reinstalls the host settings saved
  // before SetUp, so later tests see the real host again.
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    setExeDirOverride("");
    setHostEnv(saved);
  }

  // A source that finds functions only through the OS interface scan and builds them with the
  // Linux NIC factory.
  MetricsSource source() {
    MetricsSource src;
    src.sysPath = "/api/v1/Systems/h1";
    src.discMethod = kPcieDiscOsNics;
    src.nicFactory = lnxPcieNicFactory;
    return src;
  }

  // Initialised when the fixture is constructed, before SetUp changes the host settings, so it
  // holds the values TearDown restores.
  const HostEnv saved = hostEnv();
  std::string oldPath;
  test::HostTree tree;
};

TEST_F(MetricsOsScan, ScannedAdapterHasPortLinkAndCounterSeries) {
  auto fetch = metricsNativeFetch(source());
  ASSERT_TRUE(fetch.scanFuncs);
  EXPECT_FALSE(fetch.listFuncs) << "no native functions without the native method bit";
  fetch.listDirectors = nullptr;  // no library here
  // Only the scan runs, so exactly one function must be listed and read; if not, the error texts
  // are printed.
  auto snap = metricsCollect(fetch);
  EXPECT_EQ(snap.functionsListed, 1) << testing::PrintToString(snap.errors);
  EXPECT_EQ(snap.functionErrors, 0) << testing::PrintToString(snap.errors);
  // The scanned function's id is the MAC 0c:42:a1:00:00:01 with its colons removed.
  const std::string id = "0c42a1000001";
  using L = MetricLabels;
  const struct {
    const char* what;
    Series series;
    L labels;
    double want;
  } cases[] = {
      {"port up", Series::portUp, L{{"function", id}, {"port", "0"}}, 1},
      {"port link rate", Series::portLinkRate, L{{"function", id}, {"port", "0"}}, 12.5e9},
      {"phy up", Series::phyUp, L{{"function", id}, {"phy", "0"}}, 1},
      {"phy link rate", Series::phyLinkRate, L{{"function", id}, {"phy", "0"}}, 12.5e9},
      {"PCIe width", Series::pcieWidth, L{{"function", id}}, 8},
      {"PCIe maximum width", Series::pcieWidthMax, L{{"function", id}}, 16},
      {"receive errors of one kind", Series::netErrors,
       L{{"function", id}, {"phy", "0"}, {"direction", "rx"}, {"kind", "crc"}}, 2},
      {"all receive errors", Series::netErrorsAll,
       L{{"function", id}, {"phy", "0"}, {"direction", "rx"}}, 5},
      {"dropped packets", Series::netDrops,
       L{{"function", id}, {"phy", "0"}, {"direction", "rx"}, {"kind", "dropped"}}, 4},
      {"the narrow link raises its issue", Series::diagIssues,
       L{{"function", id}, {"key", "pciWidth"}}, 1},
  };
  // Every row must be present, so a missing sample stops the row before its value is compared.
  for (const auto& c : cases) {
    auto got = value(snap.samples, c.series, c.labels);
    ASSERT_TRUE(got) << c.what;
    EXPECT_DOUBLE_EQ(*got, c.want) << c.what;
  }
  // The info sample must start with the function label and end with the interface name.
  bool info = false;
  for (const auto& s : snap.samples)
    if (s.series == Series::functionInfo) {
      info = true;
      EXPECT_EQ(s.labels[0], (std::pair<std::string, std::string>{"function", id}));
      EXPECT_EQ(s.labels.back(), (std::pair<std::string, std::string>{"interface", "ens1f0"}));
    }
  EXPECT_TRUE(info);
  // The id is eno1's MAC without colons; no sample may carry it.
  EXPECT_FALSE(anyWithFunction(snap.samples, "001b21000003")) << "unsupported adapter listed";

  // Renders the snapshot in both formats. An empty problems list means every sample passed the
  // writer's checks, and the port line proves the name prefix and label order in the output.
  for (ExpoFormat format : {ExpoFormat::prometheus, ExpoFormat::openMetrics}) {
    std::vector<std::string> problems;
    const std::string text =
        metricsRender(format, snap, MetricsPassTotals{1, 0, 0, 0}, SelfMetricsSnapshot{},
                      SelfProcessFacts{}, "1.0", &problems);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    EXPECT_NE(text.find("orvanes_port_up{function=\"" + id + "\",port=\"0\"} 1\n"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace orv
