#pragma once
// The macOS shim NIC: one Ethernet interface as system_profiler shows it (SPEthernetDataType
// joined with its SPPCIDataType entry), turned into the function and port records. macOS offers
// no phy or connector of such an interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/shell.h"
#include "pcie/mac_profiler.h"
#include "pcie/pcie_nic.h"

namespace orv {

// Where macOS shim NICs get their facts.
class MacPlatform {
 public:
  virtual ~MacPlatform() = default;
  // Runs the profiler query; its standard output, or absent when it failed.
  virtual std::optional<std::string> profilerJson();
};

#ifdef __APPLE__
// The platform of the running macOS system.
std::shared_ptr<MacPlatform> macOsPlatform();
#endif

class MacPcieNic : public PcieNic {
 public:
  explicit MacPcieNic(MacProfilerRec rec);

  MacProfilerRec profiler;

  // The profiler's MAC address in upper case.
  std::optional<std::string> macAddr() const;

  std::optional<std::string> idStr() const override;
  bool hasPciDevice() const override;
  JsonPcieDiscMethod discMethod() const override { return JsonPcieDiscMethod::systemProfiler; }
  JsonDataPtr getNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
  JsonDataPtr getNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
  JsonDataPtr getNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
  JsonDataPtr getNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
};

// The shim NICs of every Ethernet interface the platform's profiler reports, in its order.
std::vector<std::unique_ptr<PcieNic>> macListNics(const std::shared_ptr<MacPlatform>& platform);

}  // namespace orv
