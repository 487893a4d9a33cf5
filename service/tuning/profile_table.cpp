/*
 * Maps each ProfileKey to its wire name, the profile record offered to clients, and the tuned
 * profile, CPU governor and interrupt coalescing value that applying the key sets.
 * profileKeyFromString walks kProfileKeys through profileKeyName, so a key added to the enum needs
 * a case here and an entry there before it can be parsed.
 */
#include "tuning/profile_table.h"

namespace orv {

std::string_view profileKeyName(ProfileKey key) {
  switch (key) {
    case ProfileKey::sysDefault:
      return "sysDefault";
    case ProfileKey::tarvikHighThroughput:
      return "tarvikHighThroughput";
    case ProfileKey::tarvikHighIops:
      return "tarvikHighIops";
    case ProfileKey::tarvikTapeHighThroughput:
      return "tarvikTapeHighThroughput";
    case ProfileKey::tarvikServer:
      return "tarvikServer";
    case ProfileKey::tarvikLowLatency:
      return "tarvikLowLatency";
  }
  // Reached only for a value that no case names, since every enumerator returns above.
  return "";
}

std::string profileKeyText(ProfileKey key) {
  return "ProfileKey." + std::string(profileKeyName(key));
}

// Linear, case-sensitive scan in kProfileKeys order, so "sysdefault" gives nullopt.
std::optional<ProfileKey> profileKeyFromString(std::string_view text) {
  for (auto k : kProfileKeys)
    if (profileKeyName(k) == text) return k;
  return std::nullopt;
}

std::shared_ptr<JsonProfile> profileByKey(ProfileKey key) {
  const std::string name(profileKeyName(key));
  switch (key) {
    case ProfileKey::sysDefault:
      return std::make_shared<JsonProfile>(name, "System Default", "Set the system defaults.");
    case ProfileKey::tarvikHighThroughput:
      return std::make_shared<JsonProfile>(
          name, "High Throughput",
          "Optimize for high throughput over low latency for large data transfers.");
    case ProfileKey::tarvikHighIops:
      return std::make_shared<JsonProfile>(
          name, "High IOPS",
          "Optimize for high throughput over low latency for small data transfers.");
    case ProfileKey::tarvikTapeHighThroughput:
      return std::make_shared<JsonProfile>(name, "Tape High Throughput",
                                           "Optimize for high throughput when using tape devices.");
    case ProfileKey::tarvikServer:
      // tarvikServer has no record, so it is left out of the offered list, and callers that apply
      // a profile report it as not recognized.
      return nullptr;
    case ProfileKey::tarvikLowLatency:
      return std::make_shared<JsonProfile>(name, "Low Latency",
                                           "Optimize for low latency over high throughput.");
  }
  return nullptr;
}

std::string profileTunedName(ProfileKey key, const OsProps& os) {
  switch (key) {
    case ProfileKey::sysDefault:
      // On Ubuntu and SUSE the default is tuned's balanced profile; other distributions use
      // throughput-performance.
      return os.isUbuntu() || os.isSuse() ? "balanced" : "throughput-performance";
    case ProfileKey::tarvikLowLatency:
      return "latency-performance";
    default:
      return "throughput-performance";
  }
}

std::optional<std::string> profileGovernor(ProfileKey key,
                                           const std::optional<std::string>& startGovernor) {
  // sysDefault restores the governor seen at start-up, which may itself be absent; every other key
  // forces performance.
  if (key == ProfileKey::sysDefault) return startGovernor;
  return std::string("performance");
}

std::optional<int64_t> profileIntCoalescing(ProfileKey key) {
  switch (key) {
    case ProfileKey::sysDefault:
    case ProfileKey::tarvikServer:
      // Absent tells the caller to restore the parameter's default; for example, tarvikHighIops
      // gives 1 and tarvikLowLatency gives 0.
      return std::nullopt;
    case ProfileKey::tarvikHighIops:
      return 1;
    default:
      return 0;
  }
}

}  // namespace orv
