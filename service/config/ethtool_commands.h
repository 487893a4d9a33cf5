#pragma once
// Where the persisted settings of one network interface are kept besides ethtool.json and the
// interface configuration file: the "EthtoolCommands" list of config.json and the two
// NetworkManager dispatcher scripts that apply the ethtool commands and the MTU when the
// interface comes up.
#include <cstdint>
#include <string>
#include <vector>

#include "config/db_file.h"

namespace orv {

// In `misc` (config.json), under "EthtoolCommands": drops every text entry that contains `ifc`,
// appends `cmds`, and removes the member when the list ends up empty. Entries of other kinds are
// kept. False when the locked operation did not run.
bool ethtoolCommandsStore(const DbFileJson& misc, const std::string& ifc,
                          const std::vector<std::string>& cmds);

// NetworkManager's dispatcher folder under the host root, and whether it exists.
std::string nmDispatcherDir();
bool nmDispatcherPresent();

// The script 21-ethtool-<ifc>: runs each command with ethtool when <ifc> comes up.
std::string dispatcherEthtoolScript(const std::string& ifc, const std::vector<std::string>& cmds);
// The script 22-ifconfig-<ifc>: sets the MTU when <ifc> comes up.
std::string dispatcherMtuScript(const std::string& ifc, int64_t mtu);

// Replaces the file `path` with `content` (mode 0755, as the dispatcher runs only executable
// scripts); the new content appears at once or not at all. False on any failure.
bool writeScriptFile(const std::string& path, const std::string& content);

}  // namespace orv
