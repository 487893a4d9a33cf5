// One adapter read through the native bridge (pelkAdapGetInfo: load, resolve, call, copy and free
// the text, unload, decode into JsonPcieFunc) against the bare sequence on the same library
// function: dlopen, dlsym, call, PelkStrFree, dlclose. Both load and unload the library on every
// iteration, as the service does for every operation.
//
// Environment (set before the run; defaults in brackets):
//   PELK_SIM_INVENTORY      inventory the stand-in library answers from [sample beside libpelk.so]
//   NATIVE_BENCH_LIB        library [<stage dir>/libpelk.so]
//   NATIVE_BENCH_ADAPTER    adapter id to read [0123, the first adapter of the sample]
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "native/pelk_abi.h"
#include "native/pelk_ops.h"
#include "records/pcie_records.h"

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

const std::string& libPath() {
  static const std::string p = envOr("NATIVE_BENCH_LIB", std::string(ORVANES_STAGE_DIR) + "/libpelk.so");
  return p;
}
const std::string& adapterId() {
  static const std::string id = envOr("NATIVE_BENCH_ADAPTER", "0123");
  return id;
}
const std::string& funcPath() {
  static const std::string p = "/api/v1/Systems/bench/PcieFunctions/" + adapterId();
  return p;
}

// The bare sequence; returns the answer's length so the work cannot be dropped. With `parse`, the
// text is also parsed (the JSON reader the bridge uses) before it is freed.
size_t bareGetInfo(bool parse = false) {
  void* h = dlopen(libPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  auto getInfo = reinterpret_cast<orv::PelkAdapFn>(dlsym(h, "PelkAdapGetInfo"));
  auto strFree = reinterpret_cast<orv::PelkStrFreeFn>(dlsym(h, "PelkStrFree"));
  if (!getInfo || !strFree) throw std::runtime_error("PelkAdapGetInfo or PelkStrFree missing");
  std::string path = funcPath();
  std::string id = adapterId();
  orv::PelkAdapIn in{};
  in.flags = 1;
  in.portNum = -1;
  in.rsrcPath = path.data();
  in.adapId = id.data();
  orv::PelkJsonOut out = getInfo(in);
  if (out.result != 0) throw std::runtime_error("PelkAdapGetInfo failed: " + std::to_string(out.result));
  size_t len = out.json ? std::char_traits<char>::length(out.json) : 0;
  if (parse && out.json) len += orv::Json::parse(std::string_view(out.json, len)).size();
  strFree(out.json);
  dlclose(h);
  return len;
}

void BM_BareDlopenCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bareGetInfo());
}
BENCHMARK(BM_BareDlopenCall)->Unit(benchmark::kMicrosecond);

// Where the bridge's extra time goes: the same bare sequence plus parsing the answer.
void BM_BareDlopenCallParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bareGetInfo(true));
}
BENCHMARK(BM_BareDlopenCallParse)->Unit(benchmark::kMicrosecond);

void BM_BridgePelkAdapGetInfo(benchmark::State& state) {
  const orv::PelkPaths paths{libPath(), ""};
  for (auto _ : state) {
    auto r = orv::pelkAdapGetInfo(funcPath(), 1, adapterId(), paths);
    if (!orv::asPelkRecord<orv::JsonPcieFunc>(r)) {
      state.SkipWithError("pelkAdapGetInfo did not answer a function record");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BridgePelkAdapGetInfo)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("library", libPath());
  benchmark::AddCustomContext("inventory", envOr("PELK_SIM_INVENTORY", "(sample beside the library)"));
  benchmark::AddCustomContext("adapter", adapterId());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
