// The record layer against plain nlohmann::ordered_json on the same text: a collection of 64 full
// PCIe function records, each with parameters, ports, phys with network statistics, and
// connectors. The record path parses, decodes, writes and dumps; the plain path parses and dumps.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "records/pcie_records.h"

namespace orv {
namespace {

constexpr int kFunctions = 64;

Json loadFixture(const std::string& rel) {
  std::ifstream in(std::string(ORVANES_FIXTURES_DIR) + "/records/" + rel);
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    std::fprintf(stderr, "records_bench: cannot read fixture %s\n", rel.c_str());
    std::exit(1);
  }
  return j;
}

// The collection as the record layer writes it, so that both paths handle the same document.
const std::string& collectionText() {
  static const std::string text = [] {
    Json func = loadFixture("pcie/function.json");
    Json param = loadFixture("settings/param.json");
    Json port = loadFixture("pcie/port.json");
    Json phy = loadFixture("pcie/phy.json");
    Json conn = loadFixture("pcie/connector.json");
    phy["NetStats"] = loadFixture("netstat/phy_netstats.json");
    port["Parameters"] = Json::array({param, param, param, param});

    Json members = Json::array();
    for (int f = 0; f < kFunctions; ++f) {
      Json m = func;
      std::string id = std::to_string(f);
      std::string url = "/api/v1/Systems/srv7/PcieFunctions/" + id;
      m["Id"] = id;
      m["Url"] = url;
      m["Parameters"] = Json::array();
      for (int i = 0; i < 8; ++i) m["Parameters"].push_back(param);
      m["Ports"] = Json::array();
      m["Phys"] = Json::array();
      m["Connectors"] = Json::array();
      for (int i = 0; i < 2; ++i) {
        std::string n = std::to_string(i);
        for (auto [key, rec, node] : {std::tuple{"Ports", &port, "/Ports/"}, std::tuple{"Phys", &phy, "/Phys/"},
                                      std::tuple{"Connectors", &conn, "/Connectors/"}}) {
          Json e = *rec;
          e["Id"] = n;
          e["Url"] = url + node + n;
          m[key].push_back(std::move(e));
        }
      }
      members.push_back(std::move(m));
    }
    Json doc = {{"Url", "/api/v1/Systems/srv7/PcieFunctions"}, {"Members", std::move(members)}};
    auto coll = JsonPcieFuncCollection::fromJson(doc);
    return coll->toJson().dump(1);
  }();
  return text;
}

void BM_RecordsDecodeWrite(benchmark::State& state) {
  const std::string& text = collectionText();
  for (auto _ : state) {
    Json in = Json::parse(text);
    auto coll = JsonPcieFuncCollection::fromJson(in);
    std::string out = coll->toJson().dump(1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_PlainParseDump(benchmark::State& state) {
  const std::string& text = collectionText();
  for (auto _ : state) {
    Json in = Json::parse(text);
    std::string out = in.dump(1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The two steps of the record path on their own.
void BM_RecordsDecodeOnly(benchmark::State& state) {
  Json in = Json::parse(collectionText());
  for (auto _ : state) {
    auto coll = JsonPcieFuncCollection::fromJson(in);
    benchmark::DoNotOptimize(coll.get());
  }
}

void BM_RecordsWriteOnly(benchmark::State& state) {
  auto coll = JsonPcieFuncCollection::fromJson(Json::parse(collectionText()));
  for (auto _ : state) {
    Json out = coll->toJson();
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_PlainParseDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsDecodeWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsWriteOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
  // The record path must reproduce the text it read; a benchmark of a lossy path means nothing.
  const std::string& text = orv::collectionText();
  auto again = orv::JsonPcieFuncCollection::fromJson(orv::Json::parse(text))->toJson().dump(1);
  if (again != text) {
    std::fprintf(stderr, "records_bench: record round trip differs from its input\n");
    return 1;
  }
  std::fprintf(stderr, "records_bench: collection of %d functions, %zu bytes\n", orv::kFunctions, text.size());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
