#pragma once
// PCIe discovery: finds the computer's adapter functions and their ports, phys and connectors,
// and turns them into PCIe records.
//
// Two sources are merged into one tree below the system resource: the maker's adapters, as the
// native adapter library reports them, and network interfaces of the operating system (shim
// NICs) whose adapter model is in the supported-adapter table. A manager is made fresh for
// every request; nothing it discovers outlives it. The discovery configuration and the start-up
// configuration snapshot live on the server for the life of the process.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/os_props.h"
#include "native/pelk_ops.h"
#include "records/pcie_records.h"
#include "rest/http_types.h"
#include "rest/rsrc_path.h"

namespace orv {

class PcieDiscMgr;
class PcieNic;

// ---- Supported-adapter table ------------------------------------------------------------------

// The maker's PCI subsystem vendor id: every row of the supported-adapter table carries it.
inline constexpr uint16_t kTarvikSsVenId = 0x1f3a;
inline constexpr uint16_t kPciVenMellanox = 0x15b3;
inline constexpr uint16_t kPciVenBroadcom = 0x14e4;
inline constexpr uint16_t kPciVenIntel = 0x8086;

// The four PCI identifiers of an adapter function.
struct PcieId {
  uint16_t venId = 0;
  uint16_t devId = 0;
  uint16_t ssVenId = 0;
  uint16_t ssDevId = 0;

  // Equal when all four identifiers are equal (model columns take no part).
  bool operator==(const PcieId& o) const {
    return venId == o.venId && devId == o.devId && ssVenId == o.ssVenId && ssDevId == o.ssDevId;
  }
  size_t hash() const;
};

// An identity with the model columns of the table; an identity read from hardware that matches
// no row carries the four identifiers only.
struct PcieAdapId : PcieId {
  std::optional<JsonPcieAdapType> adapType;
  std::optional<std::string> modelName;
  std::optional<std::string> modelNameShort;

  // The maker's own subsystem vendor id and an adapter type.
  bool isTarvikSupp() const { return ssVenId == kTarvikSsVenId && adapType.has_value(); }
};

// The 26 supported adapter models, in table order: 13 on Intel chips (no adapter type), 7 on
// Mellanox chips (cna3), 6 on Broadcom chips (cna4). Built on first use.
const std::vector<PcieAdapId>& pcieNics();
// The first row equal to `id`, or the bare identity.
PcieAdapId pcieAdapIdMatch(const PcieId& id);
// The two short model names of the Thunderbolt-attached models.
bool pcieIsTbtModel(std::string_view modelNameShort);
// The Thunderbolt speed (Gb/s) that a function of this short model name should reach; 0 for
// models that are not attached through Thunderbolt.
int64_t pcieTbtMaxSpeed(const std::optional<std::string>& modelNameShort);

// ---- Server-wide state ------------------------------------------------------------------------

// A hook run on every function (or port) record the manager reads; the response is ignored.
using PcieFuncBuilder = std::function<asio::awaitable<std::optional<HttpResponse>>(
    std::shared_ptr<JsonPcieFunc>, std::shared_ptr<RestRsrcPcie>, PcieDiscMgr&)>;
using PciePortBuilder = std::function<asio::awaitable<std::optional<HttpResponse>>(
    std::shared_ptr<JsonPciePort>, std::shared_ptr<RestRsrcPcie>, PcieDiscMgr&)>;

// Builds the shim NIC of one operating-system network interface from its absolute path (on Linux
// /sys/class/net/<name>); null when the entry is not an interface the backend can read.
using PcieNicFactory =
    std::function<std::unique_ptr<PcieNic>(const OsProps&, const std::string& path)>;

// Discovery method bits.
inline constexpr int kPcieDiscNative = 1;  // the native adapter library
inline constexpr int kPcieDiscOsNics = 2;  // the operating system's network interfaces

// Discovery configuration, one per server.
struct PcieDiscCfg {
  // Native discovery runs when any bit but kPcieDiscOsNics is set; the interface scan when
  // kPcieDiscOsNics is set. Passed unchanged to every native operation.
  int discMethod = 0;
  std::vector<PcieFuncBuilder> funcBuilders;
  std::vector<PciePortBuilder> portBuilders;
  // The platform backend's shim NIC factory; without one the interface scan finds nothing.
  PcieNicFactory nicFactory;
  // Where the native library and tool lie.
  PelkPaths pelkPaths = pelkDefaultPaths();

  bool nativeEnabled() const { return (discMethod & ~kPcieDiscOsNics) != 0; }
  bool osNicsEnabled() const { return (discMethod & kPcieDiscOsNics) != 0; }
};

// The RoCE setting a reboot will activate, remembered for one Broadcom-based adapter.
struct CfgSnapshotPcieNic {
  std::string mac;           // function id: permanent MAC address without ":"
  std::optional<bool> rdma;  // absent when unknown
};

// Configuration snapshot, taken once at start-up; entries change only when a RoCE setting is
// saved and are never removed.
struct CfgSnapshotPcie {
  bool taken = false;
  std::vector<CfgSnapshotPcieNic> nics;

  // The first entry for `mac`, or null.
  CfgSnapshotPcieNic* find(std::string_view mac);
};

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

// ---- The manager ------------------------------------------------------------------------------

// What the caller is about to read; allInfo implies the other three. Informational only.
struct PcieDiscFlags {
  bool allInfo = false;
  bool hwInfo = false;
  bool phyInfo = false;
  bool portInfo = false;
};

class PcieDiscMgr {
 public:
  // Runs the whole discovery: the native list, then the interface scan, then attaches snapshot
  // entries. `sysRsrc` is the request's system resource; every URL is made below it.
  PcieDiscMgr(CfgSnapshotPcie& snapshot, PcieDiscCfg& cfg, std::shared_ptr<RestRsrcSystem> sysRsrc,
              OsProps osProps, PcieDiscFlags flags = {});
  PcieDiscMgr(const PcieDiscMgr&) = delete;
  PcieDiscMgr& operator=(const PcieDiscMgr&) = delete;

  std::vector<std::unique_ptr<PcieNic>> shimNics;        // in listing order
  std::vector<std::shared_ptr<JsonPcieFunc>> pelkFuncs;  // insertion-ordered set
  std::vector<std::string> deferredRestarts;             // insertion-ordered set of interface names
  std::shared_ptr<JsonData> sts;                         // every status entry raised so far
  CfgSnapshotPcie& cfgSnapshot;
  PcieDiscCfg& cfg;
  std::shared_ptr<RestRsrcSystem> sysRsrc;
  OsProps osProps;
  PcieDiscFlags flags;

  // Every record-returning operation answers the requested element, or `sts` when it was not
  // found (see each).
  std::shared_ptr<JsonPcieFuncCollection> getPcieFuncs();
  std::shared_ptr<JsonPcieFuncCollection> cachedPcieFuncs();
  asio::awaitable<std::shared_ptr<JsonPcieFuncCollection>> getPcieData();
  asio::awaitable<JsonDataPtr> getPcieFunc(std::shared_ptr<RestRsrcPcie> rsrc);
  JsonDataPtr cachedPcieFunc(const RestRsrcPcie& rsrc);
  asio::awaitable<JsonDataPtr> getPciePort(std::shared_ptr<RestRsrcPcie> rsrc);
  JsonDataPtr cachedPciePort(const RestRsrcPcie& rsrc);
  JsonDataPtr getPciePhy(const RestRsrcPcie& rsrc);
  JsonDataPtr cachedPciePhy(const RestRsrcPcie& rsrc);
  JsonDataPtr getPcieConn(const RestRsrcPcie& rsrc);
  JsonDataPtr cachedPcieConn(const RestRsrcPcie& rsrc);
  asio::awaitable<PcieFuncList> getAdapterList();
  PcieFuncList cachedAdapterList();

  bool isTarvikSupp(const RestRsrcPcie& rsrc);
  // The shim NIC of the function when it belongs to that platform's backend, else null.
  PcieNic* lnxNicFindByFunc(const RestRsrcPcie& rsrc) {
    return nicFindByFunc(rsrc, JsonPcieDiscMethod::sysfs);
  }
  PcieNic* winNicFindByFunc(const RestRsrcPcie& rsrc) {
    return nicFindByFunc(rsrc, JsonPcieDiscMethod::powerShell);
  }
  PcieNic* macNicFindByFunc(const RestRsrcPcie& rsrc) {
    return nicFindByFunc(rsrc, JsonPcieDiscMethod::systemProfiler);
  }
  PcieNic* nicFindByFunc(const RestRsrcPcie& rsrc, JsonPcieDiscMethod method);

  // Schedules an adapter restart after the request (Windows backend).
  void winNicRestart(const std::string& ifName);
  // Waits 3 s, then restarts every scheduled adapter and empties the list. Started after the
  // response, without awaiting it.
  asio::awaitable<void> doDeferredActivities();

  // ---- lookups ----
  std::shared_ptr<JsonPcieFunc> _findFuncPelk(const RestRsrcPcie& rsrc);
  PcieNic* _findFuncShimNic(const RestRsrcPcie& rsrc);
  std::shared_ptr<JsonPcieFunc> _findFunc(const RestRsrcPcie& rsrc);
  PcieNic* _findPortShimNic(const RestRsrcPcie& rsrc);
  std::shared_ptr<JsonPciePort> _findPortPelk(const RestRsrcPcie& rsrc);
  std::shared_ptr<JsonPciePort> _findPort(const RestRsrcPcie& rsrc);
  std::shared_ptr<JsonPciePhy> _findPhyPelk(const RestRsrcPcie& rsrc);
  std::shared_ptr<JsonPciePhy> _findPhy(const RestRsrcPcie& rsrc);
  std::shared_ptr<JsonPcieConn> _findConnPelk(const RestRsrcPcie& rsrc);
  std::shared_ptr<JsonPcieConn> _findConn(const RestRsrcPcie& rsrc);
  std::shared_ptr<JsonPcieFunc> _pelkCreateJson(const RestRsrcPcie& rsrc);

 private:
  void addPelkFunc(std::shared_ptr<JsonPcieFunc> func);
  void scanOsNics();
};

// Runs mgr->doDeferredActivities() on `ex` without waiting for it; the task keeps the manager.
void pcieStartDeferred(std::shared_ptr<PcieDiscMgr> mgr, asio::any_io_executor ex);

// ---- Record building (no library, no host) ----------------------------------------------------

// Adds the link width, link speed, Thunderbolt speed and temperature issues of a function.
void pcieAddDiagIssues(JsonPcieFunc& func);

// Fills the snapshot from the shim NICs of `mgr` (start-up).
void getCfgSnapshotPcie(CfgSnapshotPcie& snapshot, PcieDiscMgr& mgr);

}  // namespace orv
