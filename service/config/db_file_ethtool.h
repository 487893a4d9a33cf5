#pragma once
// The ethtool commands kept for network interfaces in ethtool.json: one member per interface,
// its value the list of command texts ("-K eth0 gro on"). A command is ethtool's arguments; the
// list holds only settings that depart from the interface's defaults.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/db_file.h"

namespace orv {

class DbFileEthtool : public DbFileJson {
 public:
  DbFileEthtool(std::string path, std::string ifc)
      : DbFileJson(std::move(path)), ifc(std::move(ifc)) {}

  // Reads the file; when the member `ifc` is a list, cmds = its elements as text.
  bool readCmds();
  // Stores cmds under `ifc` in the object last read and writes the whole object.
  bool writeCmds();

  // Replaces the stored command of `setting` by "<option> <ifc> <setting> <value>". Gives
  // (whether the stored commands changed, "ethtool " + the command).
  std::pair<bool, std::string> addCmd(const std::string& option, const std::string& setting,
                                      const std::string& value);
  // Schedules "<option> <ifc> <setting> <value>" (the setting's default) to run once and drops
  // the stored command of `setting`. Gives (the dropped command, "ethtool " + the command).
  std::pair<std::optional<std::string>, std::string> rmvCmd(const std::string& option,
                                                            const std::string& setting,
                                                            const std::string& value);
  // The first stored command containing `setting` (plain substring test), removed.
  std::optional<std::string> rmvStored(const std::string& setting);

  std::string ifc;
  std::vector<std::string> cmds;       // persisted, in order
  std::vector<std::string> resetCmds;  // run once, never persisted
  bool changed = false;

 private:
  std::string build(const std::string& option, const std::string& setting,
                    const std::string& value) const;
};

}  // namespace orv
