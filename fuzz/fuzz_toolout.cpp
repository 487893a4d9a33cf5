// The readers of what the adapter tools print: ethtool, ifconfig and lspci texts, the vendor
// tools (mlxvpd, mget_temp, mlxlink JSON, bnxtnvm), the Windows PowerShell adapter query (JSON)
// and the macOS system profiler (JSON). The first byte picks the reader, the rest is the tool's
// output. A reader must leave what does not parse absent, never crash; the records it fills must
// encode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/parse.h"
#include "pcie/lnx_ethtool.h"
#include "pcie/mac_profiler.h"
#include "pcie/vendor_tools.h"
#include "pcie/win_ps_query.h"

namespace {

using namespace orv;

// ethtool -i/-k/-a/-x/-m: "name: value" lines, then every reader of such a map.
void ethtoolMaps(std::string_view out) {
  const ToolMap m = mapFromColumns(out);
  (void)lnxEthFeatBool(m, "generic-receive-offload");
  (void)lnxFlowControl(m);
  (void)lnxRssHashFunc(m);
  JsonPcieConn conn;
  lnxApplyModuleInfo(conn, m);
  (void)conn.toJson();
  if (auto bus = toolMapGet(m, "bus-info")) (void)lnxParseBusInfo(*bus);
  if (auto mac = toolMapGet(m, "Permanent address")) (void)lnxIsMacAddr(*mac);
}

// Single values and whole texts: bus-info, MAC, sysfs link speed, lspci, ifconfig.
void ethtoolTexts(std::string_view out) {
  (void)lnxParseBusInfo(out);
  (void)lnxIsMacAddr(out);
  const std::optional<std::string> speed{std::string(out)};
  (void)lnxPcieGen(speed);
  (void)lnxPcieRate(speed);
  (void)lnxInterruptMode(out);
  (void)lnxParseIfconfig(out);
}

// ethtool -S of either vendor; the PCI function of the Broadcom reader comes from the text's
// length so that both of its paths are taken.
void ethtoolStats(std::string_view out) {
  auto mlx = lnxNewNetStats();
  lnxFillNetStatsMlx(*mlx, out);
  (void)mlx->toJson();
  auto brcm = lnxNewNetStats();
  lnxFillNetStatsBrcm(*brcm, out,
                      out.size() % 2 ? std::optional<int64_t>(out.size() % 4) : std::nullopt);
  (void)brcm->toJson();
}

void mellanoxTexts(std::string_view out) {
  (void)mlxGetSerialNum(out);
  (void)mlxGetTempSensor(out);
  (void)mlxSpeedText(out);
  (void)vendorIsPciAddr(out);
}

void mlxlinkJson(std::string_view out) {
  JsonPcieConn conn;
  mlxGetConnInfo(conn, out);
  (void)conn.toJson();
}

// bnxtnvm: its option answers and device texts, also through the function reader with a runner
// that answers every command with the input.
void bnxtnvm(std::string_view out) {
  (void)bnxtnvmParseBool(out, "support_rdma");
  JsonPcieFunc direct;
  brcmApplyDeviceInfo(direct, out);
  brcmApplyTemperature(direct, out);
  JsonPcieFunc func("1", "/api/v1/Systems/h/PCIeFuncs/1");
  BnxtnvmRun run = [&](const std::vector<std::string>&) {
    return BnxtnvmResult{0, std::string(out), "bnxtnvm"};
  };
  brcmGetNicInfo(func, run, BrcmRoce{bnxtnvmParseBool(out, "support_rdma"), true});
  (void)func.toJson();
}

void powerShellJson(std::string_view out) {
  (void)winPsParseAdapters(out);
}

void profilerJson(std::string_view out) {
  (void)macProfilerParse(out);
}

using Reader = void (*)(std::string_view);

constexpr Reader kReaders[] = {ethtoolMaps, ethtoolTexts, ethtoolStats,   mellanoxTexts,
                               mlxlinkJson, bnxtnvm,      powerShellJson, profilerJson};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Reader read = kReaders[data[0] % std::size(kReaders)];
  read(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
