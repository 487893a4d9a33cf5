#pragma once
// The distribution's interface configuration file ("ifcfg" file) of one network interface: the
// ethtool commands (ETHTOOL_OPTS) and the MTU, so that the system's network scripts apply them
// at boot. Every other line of the file is kept as it is.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/db_file_ini.h"
#include "host/os_props.h"

namespace orv {

// A plain Linux interface name: 1 to 15 characters, not "." or "..", no "/", ":", white space
// or control character, not starting with "-". Names that reach a path or a command line from a
// request must pass this first.
bool ifNameIsPlain(std::string_view name);

class DbFileNetworkd : public DbFileIni {
 public:
  DbFileNetworkd(std::string path, std::string ifc, OsProps osProps)
      : DbFileIni(std::move(path)), ifc(std::move(ifc)), osProps(std::move(osProps)) {}

  // The file of `ifc` (under the host root): /etc/sysconfig/network/ifcfg-<ifc> on SUSE, none on
  // Ubuntu, /etc/sysconfig/network-scripts/ifcfg-<ifc> elsewhere; none for a name that is not
  // plain.
  static std::unique_ptr<DbFileNetworkd> fromIfc(const OsProps& osProps, const std::string& ifc);

  // Common entries plus ETHTOOL_OPTS = `cmds`; true when the file was written.
  bool setEthtoolCmds(const std::vector<std::string>& cmds);
  // Common entries plus MTU; true when the file was written.
  bool setMtu(int64_t mtu);

  // Also fills ethtoolCmds from ETHTOOL_OPTS (quotes removed, split at ";").
  bool readFile(DbFileOpIni& op) override;
  // Rewrites ETHTOOL_OPTS from ethtoolCmds ("cmd1; cmd2" in double quotes; removed when empty).
  bool writeFile(DbFileOpIni& op) override;

  // NAME, TYPE and STARTMODE (SUSE) or ONBOOT (others).
  void addCmnKeys(DbFileOpIni& op) const;
  static void addKey(DbFileOpIni& op, const std::string& key, const std::string& val);

  std::vector<std::string> ethtoolCmds;  // insertion-ordered, each command once
  std::string ifc;
  OsProps osProps;
};

}  // namespace orv
