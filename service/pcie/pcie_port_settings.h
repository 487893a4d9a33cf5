#pragma once
// Network port settings on Linux: applies the changed parameters of a posted port record to the
// running interface (ethtool, ip) and keeps them across reboots (ethtool.json, the interface
// configuration file, config.json "EthtoolCommands" and the NetworkManager dispatcher scripts).
//
// Request values never pick a path or a command option by themselves: the interface must be a
// plain name that exists in /sys/class/net, each value must have its parameter's kind and range,
// and the ethtool setting word of each parameter is this service's own. Anything else is refused
// before a command runs or a file changes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/db_file_ethtool.h"
#include "host/os_props.h"
#include "records/pcie_records.h"
#include "records/settings_records.h"
#include "rest/rsrc_path.h"

namespace orv {

class PcieDiscMgr;
using JsonDataPtr = std::shared_ptr<JsonData>;

// What the MTU change needs to know of the port's own scanned interface.
struct PortShimState {
  bool nmManaged = false;  // NetworkManager manages the interface
  bool linkUp = false;     // its operstate reads "up"
};

struct PortSettingsHooks {
  // Accelerated receive flow steering: remembers the interface, sizes the flow tables and runs
  // the affinity script; true when the script succeeded. Unset: irqBalanceSave.
  std::function<bool(const std::string& ifName, bool enable)> irqBalanceSave;
  // The port's Linux shim NIC, when the port has one. Unset: the manager's shim NIC of the port.
  std::function<std::optional<PortShimState>(PcieDiscMgr*, const RestRsrcPcie&)> shimState;
};

// The shim state hook for a port of `mgr`: finds the port's shim NIC now (the manager stays on
// its worker) and reads the link state from sysfs when called, so it may be called on another
// thread. Without a shim NIC the hook gives nothing.
std::function<std::optional<PortShimState>(PcieDiscMgr*, const RestRsrcPcie&)> portShimStateReader(
    PcieDiscMgr* mgr, const RestRsrcPcie& rsrc);

// The parameter's new value: "NewVal" of its first store (localHw, localSys, globalSys) that has
// one, else "NewDynVal"; null when neither is set.
Json portParamNewVal(const JsonParam& param);

// The MTU range accepted from a client (the kernel's IPv4 minimum to the largest Ethernet MTU).
inline constexpr int64_t kPortMtuMin = 68;
inline constexpr int64_t kPortMtuMax = 65535;

class PciePortSettings {
 public:
  PciePortSettings(PcieDiscMgr* mgr, OsProps osProps, PortSettingsHooks hooks)
      : mgr_(mgr), osProps_(std::move(osProps)), hooks_(std::move(hooks)) {}

  // Applies the port record's changed parameters. Nothing on success, else an error record with
  // one entry. Changes run one at a time in this process (an interface's ethtool file is read,
  // changed and written back); safe to call from any thread when the hooks are.
  JsonDataPtr setPciePortInfo(const RestRsrcPcie& rsrc, const JsonPciePort& port);

  // The ethtool file of an interface, and the same after reading it.
  static std::unique_ptr<DbFileEthtool> ethtoolCfgFile(const std::string& ifName);
  static std::unique_ptr<DbFileEthtool> ethtoolCfgOpen(const std::string& ifName);
  // Runs the pending ethtool commands and persists the interface's commands everywhere.
  JsonDataPtr ethtoolCfgSave(DbFileEthtool* file, const std::string& ifName,
                             const RestRsrcPcie& rsrc);
  // Sets the MTU in the configuration file, on the interface and in the dispatcher script.
  JsonDataPtr setMtu(const std::string& ifName, int64_t mtu, const RestRsrcPcie& rsrc);

  // True when `name` is plain and /sys/class/net/<name> exists under the host root.
  static bool isHostInterface(const std::string& name);

 private:
  JsonDataPtr applyParam(const JsonParam& p, const Json& value, DbFileEthtool* file,
                         const std::string& ifName, const RestRsrcPcie& rsrc);
  JsonDataPtr applyEthtool(const JsonParam& p, const Json& value, DbFileEthtool* file,
                           const std::string& ifName);

  PcieDiscMgr* mgr_;
  OsProps osProps_;
  PortSettingsHooks hooks_;
};

}  // namespace orv
