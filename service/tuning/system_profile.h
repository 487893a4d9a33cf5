#pragma once
// Tuning profiles of the computer and of the maker's adapters.
//
// SystemProfile lists the profiles, applies one to the operating system (CPU frequency governor
// with cpupower, tuned's profile with tuned-adm) or to every supported adapter (the interrupt
// coalescing parameter), remembers the applied profile ("TuningProfile" of config.json), and
// every time the system or an adapter function is read compares the actual state against it.
//
// Routes (registered by addRestProfileHandlers, through the system provider):
//   POST /api/v<apiVersion>/Systems/<sysId>/Profiles        JsonProfileMgt -> JsonCmptrSystem
//   POST /api/v<apiVersion>/Systems/<sysId>/PcieFunctions   JsonProfileMgt ->
//   JsonPcieFuncCollection
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pcie/pcie_routes.h"
#include "records/settings_records.h"
#include "records/system_records.h"
#include "rest/rest_server.h"
#include "tuning/profile_table.h"

namespace orv {

// What the profiles need of the system family.
struct ProfileSysHooks {
  // The CPU frequency governor of the start-up snapshot.
  std::function<std::optional<std::string>()> startGovernor;
  // Takes a fresh configuration snapshot; false when it is not valid.
  std::function<asio::awaitable<bool>()> freshSnapshotValid;
  // The system record, built afresh with every builder.
  std::function<asio::awaitable<std::shared_ptr<JsonData>>(std::shared_ptr<RestRsrcSystem>)>
      getSystemInfo;
};

class SystemProfile {
 public:
  SystemProfile(RestServer& core, RestProviderSystem& providerSys, RestServerPcie& pcie,
                ProfileSysHooks hooks);

  // The system builder (first among the system builders when called before the PCIe routes),
  // the adapter function builder, and the two POST routes.
  void addRestProfileHandlers();

  // Apply a profile to the system; the system record, or a status record.
  asio::awaitable<JsonDataPtr> setProfInfoSys(std::shared_ptr<RestRsrcSystem> system,
                                              const JsonProfileMgt& request);
  // Apply a profile to every supported adapter; the adapters' collection, or a status record.
  // `mgrOut` receives the discovery manager, whose deferred activities the caller starts.
  asio::awaitable<JsonDataPtr> setProfInfoPcie(std::shared_ptr<RestRsrcSystem> system,
                                               const JsonProfileMgt& request,
                                               std::shared_ptr<PcieDiscMgr>* mgrOut = nullptr);

  // "ProfileMgt", "ProfileSts" and the diagnostic issues of the system record.
  asio::awaitable<void> getProfileMgtAndStsSys(const RestRsrcSystem& system, JsonCmptrSystem& record);
  // "ProfileSts" and the diagnostic issues of an adapter function.
  asio::awaitable<void> getProfileStsAdap(JsonPcieFunc& func);

  std::optional<ProfileKey> _validateProfMgt(const JsonProfileMgt& request, JsonData& status) const;
  // Sets the store's new value for the key when the parameter is "IntCoalescing"; the store (the
  // first of localHw, localSys, globalSys), or null.
  static std::shared_ptr<JsonParamStore> _setProfileAdapParam(JsonParam& param, ProfileKey key);
  void _logMsg(std::string_view text) const;

 private:
  asio::awaitable<HttpResponse> postProfiles(HttpRequest& req);
  asio::awaitable<HttpResponse> postPcieFunctions(HttpRequest& req);

  RestServer& core_;
  RestProviderSystem& providerSys_;
  RestServerPcie& pcie_;
  ProfileSysHooks hooks_;
};

// The service's text of a parameter value in messages: a text as it is, anything else as JSON,
// "null" when absent.
std::string profileValueText(const Json& v);

}  // namespace orv
