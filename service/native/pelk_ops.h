#pragma once
// The operations through which the service asks the native adapter library for data or actions.
// Each answers the expected record on success, or a bare JsonData whose status entries describe
// the failure; test the answer with asPelkRecord<T>. A library that cannot be loaded, a missing
// export or a tool that cannot be started escapes as PelkError.
//
// Library operations are synchronous and load and unload their own library instance; tool
// operations are coroutines on the caller's executor.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native/pelk_result.h"
#include "records/core_records.h"

namespace orv {

class JsonPcieFunc;
class JsonMpPathSet;

// Where the library and its tool lie. The default is libpelk.so and pelk as the host layer finds
// them (beside the executable, or in the development tree); tests point them elsewhere.
struct PelkPaths {
  std::string lib;
  std::string exe;
};
PelkPaths pelkDefaultPaths();

// The storage query level every storage handler passes.
inline constexpr int32_t kPelkStorQueryLevel = 4;
// The product id of the credential check.
inline constexpr const char* kPelkProductId = "orvanes";

using JsonDataPtr = std::shared_ptr<JsonData>;

// ---- Adapters (PelkAdapIn with the discovery method bits as flags word) -----------------------
JsonDataPtr pelkAdapDiscList(const std::string& sysPath, int32_t discMethod,
                             const PelkPaths& paths = pelkDefaultPaths());  // JsonPcieFuncCollection
JsonDataPtr pelkAdapGetInfo(const std::string& funcPath, int32_t discMethod, const std::string& adapId,
                            const PelkPaths& paths = pelkDefaultPaths());  // JsonPcieFunc
JsonDataPtr pelkAdapPortGetInfo(const std::string& portPath, int32_t discMethod, const std::string& adapId,
                                int32_t portNum, const PelkPaths& paths = pelkDefaultPaths());  // JsonPciePort
JsonDataPtr pelkAdapPhyGetInfo(const std::string& phyPath, int32_t discMethod, const std::string& adapId,
                               int32_t phyNum, const PelkPaths& paths = pelkDefaultPaths());  // JsonPciePhy
JsonDataPtr pelkAdapConnGetInfo(const std::string& connPath, int32_t discMethod, const std::string& adapId,
                                int32_t connNum, const PelkPaths& paths = pelkDefaultPaths());  // JsonPcieConn
JsonDataPtr pelkAdapPhyResetStats(const std::string& phyPath, int32_t discMethod, const std::string& adapId,
                                  int32_t phyNum, const PelkPaths& paths = pelkDefaultPaths());  // JsonPciePhy
JsonDataPtr pelkAdapUpdFlash(const std::string& funcPath, int32_t discMethod, const std::string& adapId,
                             std::span<const uint8_t> image,
                             const PelkPaths& paths = pelkDefaultPaths());  // JsonPcieFunc
JsonDataPtr pelkAdapLocateBeacon(const std::string& funcPath, int32_t discMethod, const std::string& adapId,
                                 bool on, const PelkPaths& paths = pelkDefaultPaths());  // JsonPcieFunc

// Vendor network adapter statistics by device name (JsonPciePhyNetStats).
JsonDataPtr pelkMlxGetPhyStats(const std::string& devName, const PelkPaths& paths = pelkDefaultPaths());

// ---- Storage (PelkStorIn first, PelkAdapIn with flags word 1 second) --------------------------
JsonDataPtr pelkStorDiscList(const std::string& adapId, const std::string& funcPath, int32_t queryLevel,
                             int32_t portNum = -1,
                             const PelkPaths& paths = pelkDefaultPaths());  // JsonStorageTargCollection
JsonDataPtr pelkStorTargGetInfo(const std::string& adapId, int32_t portNum, int32_t queryLevel,
                                const std::string& targPath, int32_t targetNum,
                                const PelkPaths& paths = pelkDefaultPaths());  // JsonStorageTarg
JsonDataPtr pelkStorLuGetInfo(const std::string& adapId, int32_t luNum, const std::string& luPath,
                              int32_t portNum, int32_t queryLevel, int32_t targetNum,
                              const PelkPaths& paths = pelkDefaultPaths());  // JsonStorageLu

// ---- Multipath (PelkMpIn) ---------------------------------------------------------------------
JsonDataPtr pelkMpdDiscList(const std::string& sysPath,
                            const PelkPaths& paths = pelkDefaultPaths());  // JsonMpDirectorCollection
JsonDataPtr pelkMpdGetInfo(const std::string& mpdPath, const std::string& mpdId,
                           const PelkPaths& paths = pelkDefaultPaths());  // JsonMpDirector
JsonDataPtr pelkMpdRescan(const std::string& mpdPath, const std::string& mpdId,
                          const PelkPaths& paths = pelkDefaultPaths());  // JsonMpDirector
JsonDataPtr pelkMpCfgFileSave(const std::string& mpdPath, const std::string& mpdId,
                              const PelkPaths& paths = pelkDefaultPaths());  // JsonMpDirector
JsonDataPtr pelkMpPsDiscList(const std::string& mpdPath, const std::string& mpdId,
                             const PelkPaths& paths = pelkDefaultPaths());  // JsonMpPathSetCollection
JsonDataPtr pelkMpPsGetInfo(const std::string& psPath, const std::string& mpdId, const std::string& psId,
                            const PelkPaths& paths = pelkDefaultPaths());  // JsonMpPathSet
JsonDataPtr pelkMpPsResetStats(const std::string& psPath, const std::string& mpdId, const std::string& psId,
                               const PelkPaths& paths = pelkDefaultPaths());  // JsonMpPathSet
JsonDataPtr pelkMpPsCommitCfg(const std::string& psPath, const std::string& mpdId, const std::string& psId,
                              const PelkPaths& paths = pelkDefaultPaths());  // JsonMpPathSet
JsonDataPtr pelkMpPsDeleteCfg(const std::string& psPath, const std::string& mpdId, const std::string& psId,
                              const PelkPaths& paths = pelkDefaultPaths());  // JsonMpPathSet

// ---- Tool operations (arguments by value: they outlive the caller's frame) -------------------
// "PelkAdapSetInfo" with the function record on standard input; answers JsonPcieFunc.
boost::asio::awaitable<JsonDataPtr> pelkAdapSetInfo(std::string funcPath, int32_t discMethod,
                                                    std::string adapId, std::shared_ptr<JsonPcieFunc> func,
                                                    PelkPaths paths = pelkDefaultPaths());
// "PelkMpPsSetInfo" with the path-set record on standard input; answers JsonMpPathSet.
boost::asio::awaitable<JsonDataPtr> pelkMpPsSetInfo(std::string psPath, std::string mpdId, std::string psId,
                                                    std::shared_ptr<JsonMpPathSet> pathSet,
                                                    PelkPaths paths = pelkDefaultPaths());
// True exactly when the tool exits with status 0; its output is not read.
boost::asio::awaitable<bool> pelkCredAuthenticate(std::string productId, std::string user,
                                                  std::string password, PelkPaths paths = pelkDefaultPaths());

// ---- Adapter lists ----------------------------------------------------------------------------
using PcieFuncList = std::vector<std::shared_ptr<JsonPcieFunc>>;
using PcieFuncSet = RsrcSet<JsonPcieFunc>;
// The functions of `set` in set order; empty when absent.
PcieFuncList adapterListOf(const std::optional<PcieFuncSet>& set);
// The maker's adapters of `list` (those with an adapter type), in resource order (numeric ids
// numerically, others as text; functions without an id last, in list order).
PcieFuncList supportedAdapters(const PcieFuncList& list);

}  // namespace orv
