#pragma once
// The shim NIC: one operating-system network interface as a platform backend reads it.
#include <memory>
#include <optional>
#include <string>

#include "pcie/pcie_adap_table.h"
#include "pcie/pcie_disc_cfg.h"
#include "records/pcie_records.h"
#include "rest/rsrc_path.h"

namespace orv {

class PcieDiscMgr;

// ---- Shim NICs --------------------------------------------------------------------------------

// One operating-system network interface, read by a platform backend. The backend subclass
// supplies the platform facts and the four element reads; everything else is common.
class PcieNic {
 public:
  PcieNic() = default;
  PcieNic(const PcieNic&) = delete;
  PcieNic& operator=(const PcieNic&) = delete;
  virtual ~PcieNic() = default;

  std::shared_ptr<JsonPcieFunc> json;  // the function record built during this request
  std::optional<PcieAdapId> adapId;    // the table row, or the bare hardware identity
  std::string ifName;
  std::optional<CfgSnapshotPcieNic> cfgSnapshot;

  // ---- platform facts ----
  // The permanent MAC address without ":"; absent when the interface has none.
  virtual std::optional<std::string> idStr() const = 0;
  // There is a PCI device behind the interface.
  virtual bool hasPciDevice() const = 0;
  // The backend that reads this interface (sysfs, powerShell, systemProfiler).
  virtual JsonPcieDiscMethod discMethod() const = 0;
  // The RoCE setting saved on the adapter, for the configuration snapshot.
  virtual std::optional<bool> savedRdma() const { return std::nullopt; }

  // ---- element reads: the record, or the manager's status record after adding an entry ----
  virtual JsonDataPtr getNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) = 0;
  virtual JsonDataPtr getNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) = 0;
  virtual JsonDataPtr getNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) = 0;
  virtual JsonDataPtr getNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) = 0;

  // ---- common ----
  std::optional<JsonPcieAdapType> adapType() const {
    return adapId ? adapId->adapType : std::nullopt;
  }
  bool isTarvikSupp() const { return adapId && adapId->isTarvikSupp(); }
  // Without an identity or a PCI device: no. At API version 1.0 only the Mellanox and Broadcom
  // families (identities with an adapter type); at any other version every identified device.
  bool isSupported(double apiVersion) const;
  // The function record of this interface (see the .cpp); null without idStr.
  std::shared_ptr<JsonPcieFunc> createJson(const RestRsrc& rsrc);
  // The snapshot entry of a cna4 adapter with an idStr; absent otherwise.
  std::optional<CfgSnapshotPcieNic> getCfgSnapshotPcieNic() const;
};

}  // namespace orv
