/*
 * Serves the computer-system resource below the API root: the system record, its report and its
 * diagnostics. initSystem must run first. It records the root provider and the system id (by
 * default the host name), turns on the three optional features and snapshots the settings. It also
 * adds a root builder that lists this system. provider() builds the system provider on first use,
 * and its validation rejects any system id other than sysId_. addRestSystemHandlers reads the
 * feature flags to decide which routes to register. Every handler validates through that provider,
 * then builds its answer from report_ or from the host.
 */
#include "system/rest_server_cmptr_sys.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "config/db_file.h"
#include "host/parse.h"
#include "records/settings_records.h"
#include "system/system_report.h"

namespace orv {

namespace {

// The buffer is zeroed and one byte shorter is passed, so the name stays NUL-terminated even when
// truncated. A failure gives an empty name, which then becomes the system id.
std::string localHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

RestServerCmptrSys::RestServerCmptrSys(RestServer& core)
    : core_(core), report_(std::make_unique<SystemReport>()) {}

RestServerCmptrSys::~RestServerCmptrSys() = default;

SystemReport& RestServerCmptrSys::report() { return *report_; }

// The default system id is the local host name.
asio::awaitable<void> RestServerCmptrSys::initSystem(RestProviderRoot& parent) {
  co_await initSystem(parent, localHostName());
}

asio::awaitable<void> RestServerCmptrSys::initSystem(RestProviderRoot& parent, std::string sysId) {
  // Throws before any state changes, so the first setup stays intact.
  if (provider_ != nullptr) throw std::logic_error("The system layer's parent provider is already set");
  provider_ = &parent;
  sysId_ = std::move(sysId);
  // addRestSystemHandlers reads these flags, so calling it after this point registers the Report
  // and Diagnostics routes.
  suppCpuGovernor_ = true;
  suppDiagMgt_ = true;
  suppSysReport_ = true;
  // Runs after suppCpuGovernor_ is set, so the snapshot includes the governor.
  getCfgSnapshotSys(cfgSnapshotSys_);

  // The API root lists this system.
  parent.addJsonBuilder([this](std::shared_ptr<JsonRoot> record,
                               std::shared_ptr<RestRsrcRoot> root) -> asio::awaitable<std::optional<HttpResponse>> {
    // The link's URL uses the API version of the root request, so it matches the version the
    // client asked for.
    auto link = std::make_shared<JsonSystemRsrc>(systemRsrc(root->apiVersion())->toString(), sysId_);
    link->osType = JsonOsType::linux;
    link->osName = core_.osProps.name;
    link->osVersion = core_.osProps.versionId;
    link->prodVersion = core_.config.version;
    link->queryParamSupport = true;
    auto systems = std::make_shared<JsonSystemCollection>(std::nullopt);
    systems->addUrl(std::move(link));
    record->systems = std::move(systems);
    co_return std::nullopt;
  });
  co_return;
}

void RestServerCmptrSys::getCfgSnapshotSys(CfgSnapshotSys& snapshot) const {
  // Cleared first, so an unreadable settings file leaves the snapshot invalid, with no governor
  // left from an earlier call.
  snapshot.valid = false;
  snapshot.cpuGovernor.reset();
  // Only whether the settings file can be read matters here.
  if (!miscCfgFile().getVal<JsonObj>("TuningProfile").ok) return;
  if (suppCpuGovernor_) snapshot.cpuGovernor = lnxGetCpuGovernor();
  snapshot.valid = true;
}

// ---- provider -------------------------------------------------------------------------------

RestProviderSystem& RestServerCmptrSys::provider() {
  // Built once. Its callbacks capture this, and providerSys_ owns it.
  if (!providerSys_) {
    providerSys_ = std::make_unique<RestProviderSystem>(
        [this](const std::optional<std::string>& path) { return _buildRsrc(path); },
        [this](const HttpRequest& req) { return _validateRequest(req); },
        [this](RestSystemBuilder b) { _addJsonBuilder(std::move(b)); });
  }
  return *providerSys_;
}

std::shared_ptr<RestRsrcSystem> RestServerCmptrSys::_buildRsrc(const std::optional<std::string>& path) {
  // Falls back to the core's root provider when initSystem has not run, so resources can still be
  // built.
  RestProviderRoot& root = provider_ != nullptr ? *provider_ : core_.providerRoot();
  return RestRsrcSystem::fromParent(root.buildRsrc(path));
}

RestProviderSystem::Validation RestServerCmptrSys::_validateRequest(const HttpRequest& req) {
  RestProviderRoot& root = provider_ != nullptr ? *provider_ : core_.providerRoot();
  auto rv = root.validateRequest(req);
  RestProviderSystem::Validation v;
  v.rsrc = RestRsrcSystem::fromParent(rv.rsrc);
  v.error = std::move(rv.error);
  if (!v.error) {
    // Only checked when root validation passed. Example: sysId_ "alpha" and a request for "beta"
    // answer "beta was not found." with sysNotFound.
    const std::string id = v.rsrc->id.value_or(v.rsrc->wildId);
    if (id != sysId_) v.error = core_.restRspErrorStr(*v.rsrc, id + " was not found.", JsonStsId::sysNotFound);
  }
  return v;
}

void RestServerCmptrSys::_addJsonBuilder(RestSystemBuilder builder) { jsonBuilders_.add(std::move(builder)); }

std::shared_ptr<RestRsrcSystem> RestServerCmptrSys::systemRsrc(double apiVersion) const {
  auto root = std::make_shared<RestRsrcRoot>(toStringAsMinimal(apiVersion));
  return std::make_shared<RestRsrcSystem>(std::move(root), std::nullopt, sysId_);
}

// ---- system record --------------------------------------------------------------------------

asio::awaitable<std::shared_ptr<JsonData>> RestServerCmptrSys::getSystemInfo(std::shared_ptr<RestRsrcSystem> system) {
  // The record's id is the resource's id, or sysId_ when the resource has none.
  auto rec = std::make_shared<JsonCmptrSystem>(system->id.value_or(sysId_), JsonOsType::linux, system->toString());
  QueryParamMap qp;
  // Advertises the collection query values the builders recognise.
  qp["collection"] = {kSysCollectionAdap, kSysCollectionMpd};
  rec->queryParams = std::move(qp);
  rec->osName = core_.osProps.name;
  rec->osVersion = core_.osProps.versionId;

  // With a query present, host info, report and diagnostics are skipped, and only the builders may
  // fill the record.
  if (!system->queryPresent()) {
    lnxGetSystemInfo(*rec);
    if (suppSysReport_) rec->systemReport = report_->_getSystemReport(*system);
    if (suppDiagMgt_) rec->diagMgt = report_->_getDiagMgt(*system);
  }
  // Every builder runs; each decides from the query whether it contributes.
  co_await jsonBuilders_.run(rec, system, /*stopOnResponse=*/false);
  co_return rec;
}

// ---- routes ---------------------------------------------------------------------------------

void RestServerCmptrSys::addRestSystemHandlers() {
  // Each template is the system resource with an optional sub-node, such as "Report" or
  // "Diagnostics".
  auto tmpl = [this](const char* node) {
    auto r = _buildRsrc(std::nullopt);
    if (node != nullptr) r->subNode = node;
    return r;
  };
  if (suppSysReport_) {
    core_.addRestGetHandler(*tmpl("Report"), [this](HttpRequest& req) { return getReportHandler(req); });
    core_.addRestPostHandler(*tmpl("Report"), [this](HttpRequest& req) { return postReportHandler(req); });
  }
  if (suppDiagMgt_) {
    core_.addRestPostHandler(*tmpl("Diagnostics"), [this](HttpRequest& req) { return postDiagHandler(req); });
  }
  // The plain system GET is registered whatever the feature flags are.
  core_.addRestGetHandler(*tmpl(nullptr), [this](HttpRequest& req) { return getSystemHandler(req); });
}

asio::awaitable<HttpResponse> RestServerCmptrSys::getSystemHandler(HttpRequest& req) {
  co_return co_await provider().procRequest(
      req, [this](std::shared_ptr<RestRsrcSystem> system) -> asio::awaitable<HttpResponse> {
        auto rec = co_await getSystemInfo(system);
        co_return core_.restRspOf<JsonCmptrSystem>(*system, rec);
      });
}

asio::awaitable<HttpResponse> RestServerCmptrSys::getReportHandler(HttpRequest& req) {
  co_return co_await provider().procRequest(
      req, [this](std::shared_ptr<RestRsrcSystem> system) -> asio::awaitable<HttpResponse> {
        // The record from report_ is answered as it is, through restRspOk.
        auto rec = report_->_getSystemReport(*system);
        co_return core_.restRspOk(*system, *rec);
      });
}

asio::awaitable<HttpResponse> RestServerCmptrSys::postReportHandler(HttpRequest& req) {
  co_return co_await provider().procRequest(
      req, [this, &req](std::shared_ptr<RestRsrcSystem> system) -> asio::awaitable<HttpResponse> {
        auto request = SystemReport::parseReportRequest(req.body);
        // Unparseable bodies answer "Invalid input data." before any report work starts.
        if (!request) co_return core_.restRspErrorStr(*system, "Invalid input data.");
        ReportAnswer answer = co_await report_->_actSystemReport(system, *request);
        // A file answer is streamed with gzip headers plus the resource's CORS headers; otherwise
        // the JSON record is answered.
        if (answer.file) {
          HttpResponse rsp;
          rsp.status = 200;
          rsp.headers = httpHdrGzip(answer.size);
          for (auto& h : core_.restRsrcCors(*system)) rsp.headers.push_back(std::move(h));
          rsp.bodyFile = std::move(answer.file);
          co_return rsp;
        }
        co_return core_.restRspOf<JsonSystemFile>(*system, answer.data);
      });
}

asio::awaitable<HttpResponse> RestServerCmptrSys::postDiagHandler(HttpRequest& req) {
  co_return co_await provider().procRequest(
      req, [this, &req](std::shared_ptr<RestRsrcSystem> system) -> asio::awaitable<HttpResponse> {
        auto request = SystemReport::parseDiagRequest(req.body);
        if (!request) co_return core_.restRspErrorStr(*system, "Invalid input data.");
        // Unlike the report POST, the diagnostics action is not awaited.
        auto answer = report_->_actDiagMgt(*system, *request);
        co_return core_.restRspOf<JsonDiagMgt>(*system, answer);
      });
}

}  // namespace orv
