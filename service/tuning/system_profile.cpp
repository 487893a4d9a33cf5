/*
 * Applies a chosen tuning profile to the host or to supported adapters, and reports drift from the
 * saved profile each time one is read. A POST decodes a JsonProfileMgt and checks it with
 * _validateProfMgt. setProfInfoSys then runs cpupower and tuned-adm, or setProfInfoPcie rewrites
 * each adapter's IntCoalescing store and saves the function, and the profile name is persisted
 * under "TuningProfile" in the misc config file. The builders registered by addRestProfileHandlers
 * reload that name and compare the governor, the tuned profile and the parameter values with what
 * the key implies.
 */
#include "tuning/system_profile.h"

#include <boost/asio/this_coro.hpp>

#include "config/db_file.h"
#include "host/parse.h"
#include "host/shell.h"
#include "rest/json_body.h"
#include "system/system_info.h"

namespace orv {

namespace {

constexpr const char* kTunedMissing =
    "The tuned service is not running.  Tuning profiles will not be applied properly.  Start the "
    "service with \"sudo systemctl start tuned\".";

// Builds the command line only for the log; the shell call receives cmd and args separately.
std::string joinArgs(const std::string& cmd, const std::vector<std::string>& args) {
  std::string s = cmd;
  for (const auto& a : args) s += " " + a;
  return s;
}

}  // namespace

// Strings are printed bare, so messages read "is 1, expected 0" or "is foo" rather than showing
// quoted JSON.
std::string profileValueText(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

SystemProfile::SystemProfile(RestServer& core, RestProviderSystem& providerSys,
                             RestServerPcie& pcie, ProfileSysHooks hooks)
    : core_(core), providerSys_(providerSys), pcie_(pcie), hooks_(std::move(hooks)) {}

void SystemProfile::_logMsg(std::string_view text) const {
  core_.logMsg("profile: " + std::string(text));
}

// Only update and reset pass. Each failure adds its own status text and returns nullopt, so
// callers simply return the status when no key comes back.
std::optional<ProfileKey> SystemProfile::_validateProfMgt(const JsonProfileMgt& request,
                                                          JsonData& status) const {
  if (request.command != JsonActionCmd::update && request.command != JsonActionCmd::reset) {
    status.addSts("Unsupported profile command.");
    return std::nullopt;
  }
  if (!request.newProfile) {
    status.addSts("No profile specified.");
    return std::nullopt;
  }
  auto key = profileKeyFromString(*request.newProfile);
  if (!key) status.addSts("Profile not recognized.");
  return key;
}

std::shared_ptr<JsonParamStore> SystemProfile::_setProfileAdapParam(JsonParam& param,
                                                                    ProfileKey key) {
  auto store = param.getStore();
  // A parameter without a store cannot take a value; the null return makes callers skip it.
  if (!store) return nullptr;
  // Any other parameter's store comes back with newVal as it was.
  if (param.key != "IntCoalescing") return store;
  if (auto v = profileIntCoalescing(key)) {
    store->newVal = *v;
  } else {
    // sysDefault and tarvikServer put the parameter's default back rather than keep the previous
    // value.
    store->newVal = param.defVal;
  }
  return store;
}

// ---- applying -----------------------------------------------------------------------------

asio::awaitable<JsonDataPtr> SystemProfile::setProfInfoSys(std::shared_ptr<RestRsrcSystem> system,
                                                           const JsonProfileMgt& request) {
  auto status = std::make_shared<JsonData>();
  auto key = _validateProfMgt(request, *status);
  if (!key) co_return status;
  auto profile = profileByKey(*key);
  if (!profile) {
    status->addSts("Profile " + profileKeyText(*key) + " not recognized.");
    co_return status;
  }
  _logMsg("Applying '" + profile->friendlyName + "' system settings");

  // Without the hook, or without a recorded start-up governor, the CPU step is skipped entirely
  // and is not treated as an error.
  const auto start = hooks_.startGovernor ? hooks_.startGovernor() : std::nullopt;
  if (start) {
    // start is engaged here, so profileGovernor yields a value for every key and the dereference
    // holds.
    const std::string governor = *profileGovernor(*key, start);
    const std::vector<std::string> args{"frequency-set", "-g", governor};
    _logMsg(joinArgs("cpupower", args));
    if (shellExecOk("cpupower", args)) {
      // The governor is saved only after cpupower succeeds. Both failures are warnings, so they do
      // not stop the profile from being saved below.
      if (!co_await miscCfgFile().setValAsync("CpuGovernor", governor))
        status->addSts("Failed to save CPU governor as " + governor, JsonStsSev::warning);
    } else {
      status->addSts("Failed to set CPU governor to " + governor, JsonStsSev::warning);
    }
  }

  const std::string tuned = profileTunedName(*key, core_.osProps);
  const std::vector<std::string> args{"profile", tuned};
  _logMsg(joinArgs("tuned-adm", args));
  if (!shellExecOk("tuned-adm", args))
    status->addSts("Failed to set tuned-adm profile " + tuned, JsonStsSev::warning);

  // Only errors block saving; warnings from the governor and tuned steps still let the profile be
  // stored.
  if (!status->hasAnyErrorSts()) {
    std::optional<JsonObj> saved;
    // A reset stores an empty value, so later reads find no key and compare nothing; an update
    // stores the requested name.
    if (request.command == JsonActionCmd::update) saved = *request.newProfile;
    if (!co_await miscCfgFile().setValAsync("TuningProfile", std::move(saved)))
      status->addSts("Failed to save profile configuration file.");
  }
  // On an error, or without a getSystemInfo hook, the caller gets only the status record;
  // otherwise it gets the rebuilt system record with the statuses merged in.
  if (status->hasAnyErrorSts() || !hooks_.getSystemInfo) co_return status;
  auto rec = co_await hooks_.getSystemInfo(system);
  rec->mergeSts(status);
  co_return rec;
}

asio::awaitable<JsonDataPtr> SystemProfile::setProfInfoPcie(std::shared_ptr<RestRsrcSystem> system,
                                                            const JsonProfileMgt& request,
                                                            std::shared_ptr<PcieDiscMgr>* mgrOut) {
  auto status = std::make_shared<JsonData>();
  auto key = _validateProfMgt(request, *status);
  if (!key) co_return status;
  auto profile = profileByKey(*key);
  if (!profile) {
    status->addSts("Profile " + profileKeyText(*key) + " not recognized.");
    co_return status;
  }

  // allInfo requests full discovery, so that each function's parameters are present to be
  // rewritten.
  auto find = pcie_.discMgr(*system, PcieDiscFlags{.allInfo = true});
  std::shared_ptr<PcieDiscMgr> mgr = co_await std::move(find);
  // The manager is handed out before the adapter loop, so the caller can start the deferred work
  // even when errors end this call early.
  if (mgrOut) *mgrOut = mgr;
  auto funcs = supportedAdapters(co_await mgr->getAdapterList());
  for (const auto& func : funcs) {
    _logMsg("Applying '" + profile->friendlyName + "' adapter settings for " +
            func->nodeAddr.value_or(func->modelName.value_or("")) + " (" + func->url + ")");
    func->deleteOnSave = true;
    if (func->parameters) {
      for (const auto& p : *func->parameters) {
        if (!p) continue;
        auto store = _setProfileAdapParam(*p, *key);
        // Only parameters given a new value are logged; the others keep a null newVal.
        if (store && !store->newVal.is_null())
          _logMsg("Setting adapter configuration parameter '" + p->friendlyName + "' to " +
                  profileValueText(store->newVal));
      }
    }
    auto rsrc = pcie_.provider().buildRsrc(func->url);
    auto r = co_await pcie_.setPcieFuncInfo(*mgr, rsrc, func);
    // Each adapter's result is merged and the loop goes on, so one failing adapter does not stop
    // the rest.
    status->mergeSts(r);
  }

  if (status->hasAnyErrorSts()) co_return status;
  auto data = co_await mgr->getPcieData();
  data->mergeSts(status);
  co_return data;
}

// ---- state on every read --------------------------------------------------------------------

asio::awaitable<void> SystemProfile::getProfileMgtAndStsSys(const RestRsrcSystem& system, JsonCmptrSystem& record) {
  auto mgt = std::make_shared<JsonProfileMgt>(
      std::vector<JsonActionCmd>{JsonActionCmd::update, JsonActionCmd::reset},
      system.copy(std::string("Profiles"))->toString());
  // Lists every key that has a record, in kProfileKeys order, which leaves out tarvikServer.
  for (auto k : kProfileKeys)
    if (auto p = profileByKey(k)) mgt->profiles->push_back(p);

  auto saved = co_await miscCfgFile().getValAsync<std::string>("TuningProfile");
  // A read failure is reported, but the record still gets ProfileMgt and an empty ProfileSts.
  if (!saved.ok) record.addSts("Failed to read current profile");
  mgt->savedProfile = saved.value;
  record.profileMgt = mgt;
  auto sts = std::make_shared<JsonProfileSts>();
  record.profileSts = sts;

  const auto key = saved.value ? profileKeyFromString(*saved.value) : std::nullopt;
  // With no saved or recognized profile there is nothing to compare, and no diagnostic is added.
  if (!key) co_return;
  // The comparison needs a valid fresh snapshot; a missing hook counts as invalid.
  if (!hooks_.freshSnapshotValid || !co_await hooks_.freshSnapshotValid()) {
    record.addSts("Failed to get profile state.");
    co_return;
  }

  if (auto current = lnxGetCpuGovernor()) {
    std::string expected = "performance";
    // For sysDefault the expected governor is the start-up one, falling back to performance when
    // none was recorded.
    if (*key == ProfileKey::sysDefault) {
      auto start = hooks_.startGovernor ? hooks_.startGovernor() : std::nullopt;
      expected = start.value_or("performance");
    }
    if (*current != expected) {
      sts->isChanged = true;
      sts->addSts("CPU governor is " + *current + ", expected " + expected + ".", JsonStsSev::info);
    }
  }

  auto tuned = shellExec("tuned-adm", {"active"});
  // A failed tuned-adm run, or output without the active-profile line, is reported as the tuned
  // service not running.
  if (tuned.exitCode != 0 || tuned.output.find("Current active profile") == std::string::npos) {
    record.diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::tuningService, kTunedMissing));
  } else {
    const auto colon = tuned.output.find(':');
    // Takes the text after the first colon and trims it; for example, "Current active profile:
    // balanced" gives "balanced".
    std::string active(trim(std::string_view(tuned.output).substr(colon + 1)));
    const std::string expected = profileTunedName(*key, core_.osProps);
    if (active != expected) {
      sts->isChanged = true;
      sts->addSts("Tuned profile is " + active + ", expected " + expected + ".", JsonStsSev::info);
    }
  }
  record.diagFromProfileSts(sts.get());
}

asio::awaitable<void> SystemProfile::getProfileStsAdap(JsonPcieFunc& func) {
  // Reads the same saved name as the system read; with none, the function gets no ProfileSts.
  auto saved = co_await miscCfgFile().getValAsync<std::string>("TuningProfile");
  const auto key = saved.value ? profileKeyFromString(*saved.value) : std::nullopt;
  if (!key) co_return;
  auto sts = std::make_shared<JsonProfileSts>();
  func.profileSts = sts;
  if (func.parameters) {
    for (const auto& p : *func.parameters) {
      if (!p) continue;
      // Reuses the apply logic to compute the expected value into newVal.
      auto store = _setProfileAdapParam(*p, *key);
      if (!store || store->newVal.is_null()) continue;
      const Json expected = store->newVal;
      // An unset saved value counts as the parameter's default.
      const Json& savedVal = store->savedVal.is_null() ? p->defVal : store->savedVal;
      bool savedMismatch = false;
      if (!jsonValueEquals(expected, savedVal)) {
        sts->addSts(p->friendlyName + " saved is " + profileValueText(store->savedVal) +
                    ", expected " + profileValueText(expected));
        savedMismatch = true;
      }
      if (!jsonValueEquals(expected, p->currVal)) {
        // When the saved value already differs, only that is reported; the current-value message
        // is for a saved value that matches but has not yet taken effect.
        if (!savedMismatch) {
          // A current value that cannot change live reaches the expected value only after a
          // reboot.
          if (!p->currValChangeable) sts->rebootRequired = true;
          sts->addSts(p->friendlyName + " is " + profileValueText(p->currVal) + ", expected " +
                      profileValueText(expected));
        }
        sts->isChanged = true;
      } else if (savedMismatch) {
        sts->isChanged = true;
      }
      // Clearing newVal keeps this read from leaving a pending change on the store.
      store->newVal = nullptr;
    }
  }
  func.diagFromProfileSts(sts.get());
}

// ---- wiring -------------------------------------------------------------------------------

void SystemProfile::addRestProfileHandlers() {
  providerSys_.addJsonBuilder(
      [this](std::shared_ptr<JsonCmptrSystem> rec,
             std::shared_ptr<RestRsrcSystem> rsrc) -> asio::awaitable<std::optional<HttpResponse>> {
        // Requests that carry a query string get no profile data from this builder.
        if (rsrc->queryPresent()) co_return std::nullopt;
        co_await getProfileMgtAndStsSys(*rsrc, *rec);
        if (rec->performanceMode == false)
          rec->diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::perfMode,
                                                       "Performance mode is disabled."));
        co_return std::nullopt;
      });
  pcie_.addFuncBuilder([this](std::shared_ptr<JsonPcieFunc> func,
                              std::shared_ptr<RestRsrcPcie> rsrc,
                              PcieDiscMgr& mgr) -> asio::awaitable<std::optional<HttpResponse>> {
    // Only functions the discovery manager reports as supported get a profile status.
    if (mgr.isTarvikSupp(*rsrc)) co_await getProfileStsAdap(*func);
    co_return std::nullopt;
  });

  const auto sys = providerSys_.buildRsrc(std::nullopt);
  // Both routes need the Administrator role; each is tied to a child node of a system resource
  // built without an id.
  core_.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/Profiles", Role::Administrator, *sys->copy(std::string("Profiles")),
                           [this](HttpRequest& req) { return postProfiles(req); });
  core_.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions", Role::Administrator,
                           *sys->copy(std::string(RestRsrcPcie::kNodeName)),
                           [this](HttpRequest& req) { return postPcieFunctions(req); });
}

asio::awaitable<HttpResponse> SystemProfile::postProfiles(HttpRequest& req) {
  co_return co_await providerSys_.procRequest(
      req, [this, &req](std::shared_ptr<RestRsrcSystem> system) -> asio::awaitable<HttpResponse> {
        // Answered for the system itself (the action node is cleared), with its methods.
        auto request = decodeBody<JsonProfileMgt>(req.body);
        if (!request) co_return core_.restRspErrorStr(*system, kRestInvalidInput);
        // The audit trail names the profile asked for.
        if (request->newProfile) req.auditFacts.emplace_back("Profile", *request->newProfile);
        auto r = co_await setProfInfoSys(system, *request);
        co_return core_.restRspOf<JsonCmptrSystem>(*system, r);
      });
}

asio::awaitable<HttpResponse> SystemProfile::postPcieFunctions(HttpRequest& req) {
  co_return co_await providerSys_.procRequest(
      req, [this, &req](std::shared_ptr<RestRsrcSystem> system) -> asio::awaitable<HttpResponse> {
        // Answered for the system itself, like every action below a level.
        auto request = decodeBody<JsonProfileMgt>(req.body);
        if (!request) co_return core_.restRspErrorStr(*system, kRestInvalidInput);
        // The audit trail names the profile asked for.
        if (request->newProfile) req.auditFacts.emplace_back("Profile", *request->newProfile);
        std::shared_ptr<PcieDiscMgr> mgr;
        auto r = co_await setProfInfoPcie(system, *request, &mgr);
        auto rsp = core_.restRspOf<JsonPcieFuncCollection>(*system, r);
        // The deferred discovery work starts only after the response is built, on this coroutine's
        // executor.
        if (mgr) pcieStartDeferred(std::move(mgr), co_await asio::this_coro::executor);
        co_return rsp;
      });
}

}  // namespace orv
