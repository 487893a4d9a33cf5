#pragma once
// The parts of the storage and multipath families that turn what the native library returned
// into the records the API answers with. They take plain values and return or change records:
// no socket, no library, no host.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "records/core_records.h"
#include "records/pcie_records.h"
#include "records/storage_records.h"
#include "rest/rsrc_path.h"

namespace orv {

namespace asio = boost::asio;
using JsonDataPtr = std::shared_ptr<JsonData>;

// ---- Storage ----------------------------------------------------------------------------------

// An id read as a decimal integer; -1 when absent or not a number in the int32 range.
int32_t storRsrcNum(const std::optional<std::string>& id);
// The target number of the chain's storage target.
int32_t storTargetNum(const RestRsrc& rsrc);
// The logical-unit number of the chain's logical unit.
int32_t storLuNum(const RestRsrcStorLu& lu);
// The port number of the chain's PCIe level: its element number when it names a port, else -1.
int32_t storPortNum(const RestRsrc& rsrc);

// The link from an adapter record to its storage targets: for the maker's storage adapters read
// through the native library, "StorageTargets" becomes a collection with only its URL (the
// function's path + "/StorageTargets"). Other functions are left as they are.
void storAddTargetsLink(JsonPcieFunc& func, const RestRsrcPcie& rsrc);

// ---- Multipath --------------------------------------------------------------------------------

// "Online", "Offline", "Degraded", "Changed".
std::string_view mpPsStatusName(JsonMpPsStatus status);

// Adds the mpPsStatus issue "<path set> status is <PsStatusStr>." when the path set reports a
// state other than online. True when an issue was added.
bool mpPsAddStatusIssue(JsonMpPathSet& ps);

// The director resources of a collection's links, in link order: each link's URL is taken
// relative to `system` (a full URL below it, or a relative one).
std::vector<std::shared_ptr<RestRsrcMpd>> mpdLinkRsrcs(const JsonMpDirectorCollection& coll,
                                                       const RestRsrcSystem& system);

// Reads the director of one resource: the director record, or a record with status entries.
using MpdReader = std::function<asio::awaitable<JsonDataPtr>(std::shared_ptr<RestRsrcMpd>)>;

// Gives the collection its full director records: "Members" is made present (possibly empty),
// then each linked director is read in link order and added when the read gave a director.
// Directors that cannot be read are left out.
asio::awaitable<void> mpdExpandMembers(JsonMpDirectorCollection& coll, const RestRsrcSystem& system,
                                       MpdReader read);

// The director or path-set id the native calls take: the resource's id, or its placeholder.
std::string mpRsrcId(const RestRsrc& rsrc);

// Checks of a posted action member. Each answers nothing when the action may go on, or the
// error record to answer with.
JsonDataPtr mpCheckAction(const std::shared_ptr<JsonAction>& action, JsonActionCmd expected,
                          std::string_view missingMsg, std::string_view unsupportedMsg);

// The command of a path set's "Configuration" action: "save" or "delete"; or the error record.
struct MpPsCfgCheck {
  std::optional<JsonActionCmd> command;  // save or del when the action may go on
  JsonDataPtr error;
};
MpPsCfgCheck mpCheckPsConfiguration(const JsonMpPathSet& ps);

}  // namespace orv
