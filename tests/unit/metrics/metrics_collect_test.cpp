#include "metrics/metrics_collect.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "rest/rest_response.h"

namespace orv {
namespace {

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

std::shared_ptr<JsonPcieFunc> func(const char* json) {
  return JsonPcieFunc::fromJson(Json::parse(json));
}

std::shared_ptr<JsonPcieFunc> bareFunc(const std::string& id) {
  return std::make_shared<JsonPcieFunc>(id, std::string(kSys) + "/PcieFunctions/" + id);
}

// The value of the one sample of `series` with exactly these labels; absent when none.
std::optional<double> value(const std::vector<MetricSample>& samples, Series series,
                            const MetricLabels& labels) {
  std::optional<double> found;
  for (const auto& s : samples) {
    if (s.series != series || s.labels != labels) continue;
    EXPECT_FALSE(found) << "two samples of " << seriesDef(series).name;
    found = s.value;
  }
  return found;
}

bool anyWithFunction(const std::vector<MetricSample>& samples, const std::string& id) {
  for (const auto& s : samples)
    for (const auto& [k, v] : s.labels)
      if (k == "function" && v == id) return true;
  return false;
}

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
       L{{"function", "0123"}, {"model", "Tarvik FC-3202"}, {"serial", "TVK23F0123"},
         {"firmware", "4.2.7"}, {"driver", "tvkfc"}, {"interface", ""}},
       1},
      {"online port is up", Series::portUp, L{{"function", "0123"}, {"port", "0"}}, 1},
      {"offline port is down", Series::portUp, L{{"function", "0123"}, {"port", "1"}}, 0},
      {"link rate in bytes per second", Series::portLinkRate, L{{"function", "0123"}, {"port", "0"}},
       4e9},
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
      {"CRC counter", Series::linkErrors, L{{"function", "0123"}, {"phy", "0"}, {"kind", "crc"}}, 3},
      {"invalid words counter", Series::linkErrors,
       L{{"function", "0123"}, {"phy", "0"}, {"kind", "invalid_words"}}, 17},
      {"a counter text that is not a number is left out", Series::linkErrors,
       L{{"function", "0123"}, {"phy", "0"}, {"kind", "loss_of_sync"}}, std::nullopt},
      {"transceiver temperature", Series::transceiverTemp,
       L{{"function", "0123"}, {"connector", "0"}}, 38},
      {"receive power in watts", Series::rxPower,
       L{{"function", "0123"}, {"connector", "0"}, {"lane", "0"}}, 0.000512},
      {"bias in amperes", Series::txBias, L{{"function", "0123"}, {"connector", "0"}, {"lane", "0"}},
       0.0072},
  };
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

TEST(MetricsBuild, LinkRateTexts) {
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"32 Gb/s", 32e9},   {"100 Gb/s", 100e9}, {"10000Mb/s", 10e9}, {"6.0 Gbps", 6e9},
      {"1 Tb/s", 1e12},    {"8.0 GT/s", {}},    {"Gen4", {}},        {"", {}},
      {"Unknown", {}},     {"-1 Gb/s", {}},     {"25 Gbit/s", 25e9},
  };
  for (const auto& c : cases) EXPECT_EQ(metricsParseRate(c.text), c.want) << c.text;
}

TEST(MetricsBuild, PathSetsCountedByEveryStateWithTheirIssues) {
  auto ps = [](const char* id, JsonMpPsStatus st) {
    auto p = std::make_shared<JsonMpPathSet>(id, std::string(kSys) + "/MpDirectors/0/PathSets/" + id);
    p->psStatus = st;
    return p;
  };
  auto degraded = ps("1", JsonMpPsStatus::degraded);
  degraded->diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::mpPsStatus, "degraded"));
  std::vector<MetricSample> out;
  metricsAddPathSets(out, "0", {ps("0", JsonMpPsStatus::online), degraded});
  EXPECT_EQ(value(out, Series::pathSets, {{"director", "0"}, {"state", "online"}}), 1);
  EXPECT_EQ(value(out, Series::pathSets, {{"director", "0"}, {"state", "degraded"}}), 1);
  // States without path sets are there with 0, so an alert can compare them.
  EXPECT_EQ(value(out, Series::pathSets, {{"director", "0"}, {"state", "offline"}}), 0);
  EXPECT_EQ(value(out, Series::diagIssues, {{"director", "0"}, {"key", "mpPsStatus"}}), 1);
}

// A fake library: the list names three functions; B is refused, C throws (library gone).
struct FakeLibrary {
  int getCalls = 0;
  bool listThrows = false;
  MetricsFetch fetch() {
    MetricsFetch f;
    f.listFuncs = [this]() -> JsonDataPtr {
      if (listThrows) throw std::runtime_error("Cannot load the native adapter library");
      auto coll = std::make_shared<JsonPcieFuncCollection>(std::string(kSys) + "/PcieFunctions");
      for (const char* id : {"A", "B", "C"}) coll->addMember(bareFunc(id));
      return coll;
    };
    f.getFunc = [this](const JsonPcieFunc& listed) -> JsonDataPtr {
      ++getCalls;
      if (listed.id == "B") return restStsCreate("Adapter B not found.");
      if (listed.id == "C") throw std::runtime_error("library crashed");
      auto full = func(kFcFunc);
      full->id = listed.id;
      return full;
    };
    f.listDirectors = [] {
      auto coll = std::make_shared<JsonMpDirectorCollection>(std::string(kSys) + "/MpDirectors");
      coll->addUrl(std::make_shared<JsonRsrc>(std::string(kSys) + "/MpDirectors/7"));
      return coll;
    };
    f.listPathSets = [](const std::string& path, const std::string& id) -> JsonDataPtr {
      EXPECT_EQ(path, std::string(kSys) + "/MpDirectors/7");
      EXPECT_EQ(id, "7");
      auto coll = std::make_shared<JsonMpPathSetCollection>(path + "/PathSets");
      auto ps = std::make_shared<JsonMpPathSet>("0", path + "/PathSets/0");
      ps->psStatus = JsonMpPsStatus::offline;
      coll->addMember(ps);
      return coll;
    };
    return f;
  }
};

TEST(MetricsCollect, AFunctionTheLibraryFailsOnIsLeftOutAndCounted) {
  FakeLibrary lib;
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
  EXPECT_EQ(value(snap.samples, Series::diagIssues, {{"function", "A"}, {"key", "pciSpeed"}}), 1);
  // The director's path set, read from its link; offline raises its issue.
  EXPECT_EQ(value(snap.samples, Series::pathSets, {{"director", "7"}, {"state", "offline"}}), 1);
  EXPECT_EQ(value(snap.samples, Series::diagIssues, {{"director", "7"}, {"key", "mpPsStatus"}}), 1);
}

TEST(MetricsCollect, AFailedListStillGivesTheMultipathSeries) {
  FakeLibrary lib;
  lib.listThrows = true;
  auto snap = metricsCollect(lib.fetch());
  EXPECT_EQ(snap.listErrors, 1);
  EXPECT_EQ(lib.getCalls, 0);
  EXPECT_EQ(value(snap.samples, Series::pathSets, {{"director", "7"}, {"state", "offline"}}), 1);
}

}  // namespace
}  // namespace orv
