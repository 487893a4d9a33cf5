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
#include <memory>
#include <string>
#include <vector>

#include "host/os_props.h"
#include "pcie/pcie_adap_table.h"
#include "pcie/pcie_disc_cfg.h"
#include "pcie/pcie_nic.h"
#include "records/pcie_records.h"
#include "rest/rsrc_path.h"

namespace orv {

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
  // entries. `sysRsrc` is the request's system resource; every URL is made below it. The native
  // list is read on the native thread while the worker goes on serving; callers name the
  // returned awaitable before co_await-ing it.
  static asio::awaitable<std::unique_ptr<PcieDiscMgr>> create(CfgSnapshotPcie& snapshot, PcieDiscCfg& cfg,
                                                              std::shared_ptr<RestRsrcSystem> sysRsrc,
                                                              OsProps osProps, PcieDiscFlags flags = {});
  // The same, with the native list already read (null when native discovery is off).
  PcieDiscMgr(CfgSnapshotPcie& snapshot, PcieDiscCfg& cfg, std::shared_ptr<RestRsrcSystem> sysRsrc,
              OsProps osProps, PcieDiscFlags flags, JsonDataPtr nativeList);
  // The same, blocking the caller while the native thread reads the list: for callers that
  // have no clients to keep serving (tools, tests). Never on a web-server worker.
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
  asio::awaitable<JsonDataPtr> getPciePhy(const RestRsrcPcie& rsrc);
  JsonDataPtr cachedPciePhy(const RestRsrcPcie& rsrc);
  asio::awaitable<JsonDataPtr> getPcieConn(const RestRsrcPcie& rsrc);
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
