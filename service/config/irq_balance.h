#pragma once
// Interrupt affinity for accelerated receive flow steering: the set of interfaces with the
// feature on ("IrqBalance" of config.json), the kernel's flow table sizes, and the affinity
// script set_tarvik_affinity.sh (beside the service in irqbalance/). Part of the performance
// tuning; it lives with the settings files so that the port settings below the families can
// call it.
#include <optional>
#include <string>
#include <vector>

namespace orv {

// The flow table size written when the feature is switched on.
inline constexpr const char* kRpsFlowEntries = "32768";

// The saved list of interfaces, or none when "IrqBalance" is absent.
std::optional<std::vector<std::string>> irqBalanceRawList();

// Removes `ifName` from the saved list, appends it again when enabling (the member is removed
// when the list ends up empty), then irqBalanceRun. A name that is not a plain interface name
// gives false and changes nothing.
bool irqBalanceSave(const std::string& ifName, bool enable);

// When enabling: "32768" into /proc/sys/net/core/rps_sock_flow_entries and into the
// rps_flow_cnt file of every rx-<n> queue of the interface (existing files only). Then the script
// with "start" or "stop"; true when it exits with 0.
bool irqBalanceRun(const std::string& ifName, bool enable);

}  // namespace orv
