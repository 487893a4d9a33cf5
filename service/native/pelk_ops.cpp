/*
 * Every library operation here builds a call wrapper (PelkDllAdap, PelkDllStor, PelkDllMp or plain
 * PelkDll) from paths.lib and the request's ids, invokes one binding on it, and decodes the
 * returned PelkJsonOut as the expected record type while the wrapper is still in scope. The tool
 * operations instead build a PelkExe command line, put a record encoded as JSON on standard input,
 * and await execJson. The credential check needs only the exit status. The adapter-list helpers
 * turn an optional set into a filtered, sorted vector.
 */
#include "native/pelk_ops.h"

#include <algorithm>

#include "host/paths.h"
#include "native/pelk_dll.h"
#include "native/pelk_exe.h"
#include "records/netstat_records.h"
#include "records/pcie_records.h"
#include "records/settings_records.h"
#include "records/storage_records.h"

namespace orv {

// Used as a default argument, so it is evaluated again at each call that omits paths.
PelkPaths pelkDefaultPaths() { return PelkPaths{pathToPluginLib(), pathToPluginExe()}; }

namespace {

using AdapCall = PelkJsonOut (PelkBindings::*)(PelkAdapIn);
using StorCall = PelkJsonOut (PelkBindings::*)(PelkStorIn, PelkAdapIn);
using MpCall = PelkJsonOut (PelkBindings::*)(PelkMpIn);

// A member pointer lets one helper serve every binding shaped PelkJsonOut(PelkAdapIn). Here flags
// carries the discovery method, and portNum stays -1 for operations that have no number, such as
// pelkAdapGetInfo.
template <class T>
JsonDataPtr adapCall(AdapCall call, const PelkPaths& paths, const std::string& adapId, int32_t flags,
                     const std::string& rsrcPath, int32_t portNum = -1) {
  PelkDllAdap dll(paths.lib, adapId, flags, rsrcPath, portNum);
  // The binding takes PelkAdapIn by value, so the wrapper's input is dereferenced and copied into
  // the call.
  PelkJsonOut out = (dll.bindings.*call)(*dll.adapIn);
  // Decoding happens before return, while dll is still alive.
  return dll.decodeJson<T>(out);
}

// Same pattern for bindings taking the storage input first and the adapter input second. Callers
// pass -1 for a target or logical-unit number the operation lacks.
template <class T>
JsonDataPtr storCall(StorCall call, const PelkPaths& paths, const std::string& adapId, int32_t portNum,
                     int32_t queryLevel, const std::string& rsrcPath, int32_t targetId, int32_t luId) {
  PelkDllStor dll(paths.lib, adapId, portNum, queryLevel, rsrcPath, targetId, luId);
  PelkJsonOut out = (dll.bindings.*call)(*dll.storIn, *dll.adapIn);
  return dll.decodeJson<T>(out);
}

// psId stays nullopt for director-level operations, which have no path-set id.
template <class T>
JsonDataPtr mpCall(MpCall call, const PelkPaths& paths, const std::string& mpdId, const std::string& rsrcPath,
                   const std::optional<std::string>& psId = std::nullopt) {
  PelkDllMp dll(paths.lib, mpdId, rsrcPath, psId);
  PelkJsonOut out = (dll.bindings.*call)(*dll.mpIn);
  return dll.decodeJson<T>(out);
}

// The same text form as the REST bodies: one blank per nesting level.
std::string encodeRecord(JsonData& rec) { return rec.toJson().dump(1); }

}  // namespace

// ---- Adapters -------------------------------------------------------------------------------

JsonDataPtr pelkAdapDiscList(const std::string& sysPath, int32_t discMethod, const PelkPaths& paths) {
  // Discovery has no adapter yet, so adapId is empty and the system path serves as the resource
  // path.
  return adapCall<JsonPcieFuncCollection>(&PelkBindings::PelkAdapDiscList, paths, "", discMethod, sysPath);
}

JsonDataPtr pelkAdapGetInfo(const std::string& funcPath, int32_t discMethod, const std::string& adapId,
                            const PelkPaths& paths) {
  return adapCall<JsonPcieFunc>(&PelkBindings::PelkAdapGetInfo, paths, adapId, discMethod, funcPath);
}

JsonDataPtr pelkAdapPortGetInfo(const std::string& portPath, int32_t discMethod, const std::string& adapId,
                                int32_t portNum, const PelkPaths& paths) {
  return adapCall<JsonPciePort>(&PelkBindings::PelkAdapPortGetInfo, paths, adapId, discMethod, portPath,
                                portNum);
}

JsonDataPtr pelkAdapPhyGetInfo(const std::string& phyPath, int32_t discMethod, const std::string& adapId,
                               int32_t phyNum, const PelkPaths& paths) {
  return adapCall<JsonPciePhy>(&PelkBindings::PelkAdapPhyGetInfo, paths, adapId, discMethod, phyPath, phyNum);
}

JsonDataPtr pelkAdapConnGetInfo(const std::string& connPath, int32_t discMethod, const std::string& adapId,
                                int32_t connNum, const PelkPaths& paths) {
  return adapCall<JsonPcieConn>(&PelkBindings::PelkAdapConnGetInfo, paths, adapId, discMethod, connPath,
                                connNum);
}

JsonDataPtr pelkAdapPhyResetStats(const std::string& phyPath, int32_t discMethod, const std::string& adapId,
                                  int32_t phyNum, const PelkPaths& paths) {
  return adapCall<JsonPciePhy>(&PelkBindings::PelkAdapPhyResetStats, paths, adapId, discMethod, phyPath,
                               phyNum);
}

JsonDataPtr pelkAdapUpdFlash(const std::string& funcPath, int32_t discMethod, const std::string& adapId,
                             std::span<const uint8_t> image, const PelkPaths& paths) {
  // Not routed through adapCall because the image is an extra constructor argument; the -1 port
  // number is written out only to reach that parameter.
  PelkDllAdap dll(paths.lib, adapId, discMethod, funcPath, -1, image);
  PelkJsonOut out = dll.bindings.PelkAdapUpdFlash(*dll.adapIn);
  return dll.decodeJson<JsonPcieFunc>(out);
}

JsonDataPtr pelkAdapLocateBeacon(const std::string& funcPath, int32_t discMethod, const std::string& adapId,
                                 bool on, const PelkPaths& paths) {
  PelkDllAdap dll(paths.lib, adapId, discMethod, funcPath);
  // The beacon binding takes a second int argument, 1 for on and 0 for off, so it does not fit the
  // AdapCall shape.
  PelkJsonOut out = dll.bindings.PelkAdapLocateBeacon(*dll.adapIn, on ? 1 : 0);
  return dll.decodeJson<JsonPcieFunc>(out);
}

JsonDataPtr pelkMlxGetPhyStats(const std::string& devName, const PelkPaths& paths) {
  // Frees the pelkStrDup copy with std::free at scope exit, also when a later line throws. Because
  // name is declared before dll, it is destroyed after dll.
  struct TextOwner {
    char* p;
    ~TextOwner() { std::free(p); }
  } name{pelkStrDup(devName)};
  PelkDll dll(paths.lib);
  PelkJsonOut out = dll.bindings.PelkMlxGetPhyStats(name.p);
  // Uses PelkJsonResult directly, then closes dll explicitly, only after the answer is fully
  // deserialized.
  auto answer = PelkJsonResult::deserialize<JsonPciePhyNetStats>(PelkJsonResult::fromDll(dll, out));
  dll.close();
  return answer;
}

// ---- Storage --------------------------------------------------------------------------------

JsonDataPtr pelkStorDiscList(const std::string& adapId, const std::string& funcPath, int32_t queryLevel,
                             int32_t portNum, const PelkPaths& paths) {
  // The parameter order differs from storCall's. For example, pelkStorDiscList("a", "/p", 4, -1)
  // reaches the wrapper as adapId "a", port -1, level 4, path "/p", target -1, unit -1.
  return storCall<JsonStorageTargCollection>(&PelkBindings::PelkStorDiscList, paths, adapId, portNum,
                                             queryLevel, funcPath, -1, -1);
}

JsonDataPtr pelkStorTargGetInfo(const std::string& adapId, int32_t portNum, int32_t queryLevel,
                                const std::string& targPath, int32_t targetNum, const PelkPaths& paths) {
  // Only the logical-unit number is absent here, so it is -1.
  return storCall<JsonStorageTarg>(&PelkBindings::PelkStorTargGetInfo, paths, adapId, portNum, queryLevel,
                                   targPath, targetNum, -1);
}

JsonDataPtr pelkStorLuGetInfo(const std::string& adapId, int32_t luNum, const std::string& luPath,
                              int32_t portNum, int32_t queryLevel, int32_t targetNum, const PelkPaths& paths) {
  return storCall<JsonStorageLu>(&PelkBindings::PelkStorLuGetInfo, paths, adapId, portNum, queryLevel, luPath,
                                 targetNum, luNum);
}

// ---- Multipath ------------------------------------------------------------------------------

JsonDataPtr pelkMpdDiscList(const std::string& sysPath, const PelkPaths& paths) {
  // The director list, like adapter discovery, has no id yet and passes an empty one.
  return mpCall<JsonMpDirectorCollection>(&PelkBindings::PelkMpdDiscList, paths, "", sysPath);
}

JsonDataPtr pelkMpdGetInfo(const std::string& mpdPath, const std::string& mpdId, const PelkPaths& paths) {
  return mpCall<JsonMpDirector>(&PelkBindings::PelkMpdGetInfo, paths, mpdId, mpdPath);
}

JsonDataPtr pelkMpdRescan(const std::string& mpdPath, const std::string& mpdId, const PelkPaths& paths) {
  return mpCall<JsonMpDirector>(&PelkBindings::PelkMpdRescan, paths, mpdId, mpdPath);
}

JsonDataPtr pelkMpCfgFileSave(const std::string& mpdPath, const std::string& mpdId, const PelkPaths& paths) {
  return mpCall<JsonMpDirector>(&PelkBindings::PelkMpCfgFileSave, paths, mpdId, mpdPath);
}

JsonDataPtr pelkMpPsDiscList(const std::string& mpdPath, const std::string& mpdId, const PelkPaths& paths) {
  return mpCall<JsonMpPathSetCollection>(&PelkBindings::PelkMpPsDiscList, paths, mpdId, mpdPath);
}

JsonDataPtr pelkMpPsGetInfo(const std::string& psPath, const std::string& mpdId, const std::string& psId,
                            const PelkPaths& paths) {
  return mpCall<JsonMpPathSet>(&PelkBindings::PelkMpPsGetInfo, paths, mpdId, psPath, psId);
}

JsonDataPtr pelkMpPsResetStats(const std::string& psPath, const std::string& mpdId, const std::string& psId,
                               const PelkPaths& paths) {
  return mpCall<JsonMpPathSet>(&PelkBindings::PelkMpPsResetStats, paths, mpdId, psPath, psId);
}

JsonDataPtr pelkMpPsCommitCfg(const std::string& psPath, const std::string& mpdId, const std::string& psId,
                              const PelkPaths& paths) {
  return mpCall<JsonMpPathSet>(&PelkBindings::PelkMpPsCommitCfg, paths, mpdId, psPath, psId);
}

JsonDataPtr pelkMpPsDeleteCfg(const std::string& psPath, const std::string& mpdId, const std::string& psId,
                              const PelkPaths& paths) {
  return mpCall<JsonMpPathSet>(&PelkBindings::PelkMpPsDeleteCfg, paths, mpdId, psPath, psId);
}

// ---- Tool operations ------------------------------------------------------------------------

boost::asio::awaitable<JsonDataPtr> pelkAdapSetInfo(std::string funcPath, int32_t discMethod,
                                                    std::string adapId, std::shared_ptr<JsonPcieFunc> func,
                                                    PelkPaths paths) {
  // The encoded record becomes stdinJson, so the command line gains "-j" and its UTF-16 length.
  // funcPath fills the resource-path slot after "-u:".
  PelkExeAdap exe(paths.exe, "PelkAdapSetInfo", discMethod, funcPath, adapId, encodeRecord(*func));
  // execJson runs on a copy of exe and yields either the decoded JsonPcieFunc or a failure
  // JsonData.
  co_return co_await exe.execJson<JsonPcieFunc>();
}

boost::asio::awaitable<JsonDataPtr> pelkMpPsSetInfo(std::string psPath, std::string mpdId, std::string psId,
                                                    std::shared_ptr<JsonMpPathSet> pathSet, PelkPaths paths) {
  PelkExeMp exe(paths.exe, "PelkMpPsSetInfo", psPath, mpdId, psId, encodeRecord(*pathSet));
  co_return co_await exe.execJson<JsonMpPathSet>();
}

boost::asio::awaitable<bool> pelkCredAuthenticate(std::string productId, std::string user, std::string password,
                                                  PelkPaths paths) {
  // No standard input is given, so no "-j" is appended. The tool sees -f PelkCredAuthenticate -p
  // productId -w user -x password.
  PelkExe exe(paths.exe, "PelkCredAuthenticate", {"-p", productId, "-w", user, "-x", password});
  // Output is read and discarded, so it is neither kept nor checked for UTF-8; only the exit
  // status decides.
  exe.keepOutput = false;
  // A killed run reports exit status 128 + SIGKILL, which is 137 on Linux; that is not 0, so the
  // result is false.
  exe.timeout = std::chrono::seconds(10);  // a credential check that hangs is a refusal
  PelkExeOutput r = co_await exe.exec();
  co_return r.exitCode == 0;
}

// ---- Adapter lists --------------------------------------------------------------------------

PcieFuncList adapterListOf(const std::optional<PcieFuncSet>& set) {
  if (!set) return {};
  // Copies the shared pointers, not the records, in the set's own order.
  return PcieFuncList(set->items().begin(), set->items().end());
}

PcieFuncList supportedAdapters(const PcieFuncList& list) {
  PcieFuncList out;
  // Null entries and functions whose isTarvikSupp is false are dropped before sorting.
  for (const auto& f : list)
    if (f && f->isTarvikSupp()) out.push_back(f);
  // stable_sort keeps list order among entries the comparator treats as equal, which is what keeps
  // id-less functions in their original order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // If either id is missing, a sorts before b only when a has an id and b does not. For ids
    // [none, "2", none, "10"], the two with ids come first, ordered by compareTo, then both
    // id-less entries in list order.
    if (!a->id || !b->id) return a->id.has_value() && !b->id.has_value();
    return a->compareTo(*b) < 0;
  });
  return out;
}

}  // namespace orv
