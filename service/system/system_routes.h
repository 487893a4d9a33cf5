#pragma once
// The computer system resource: Systems/<sysId> below the API root, whose id is the host name.
// The routes are listed at the top of system_routes.cpp.
//
// RestServerCmptrSys is the system layer of the server object. It owns the system provider on
// which the PCIe family, the multipath family and the tuning profiles build their resources and
// their contributions to the system record, answers GET .../Systems/<sysId>, lists the system in
// the API root's record and keeps the start-up snapshot of the CPU frequency governor.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "records/system_records.h"
#include "rest/rest_handler.h"
#include "rest/rest_server.h"
#include "system/system_info.h"

namespace orv {

class SystemReport;

using RestProviderSystem = RestProviderBasic<RestRsrcSystem, JsonCmptrSystem>;
using RestSystemBuilder = RestJsonBuilder<JsonCmptrSystem, RestRsrcSystem>;

// The system settings as they were when the service started.
struct CfgSnapshotSys {
  bool valid = false;                      // the snapshot was taken
  std::optional<std::string> cpuGovernor;  // the CPU frequency governor at that time
};

// The "collection" values that the system resource understands.
inline constexpr const char* kSysCollectionAdap = "adap";
inline constexpr const char* kSysCollectionMpd = "mpd";

class RestServerCmptrSys {
 public:
  explicit RestServerCmptrSys(RestServer& core);
  ~RestServerCmptrSys();
  RestServerCmptrSys(const RestServerCmptrSys&) = delete;
  RestServerCmptrSys& operator=(const RestServerCmptrSys&) = delete;

  // Start-up: takes `parent` (the root provider; a second call is a programming error,
  // std::logic_error), the host name as system id (osHostName: as gethostname reports it), the
  // capability switches and the snapshot, and registers the root record builder that lists
  // this system.
  asio::awaitable<void> initSystem(RestProviderRoot& parent);
  // The same with a given system id (tests).
  asio::awaitable<void> initSystem(RestProviderRoot& parent, std::string sysId);

  // Routes, in this order: Report GET, Report POST, Diagnostics POST, system GET.
  void addRestSystemHandlers();

  // The system provider (providerSys), created on first use.
  RestProviderSystem& provider();

  // A concrete system resource /api/v<apiVersion>/Systems/<sysId> for building URLs.
  std::shared_ptr<RestRsrcSystem> systemRsrc(double apiVersion) const;

  // The system record of `system` (query parameters decide what it holds), after every
  // registered builder has run.
  asio::awaitable<std::shared_ptr<JsonData>> getSystemInfo(std::shared_ptr<RestRsrcSystem> system);

  // Fills `snapshot` from config.json's readability and the current governor.
  void getCfgSnapshotSys(CfgSnapshotSys& snapshot) const;

  // ---- state set by initSystem ------------------------------------------------------------
  const std::string& sysId() const { return sysId_; }
  bool suppCpuGovernor() const { return suppCpuGovernor_; }
  bool suppDiagMgt() const { return suppDiagMgt_; }
  bool suppSysReport() const { return suppSysReport_; }
  const CfgSnapshotSys& cfgSnapshotSys() const { return cfgSnapshotSys_; }

  // Diagnostics settings and the system report of this system.
  SystemReport& report();

  // ---- provider operations ----------------------------------------------------------------
  std::shared_ptr<RestRsrcSystem> _buildRsrc(const std::optional<std::string>& path);
  // The root's validation, then the system level; its id must be sysId.
  RestValidation<RestRsrcSystem> _validateRequest(const HttpRequest& req);
  void _addJsonBuilder(RestSystemBuilder builder);

  // ---- handlers (routes of system_routes.cpp, in order) -----------------------------------
  asio::awaitable<HttpResponse> getReport(RestCall<RestRsrcSystem> c);
  asio::awaitable<HttpResponse> postReport(RestCall<RestRsrcSystem> c);
  asio::awaitable<HttpResponse> postDiagnostics(RestCall<RestRsrcSystem> c);
  // The signed-in user and role; the audit trail (Administrators).
  asio::awaitable<HttpResponse> getSession(RestCall<RestRsrcSystem> c);
  asio::awaitable<HttpResponse> getAuditLog(RestCall<RestRsrcSystem> c);
  asio::awaitable<HttpResponse> getSystem(RestCall<RestRsrcSystem> c);

  RestServer& core;

 private:
  RestProviderRoot& root();

  RestProviderRoot* provider_ = nullptr;  // the API root's provider
  std::string sysId_;
  bool suppCpuGovernor_ = false;
  bool suppDiagMgt_ = false;
  bool suppSysReport_ = false;
  CfgSnapshotSys cfgSnapshotSys_;
  RestJsonBuilderList<JsonCmptrSystem, RestRsrcSystem> jsonBuilders_;
  std::unique_ptr<RestProviderSystem> providerSys_;
  std::unique_ptr<SystemReport> report_;
};

}  // namespace orv
