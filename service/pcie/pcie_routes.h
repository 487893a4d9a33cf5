#pragma once
// The PCIe family of the REST API: PCIe functions with their ports, phys and connectors, below
// Systems/<sysId>/PcieFunctions. The routes are listed at the top of pcie_routes.cpp.
//
// One object per server, holding a reference to the REST core. It owns the PCIe provider (the
// families below it, storage targets, build on it), the discovery configuration and the start-up
// configuration snapshot, and registers the PCIe routes. Each handler makes its own discovery
// manager (pcie/pcie_disc_mgr.h).
//
// Start-up (the integrator's calls, in this order among the other families):
//   co_await pcie.initPcie(sys.provider(), sys.systemRsrc(1));   // after the system family
//   pcie.addRestPcieDataHandlers();                              // after the system routes
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "native/pelk_ops.h"
#include "pcie/pcie_disc_mgr.h"
#include "records/pcie_records.h"
#include "records/system_records.h"
#include "rest/rest_handler.h"
#include "rest/rest_provider.h"
#include "rest/rest_server.h"
#include "rest/rsrc_path.h"

namespace orv {

class IsoDispatch;

using RestProviderSystem = RestProviderBasic<RestRsrcSystem, JsonCmptrSystem>;
using RestProviderPcie = RestProviderBasic<RestRsrcPcie, JsonPcieFunc>;
using PcieCall = RestCall<RestRsrcPcie>;

// What the operating-system backends add to the PCIe actions: changing settings of network
// adapters read from the operating system (discovery methods sysfs and powerShell) and updating
// their firmware. The defaults answer as for a method no backend handles yet; a platform backend
// overrides them and is installed with RestServerPcie::setOsActions.
class PcieOsActions {
 public:
  virtual ~PcieOsActions() = default;
  // Function settings of a sysfs/powerShell function; nothing on success, else an error record.
  // Default: nothing is changed.
  virtual asio::awaitable<JsonDataPtr> setFuncInfo(PcieDiscMgr& mgr,
                                                   std::shared_ptr<RestRsrcPcie> rsrc,
                                                   std::shared_ptr<JsonPcieFunc> func);
  // Firmware update of a sysfs/powerShell function (the checks of FlashMgt and the image are
  // done). Default: "Unsupported adapter type.".
  virtual asio::awaitable<JsonDataPtr> flashUpdate(PcieDiscMgr& mgr,
                                                   std::shared_ptr<RestRsrcPcie> rsrc,
                                                   std::shared_ptr<JsonPcieFunc> func,
                                                   std::string_view image);
  // Port settings (the port number is checked). Default: the Linux port settings
  // (pcie/pcie_port_settings.h); none changed: nothing.
  virtual asio::awaitable<JsonDataPtr> setPortInfo(PcieDiscMgr& mgr,
                                                   std::shared_ptr<RestRsrcPcie> rsrc,
                                                   std::shared_ptr<JsonPciePort> port);

 protected:
  // Runs `task` on this worker's background dispatcher (made on first use, its completions on
  // `ex`) and resumes with the task's record. Not itself a coroutine (see isoRun): name the
  // returned awaitable before co_await-ing it.
  asio::awaitable<JsonDataPtr> inBackground(const asio::any_io_executor& ex,
                                            std::function<JsonDataPtr()> task);

 private:
  std::shared_ptr<IsoDispatch> dispatch_;
};

class RestServerPcie {
 public:
  explicit RestServerPcie(RestServer& core);
  ~RestServerPcie();
  RestServerPcie(const RestServerPcie&) = delete;
  RestServerPcie& operator=(const RestServerPcie&) = delete;

  // ---- start-up -----------------------------------------------------------------------------
  // Stores the system provider as the parent (a second call throws std::logic_error), enables
  // the POST and firmware-update routes, sets the discovery method to hostEnv().discMethod (1
  // unless ORVANES_DISC_METHOD says otherwise) and takes the configuration snapshot with a
  // manager for `sysV1`.
  asio::awaitable<void> initPcie(RestProviderSystem& parent, std::shared_ptr<RestRsrcSystem> sysV1);
  // Registers the system builder and the PCIe routes (see the .cpp for the table).
  void addRestPcieDataHandlers();

  // The PCIe provider, created on first use. Its addJsonBuilder appends to the function builders.
  RestProviderPcie& provider();
  // The provider's validation: the system level's, then the PCIe level parsed on it (no check
  // of its own).
  RestValidation<RestRsrcPcie> _validateRequest(const HttpRequest& req);
  RestProviderPcie& providerPcie() { return provider(); }
  // Appends a function builder that also receives the request's discovery manager.
  void addFuncBuilder(PcieFuncBuilder b) { discCfg.funcBuilders.push_back(std::move(b)); }
  void addPortBuilder(PciePortBuilder b) { discCfg.portBuilders.push_back(std::move(b)); }

  // A new discovery manager for the system of `rsrc`.
  std::unique_ptr<PcieDiscMgr> discMgr(const RestRsrc& rsrc, PcieDiscFlags flags = {});

  // Installs the operating-system backend of the actions (default: PcieOsActions itself).
  void setOsActions(std::shared_ptr<PcieOsActions> a) { osActions_ = std::move(a); }

  // ---- actions (routes 3, 4, 5, 7, 9) --------------------------------------------------------
  // Each returns nothing when it succeeded without a message, or a record (error record,
  // information record, or the native library's result).
  asio::awaitable<JsonDataPtr> setPcieFuncInfo(PcieDiscMgr& mgr, std::shared_ptr<RestRsrcPcie> rsrc,
                                               std::shared_ptr<JsonPcieFunc> func);
  asio::awaitable<JsonDataPtr> _actLocateBeacon(std::shared_ptr<RestRsrcPcie> rsrc,
                                                std::shared_ptr<JsonPcieFunc> func);
  // `image`: the uploaded bytes (owned by the caller until the update ends), absent when the
  // form has no "FileData" element.
  asio::awaitable<JsonDataPtr> _actFlashUpdate(PcieDiscMgr& mgr, std::shared_ptr<RestRsrcPcie> rsrc,
                                               std::shared_ptr<JsonPcieFunc> func,
                                               std::optional<std::string_view> image);
  asio::awaitable<JsonDataPtr> setPciePortInfo(PcieDiscMgr& mgr, std::shared_ptr<RestRsrcPcie> rsrc,
                                               std::shared_ptr<JsonPciePort> port);
  // The phy statistics reset for a decoded body: the native library's phy record, or an error
  // record (no "ResetStats" action, phy number not decimal, command other than reset).
  JsonDataPtr resetPhyStats(const RestRsrcPcie& phy, const JsonPciePhy& posted);
  // The refusal of a request whose body names an operating-system source that has no shim NIC
  // for the function; absent when the request may go on.
  std::optional<HttpResponse> _shimNotFound(PcieDiscMgr& mgr,
                                            std::optional<JsonPcieDiscMethod> method,
                                            const RestRsrcPcie& rsrc);
  // The system builder: adds the PCIe functions to the system record.
  void addPcieFunctionsTo(JsonCmptrSystem& system, const RestRsrcSystem& sysRsrc);

  // ---- handlers (routes 1-10 of pcie_routes.cpp, in order) ---------------------------------
  asio::awaitable<HttpResponse> getFuncs(PcieCall c);
  asio::awaitable<HttpResponse> getFunc(PcieCall c);
  asio::awaitable<HttpResponse> postFunc(PcieCall c);
  asio::awaitable<HttpResponse> postLocateBeacon(PcieCall c);
  asio::awaitable<HttpResponse> postFlash(PcieCall c);
  asio::awaitable<HttpResponse> getPort(PcieCall c);
  asio::awaitable<HttpResponse> postPort(PcieCall c);
  asio::awaitable<HttpResponse> getPhy(PcieCall c);
  asio::awaitable<HttpResponse> postPhyResetStats(PcieCall c);
  asio::awaitable<HttpResponse> getConn(PcieCall c);

  // ---- state --------------------------------------------------------------------------------
  RestServer& core;
  bool pcieCfgEnabled = false;
  bool pcieFlashEnabled = false;
  PcieDiscCfg discCfg;
  CfgSnapshotPcie cfgSnapshotPcie;

 private:
  // The router handler of a handler member, validated through the PCIe provider.
  HttpHandler route(RestHandlerMember<RestServerPcie, RestRsrcPcie> handler);
  RestProviderSystem& parent();

  RestProviderSystem* parent_ = nullptr;
  std::unique_ptr<RestProviderPcie> provider_;
  std::shared_ptr<PcieOsActions> osActions_;
};

}  // namespace orv
