// System routes, in registration order (S = /api/v<apiVersion>/Systems/<sysId>):
//
//  method  pattern         handler          registered
//  GET     S/Report        getReport        suppSysReport
//  POST    S/Report        postReport       suppSysReport
//  POST    S/Diagnostics   postDiagnostics  suppDiagMgt
//  GET     S               getSystem        always
//
// Every handler answers for the system resource itself, also below .../Report and .../Diagnostics.
#include "system/system_routes.h"

#include <stdexcept>

#include "config/db_file.h"
#include "host/host_name.h"
#include "host/parse.h"
#include "records/settings_records.h"
#include "system/system_report.h"

namespace orv {

// The report part is created here, so report() can dereference report_ without a check; provider_
// stays null until initSystem sets it.
RestServerCmptrSys::RestServerCmptrSys(RestServer& c)
    : core(c), report_(std::make_unique<SystemReport>()) {}

RestServerCmptrSys::~RestServerCmptrSys() = default;

SystemReport& RestServerCmptrSys::report() {
  return *report_;
}

asio::awaitable<void> RestServerCmptrSys::initSystem(RestProviderRoot& parent) {
  co_await initSystem(parent, osHostName());
}

asio::awaitable<void> RestServerCmptrSys::initSystem(RestProviderRoot& parent, std::string sysId) {
  // The check comes before any assignment, so a second call throws and leaves the first call's
  // provider, id and switches as they were.
  if (provider_ != nullptr)
    throw std::logic_error("The system layer's parent provider is already set");
  provider_ = &parent;
  sysId_ = std::move(sysId);
  suppCpuGovernor_ = true;
  suppDiagMgt_ = true;
  suppSysReport_ = true;
  // The snapshot is taken after the switches are set; taken earlier, suppCpuGovernor_ would still
  // be false and no governor would be read.
  getCfgSnapshotSys(cfgSnapshotSys_);

  // The API root lists this system.
  parent.addJsonBuilder(
      [this](std::shared_ptr<JsonRoot> record,
             std::shared_ptr<RestRsrcRoot> root) -> asio::awaitable<std::optional<HttpResponse>> {
        // The builder captures this and reads sysId_ when it runs; the listed URL carries the API
        // version of the root request being answered.
        auto link =
            std::make_shared<JsonSystemRsrc>(systemRsrc(root->apiVersion())->toString(), sysId_);
        link->osType = JsonOsType::linux;
        link->osName = core.osProps.name;
        link->osVersion = core.osProps.versionId;
        link->prodVersion = core.config.version;
        link->queryParamSupport = true;
        auto systems = std::make_shared<JsonSystemCollection>(std::nullopt);
        systems->addUrl(std::move(link));
        record->systems = std::move(systems);
        // Returning no response means the builder only fills the root record and never answers the
        // request itself.
        co_return std::nullopt;
      });
  co_return;
}

void RestServerCmptrSys::getCfgSnapshotSys(CfgSnapshotSys& snapshot) const {
  // Both fields are reset first, so when config.json cannot be read the snapshot ends with valid
  // false and no governor.
  snapshot.valid = false;
  snapshot.cpuGovernor.reset();
  // Only whether the settings file can be read matters here.
  if (!miscCfgFile().getVal<JsonObj>("TuningProfile").ok) return;
  if (suppCpuGovernor_) snapshot.cpuGovernor = lnxGetCpuGovernor();
  snapshot.valid = true;
}

// ---- provider -------------------------------------------------------------------------------

RestProviderSystem& RestServerCmptrSys::provider() {
  if (!providerSys_) {
    // Each lambda captures this, so the provider and everything built on it must not outlive this
    // object.
    providerSys_ = std::make_unique<RestProviderSystem>(
        [this](const std::optional<std::string>& path) { return _buildRsrc(path); },
        [this](const HttpRequest& req) { return _validateRequest(req); },
        [this](RestSystemBuilder b) { _addJsonBuilder(std::move(b)); });
  }
  return *providerSys_;
}

RestProviderRoot& RestServerCmptrSys::root() {
  // Before initSystem runs, the core's root provider stands in for the parent.
  return provider_ != nullptr ? *provider_ : core.providerRoot();
}

std::shared_ptr<RestRsrcSystem> RestServerCmptrSys::_buildRsrc(
    const std::optional<std::string>& path) {
  return RestRsrcSystem::fromParent(root().buildRsrc(path));
}

RestValidation<RestRsrcSystem> RestServerCmptrSys::_validateRequest(const HttpRequest& req) {
  // The root level is validated first; the system id is checked only when that passed, so a root
  // error is reported unchanged.
  auto v = restValidateBelow<RestRsrcSystem>(root().validateRequest(req), req);
  if (!v.error) {
    // Without a concrete id the wildcard text is compared; a request for Systems/hostA on a host
    // whose sysId_ is hostB gets "hostA was not found." with sysNotFound.
    const std::string id = v.rsrc->id.value_or(v.rsrc->wildId);
    if (id != sysId_)
      v.error = core.restRspErrorStr(*v.rsrc, id + " was not found.", JsonStsId::sysNotFound);
  }
  return v;
}

void RestServerCmptrSys::_addJsonBuilder(RestSystemBuilder builder) {
  jsonBuilders_.add(std::move(builder));
}

std::shared_ptr<RestRsrcSystem> RestServerCmptrSys::systemRsrc(double apiVersion) const {
  auto root = std::make_shared<RestRsrcRoot>(toStringAsMinimal(apiVersion));
  return std::make_shared<RestRsrcSystem>(std::move(root), std::nullopt, sysId_);
}

// ---- system record --------------------------------------------------------------------------

asio::awaitable<std::shared_ptr<JsonData>> RestServerCmptrSys::getSystemInfo(
    std::shared_ptr<RestRsrcSystem> system) {
  // The record's id falls back to sysId_ when the resource carries no concrete id.
  auto rec = std::make_shared<JsonCmptrSystem>(system->id.value_or(sysId_), JsonOsType::linux,
                                               system->toString());
  QueryParamMap qp;
  qp["collection"] = {kSysCollectionAdap, kSysCollectionMpd};
  rec->queryParams = std::move(qp);
  rec->osName = core.osProps.name;
  rec->osVersion = core.osProps.versionId;

  // Any query parameter skips the host facts, the report record and the diagnostics record, so
  // only builders can fill the record then.
  if (!system->queryPresent()) {
    lnxGetSystemInfo(*rec);
    // A busy settings file is waited for on a timer; the worker serves other requests meanwhile.
    if (suppSysReport_) rec->systemReport = co_await report_->_getSystemReportAsync(system);
    if (suppDiagMgt_) rec->diagMgt = co_await report_->_getDiagMgtAsync(system);
  }
  // Every builder runs; each decides from the query whether it contributes.
  co_await jsonBuilders_.run(rec, system, /*stopOnResponse=*/false);
  co_return rec;
}

// ---- handlers -------------------------------------------------------------------------------

asio::awaitable<HttpResponse> RestServerCmptrSys::getReport(RestCall<RestRsrcSystem> c) {
  auto rec = co_await report_->_getSystemReportAsync(c.rsrc());
  co_return c.ok(*rec);
}

// The report command; "download" answers the archive itself.
asio::awaitable<HttpResponse> RestServerCmptrSys::postReport(RestCall<RestRsrcSystem> c) {
  // The nesting depth is checked before parsing, so an overly deep body is rejected before the
  // JSON parser sees it.
  if (!jsonDepthWithin(c.req().body)) co_return c.invalidInput();
  auto request = SystemReport::parseReportRequest(c.req().body);
  if (!request) co_return c.invalidInput();
  ReportAnswer answer = co_await report_->_actSystemReport(c.rsrc(), *request);
  // Without a file the answer is either the report record or a status record from
  // _actSystemReport.
  if (!answer.file) co_return c.answer<JsonSystemFile>(answer.data);
  HttpResponse rsp;
  // The length is the size fstat reported for the descriptor that passed the checks, so the header
  // matches the file being sent.
  rsp.headers = httpHdrGzip(answer.size);
  for (auto& h : c.cors()) rsp.headers.push_back(std::move(h));
  // Sent from the descriptor that passed the checks, not from whatever is at the path now.
  rsp.bodyFile = std::move(answer.file);
  co_return rsp;
}

asio::awaitable<HttpResponse> RestServerCmptrSys::postDiagnostics(RestCall<RestRsrcSystem> c) {
  // The same depth check as for reports; an unusable body or an invalid "NewHiddenKeys" value
  // gives invalid input.
  if (!jsonDepthWithin(c.req().body)) co_return c.invalidInput();
  auto request = SystemReport::parseDiagRequest(c.req().body);
  if (!request) co_return c.invalidInput();
  auto answer = co_await report_->_actDiagMgtAsync(c.rsrc(), std::move(*request));
  co_return c.answer<JsonDiagMgt>(answer);
}

asio::awaitable<HttpResponse> RestServerCmptrSys::getSession(RestCall<RestRsrcSystem> c) {
  // Session and audit answers are built by the core from the request and the validated system
  // resource.
  co_return core.sessionAnswer(c.req(), *c.rsrc());
}

asio::awaitable<HttpResponse> RestServerCmptrSys::getAuditLog(RestCall<RestRsrcSystem> c) {
  co_return core.auditLogAnswer(c.req(), *c.rsrc());
}

asio::awaitable<HttpResponse> RestServerCmptrSys::getSystem(RestCall<RestRsrcSystem> c) {
  auto rec = co_await getSystemInfo(c.rsrc());
  co_return c.answer<JsonCmptrSystem>(rec);
}

// ---- registration ---------------------------------------------------------------------------

void RestServerCmptrSys::addRestSystemHandlers() {
  // Each template is a fresh system resource; a null node leaves subNode unset for the system
  // resource itself.
  auto tmpl = [this](const char* node) {
    auto r = _buildRsrc(std::nullopt);
    if (node != nullptr) r->subNode = node;
    return r;
  };
  auto route = [this](RestHandlerMember<RestServerCmptrSys, RestRsrcSystem> h) {
    // Every route runs _validateRequest first, so every handler sees a resource whose id equals
    // sysId_.
    return restRoute(*this, &RestServerCmptrSys::_validateRequest, h);
  };
  // The switches start false and initSystem sets them, so handlers registered before initSystem
  // would omit Report and Diagnostics.
  if (suppSysReport_) {
    core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/Report", Role::Operator, *tmpl("Report"),
                           route(&RestServerCmptrSys::getReport));
    core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/Report", Role::Operator, *tmpl("Report"),
                            route(&RestServerCmptrSys::postReport));
  }
  if (suppDiagMgt_)
    core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/Diagnostics", Role::Administrator, *tmpl("Diagnostics"),
                            route(&RestServerCmptrSys::postDiagnostics));
  // The system and Session routes pass no role, unlike Report (Operator) and Diagnostics and
  // AuditLog (Administrator).
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>", *tmpl(nullptr), route(&RestServerCmptrSys::getSystem));
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/Session", *tmpl("Session"),
                         route(&RestServerCmptrSys::getSession));
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/AuditLog", Role::Administrator, *tmpl("AuditLog"),
                         route(&RestServerCmptrSys::getAuditLog));
}

}  // namespace orv
