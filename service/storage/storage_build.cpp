/*
 * Turns plain values into the storage and multipath records, or checks them. Resource ids become
 * decimal numbers, with -1 when absent or unreadable. Storage adapters read through the driver get
 * a URL-only link to their targets. Path sets with a state other than online get a diagnostic
 * issue. Director links are expanded into full records through a caller-supplied reader. Posted
 * actions are checked, and each check answers with an error record or with nothing.
 */
#include "storage/storage_build.h"

#include <charconv>
#include <utility>

namespace orv {

// ---- Storage ----------------------------------------------------------------------------------

int32_t storRsrcNum(const std::optional<std::string>& id) {
  // Example: "7" gives 7, "12a" gives -1 because parsing stops before the end, "99999999999" gives
  // -1 because it overflows int32, and a missing or empty id gives -1.
  if (!id || id->empty()) return -1;
  int32_t n = -1;
  const char* first = id->data();
  const char* last = first + id->size();
  auto [end, ec] = std::from_chars(first, last, n, 10);
  if (ec != std::errc{} || end != last) return -1;
  return n;
}

// Reads the id of the target level of the chain, whatever level rsrc itself is.
int32_t storTargetNum(const RestRsrc& rsrc) { return storRsrcNum(RestRsrcStorTarg::of(rsrc).id); }

int32_t storLuNum(const RestRsrcStorLu& lu) { return storRsrcNum(lu.id); }

int32_t storPortNum(const RestRsrc& rsrc) {
  const auto& pcie = RestRsrcPcie::of(rsrc);
  // A function-level resource, or any other non-port PCIe level, gives -1.
  if (pcie.rsrcType != RestRsrcTypePcie::port) return -1;
  return storRsrcNum(pcie.elemId);
}

void storAddTargetsLink(JsonPcieFunc& func, const RestRsrcPcie& rsrc) {
  // Only storage functions found through the tarvikDriver discovery method get the link.
  if (func.discMethod != JsonPcieDiscMethod::tarvikDriver || !func.isStorage()) return;
  // The function's own path: its record's URL, or the function level of the resource.
  std::string base = !func.url.empty() ? func.url : rsrc.funcRsrc()->base();
  func.storageTargets = std::make_shared<JsonStorageTargCollection>(base + "/StorageTargets", std::nullopt,
                                                                    std::nullopt);
}

// ---- Multipath --------------------------------------------------------------------------------

std::string_view mpPsStatusName(JsonMpPsStatus status) {
  switch (status) {
    case JsonMpPsStatus::online: return "Online";
    case JsonMpPsStatus::offline: return "Offline";
    case JsonMpPsStatus::degraded: return "Degraded";
    case JsonMpPsStatus::changed: return "Changed";
  }
  // Reached only for a value outside the four named enumerators.
  return "Unknown";
}

bool mpPsAddStatusIssue(JsonMpPathSet& ps) {
  // An absent status counts like online: no issue, false.
  if (!ps.psStatus || *ps.psStatus == JsonMpPsStatus::online) return false;
  // The reported status string wins over the enum name. Example: degraded with no string gives
  // "<path set> status is Degraded.".
  std::string state = ps.psStatusStr ? *ps.psStatusStr : std::string(mpPsStatusName(*ps.psStatus));
  ps.diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::mpPsStatus, ps.toString() + " status is " + state + "."));
  return true;
}

std::vector<std::shared_ptr<RestRsrcMpd>> mpdLinkRsrcs(const JsonMpDirectorCollection& coll,
                                                       const RestRsrcSystem& system) {
  std::vector<std::shared_ptr<RestRsrcMpd>> out;
  // A collection with no links gives an empty vector.
  if (!coll.urls) return out;
  for (const auto& link : *coll.urls) {
    // Null links and empty URLs are skipped, so each resource returned comes from a usable URL.
    if (!link || link->url.empty()) continue;
    out.push_back(RestRsrcMpd::fromParent(system.copy(link->url)));
  }
  return out;
}

asio::awaitable<void> mpdExpandMembers(JsonMpDirectorCollection& coll, const RestRsrcSystem& system,
                                       MpdReader read) {
  // Made present first, so a collection with no readable director still answers an empty Members.
  if (!coll.members) coll.members.emplace();
  for (auto& mpd : mpdLinkRsrcs(coll, system)) {
    // Reads run one after another in link order. A record that is not a JsonMpDirector, such as a
    // status answer, is dropped by the cast.
    JsonDataPtr rec = co_await read(std::move(mpd));
    if (auto dir = std::dynamic_pointer_cast<JsonMpDirector>(rec)) coll.members->add(std::move(dir));
  }
}

// Uses the placeholder wildId when the resource has no concrete id.
std::string mpRsrcId(const RestRsrc& rsrc) { return rsrc.id ? *rsrc.id : rsrc.wildId; }

JsonDataPtr mpCheckAction(const std::shared_ptr<JsonAction>& action, JsonActionCmd expected,
                          std::string_view missingMsg, std::string_view unsupportedMsg) {
  // A missing action is reported before a wrong command, and nullptr means the action may go on.
  if (!action) return restStsCreate(std::string(missingMsg));
  if (action->command != expected) return restStsCreate(std::string(unsupportedMsg));
  return nullptr;
}

MpPsCfgCheck mpCheckPsConfiguration(const JsonMpPathSet& ps) {
  MpPsCfgCheck out;
  // Exactly one of command and error is set. No Configuration action gives "not supported", save
  // or del sets the command, and any other command gives "Unsupported configuration command.".
  if (!ps.configuration) {
    out.error = restStsCreate("Configuration is not supported.");
  } else if (ps.configuration->command == JsonActionCmd::save || ps.configuration->command == JsonActionCmd::del) {
    out.command = ps.configuration->command;
  } else {
    out.error = restStsCreate("Unsupported configuration command.");
  }
  return out;
}

}  // namespace orv
