// Simulated adapters: answers of the native adapter library computed from an inventory file,
// with changes kept in a locked state file. Shared by libpelk.so and the pelk tool.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::pelksim {

using Json = nlohmann::ordered_json;

// Result codes of the simulated library and tool (0 = success).
enum ResultCode : int {
  kOk = 0,
  kErrInvalidInput = 2,
  kErrNotFound = 3,
  kErrUnsupported = 4,
  kErrInventory = 5,
  kErrState = 6,
  kErrInternal = 9,
};

// The answer of one call: result code and the JSON object that is printed or returned.
struct Result {
  int rc = kOk;
  Json json = Json::object();
};

// A status entry {"Message", "Severity", "Id"}; the id is left out when empty.
Json stsEntry(const std::string& msg, const std::string& sev = "error", const std::string& id = {});
// A failure result holding a single status entry.
Result failure(int rc, const std::string& msg, const std::string& id = {},
               const std::string& sev = "error");

// Where the inventory and the state are read from.
struct SimEnv {
  std::string inventoryPath;
  std::string statePath;  // empty: changes are not kept between calls

  // PELK_SIM_INVENTORY (default: sample-inventory.json in defaultDir) and PELK_SIM_STATE.
  static SimEnv fromEnvironment(const std::string& defaultDir);
};

// The native input records, read into plain values (the image bytes are only viewed).
struct AdapArgs {
  int32_t flags = 0;
  int32_t elemNum = -1;
  std::optional<std::string> path;
  std::optional<std::string> adapId;
  // The caller's bytes (a firmware image), valid for the call; never copied, as an image can be
  // hundreds of MiB.
  std::span<const uint8_t> data;
};

struct StorArgs {
  int32_t level = 0;
  int32_t targetNum = -1;
  int32_t luNum = -1;
};

struct MpArgs {
  std::optional<std::string> path;
  std::optional<std::string> mpdId;
  std::optional<std::string> psId;
};

// The storage query level the simulated library understands.
inline constexpr int32_t kStorQueryLevel = 4;

class Simulator {
 public:
  explicit Simulator(SimEnv env) : env_(std::move(env)) {}

  Result adapDiscList(const AdapArgs& a);
  Result adapGetInfo(const AdapArgs& a);
  Result adapPortGetInfo(const AdapArgs& a);
  Result adapPhyGetInfo(const AdapArgs& a);
  Result adapPhyResetStats(const AdapArgs& a);
  Result adapConnGetInfo(const AdapArgs& a);
  Result adapUpdFlash(const AdapArgs& a);
  Result adapLocateBeacon(const AdapArgs& a, int start);
  Result adapSetInfo(const AdapArgs& a, const Json& func);

  Result storDiscList(const StorArgs& s, const AdapArgs& a);
  Result storTargGetInfo(const StorArgs& s, const AdapArgs& a);
  Result storLuGetInfo(const StorArgs& s, const AdapArgs& a);

  Result mpdDiscList(const MpArgs& m);
  Result mpdGetInfo(const MpArgs& m);
  Result mpdRescan(const MpArgs& m);
  Result mpCfgFileSave(const MpArgs& m);
  Result mpPsDiscList(const MpArgs& m);
  Result mpPsGetInfo(const MpArgs& m);
  Result mpPsResetStats(const MpArgs& m);
  Result mpPsCommitCfg(const MpArgs& m);
  Result mpPsDeleteCfg(const MpArgs& m);
  Result mpPsSetInfo(const MpArgs& m, const Json& pathSet);

  Result mlxGetPhyStats(const std::optional<std::string>& name);

 private:
  SimEnv env_;
};

// Serialises a result object as compact JSON text (invalid UTF-8 is replaced, never thrown).
std::string dumpJson(const Json& j);

}  // namespace orv::pelksim
