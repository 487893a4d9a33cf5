/*
 * Reads CPU facts from the host for the system record. The governor comes from the first cpuN
 * directory that has a readable scaling_governor file. The CPU type and hyper-threading come from
 * lscpu's columns, and a missing column gives no type or false. lnxGetSystemInfo fills the record
 * from both sources.
 */
#include "system/system_info.h"

#include <filesystem>
#include <system_error>

#include "host/host_env.h"
#include "host/parse.h"
#include "host/shell.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// "cpu" followed by at least one digit, then anything (the pattern cpu[0-9]*).
bool isCpuDirName(const std::string& name) {
  // Example: "cpu0" and "cpu12" match, while "cpufreq", "cpuidle" and "cpu" do not.
  return name.size() > 3 && name.compare(0, 3, "cpu") == 0 && name[3] >= '0' && name[3] <= '9';
}

}  // namespace

std::optional<std::string> lnxGetCpuGovernor() {
  const fs::path cpuDir = hostPath("/sys/devices/system/cpu");
  std::error_code ec;
  fs::directory_iterator it(cpuDir, ec);
  if (ec) return std::nullopt;
  // The first matching directory in iteration order whose file cats successfully wins. An
  // iteration error gives nullopt.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    if (!isCpuDirName(name)) continue;
    const fs::path file = it->path() / "cpufreq" / "scaling_governor";
    std::error_code fec;
    if (!fs::exists(file, fec)) continue;
    auto r = shellExec("cat", {file.string()});
    if (r.exitCode == 0) return r.output;
  }
  return std::nullopt;
}

std::optional<std::string> cpuTypeFromLscpu(const std::string& lscpuOutput) {
  const auto cols = mapFromColumns(lscpuOutput);
  auto model = cols.find("Model name");
  auto count = cols.find("CPU(s)");
  if (model == cols.end() || count == cols.end()) return std::nullopt;
  // Example: "Model name" X and "CPU(s)" 8 give "X (x8)".
  return model->second + " (x" + count->second + ")";
}

bool hyperThreadingFromLscpu(const std::string& lscpuOutput) {
  const auto cols = mapFromColumns(lscpuOutput);
  auto it = cols.find("Thread(s) per core");
  if (it == cols.end()) return false;
  auto n = intTryParseDec(it->second);
  // An unparseable count counts as no hyper-threading. Only more than one thread per core gives
  // true.
  return n && *n > 1;
}

void lnxGetSystemInfo(JsonCmptrSystem& record) {
  if (auto governor = lnxGetCpuGovernor()) record.performanceMode = (*governor == "performance");
  auto lscpu = shellExec("lscpu", {});
  // A run that cannot start gives no output: no CpuType, HyperThreading false.
  record.cpuType = cpuTypeFromLscpu(lscpu.output);
  record.hyperThreading = hyperThreadingFromLscpu(lscpu.output);
}

}  // namespace orv
