/*
 * Holds one interface's ethtool commands in memory between a read and a write of ethtool.json.
 * readCmds loads the whole file into the cache, addCmd and rmvCmd edit cmds and resetCmds, and
 * writeCmds stores cmds into the cached object and writes all of it. Members of other interfaces
 * survive only when readCmds ran first.
 */
#include "config/db_file_ethtool.h"

namespace orv {

bool DbFileEthtool::readCmds() {
  if (!unsafeReadFile()) return false;
  auto it = cache().find(ifc);
  // When the member is missing or not a list, cmds keeps what it held. Elements that are not text
  // become their JSON text.
  if (it != cache().end() && it->is_array()) {
    cmds.clear();
    for (const auto& e : *it) cmds.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  }
  return true;
}

bool DbFileEthtool::writeCmds() {
  JsonObj list = JsonObj::array();
  for (const auto& c : cmds) list.push_back(c);
  unsafeSetVal(ifc, std::move(list));
  return unsafeWriteFile();
}

std::string DbFileEthtool::build(const std::string& option, const std::string& setting,
                                 const std::string& value) const {
  return option + " " + ifc + " " + setting + " " + value;
}

std::optional<std::string> DbFileEthtool::rmvStored(const std::string& setting) {
  for (auto it = cmds.begin(); it != cmds.end(); ++it) {
    if (it->find(setting) == std::string::npos) continue;
    std::string old = std::move(*it);
    cmds.erase(it);
    return old;
  }
  return std::nullopt;
}

std::pair<bool, std::string> DbFileEthtool::addCmd(const std::string& option,
                                                   const std::string& setting,
                                                   const std::string& value) {
  std::string cmd = build(option, setting, value);
  auto old = rmvStored(setting);
  cmds.push_back(cmd);
  changed = true;
  // True when nothing was stored or the stored command differs. Example: with "-K eth0 gro off"
  // stored, addCmd("-K", "gro", "on") builds "-K eth0 gro on", so the result is true.
  return {old != cmd, "ethtool " + cmd};
}

std::pair<std::optional<std::string>, std::string> DbFileEthtool::rmvCmd(const std::string& option,
                                                                         const std::string& setting,
                                                                         const std::string& value) {
  std::string cmd = build(option, setting, value);
  resetCmds.push_back(cmd);
  changed = true;
  return {rmvStored(setting), "ethtool " + cmd};
}

}  // namespace orv
