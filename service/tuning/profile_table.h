#pragma once
// The tuning profiles: their keys in listing order, their records, and what each one sets.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/os_props.h"
#include "records/settings_records.h"

namespace orv {

enum class ProfileKey {
  sysDefault,
  tarvikHighThroughput,
  tarvikHighIops,
  tarvikTapeHighThroughput,
  tarvikServer,
  tarvikLowLatency
};

inline constexpr std::array<ProfileKey, 6> kProfileKeys = {
    ProfileKey::sysDefault,     ProfileKey::tarvikHighThroughput,
    ProfileKey::tarvikHighIops, ProfileKey::tarvikTapeHighThroughput,
    ProfileKey::tarvikServer,   ProfileKey::tarvikLowLatency};

// The wire name of a key ("tarvikHighIops").
std::string_view profileKeyName(ProfileKey key);
// "ProfileKey." + the name.
std::string profileKeyText(ProfileKey key);
// The first key whose name equals `text` exactly; none otherwise.
std::optional<ProfileKey> profileKeyFromString(std::string_view text);

// The profile record of a key; null for tarvikServer, which is never offered.
std::shared_ptr<JsonProfile> profileByKey(ProfileKey key);

// The tuned profile a key sets on this distribution.
std::string profileTunedName(ProfileKey key, const OsProps& os);
// The CPU frequency governor a key sets: "performance", or for sysDefault `startGovernor`.
std::optional<std::string> profileGovernor(ProfileKey key,
                                           const std::optional<std::string>& startGovernor);
// The "IntCoalescing" value a key asks for: the parameter's default (absent here) for sysDefault
// and tarvikServer, 1 for tarvikHighIops, 0 otherwise.
std::optional<int64_t> profileIntCoalescing(ProfileKey key);

}  // namespace orv
