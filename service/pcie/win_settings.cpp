// Windows settings paths: registry values of port parameters, RoCE option and firmware update.
#include "pcie/win_settings.h"

#include <algorithm>

#include "pcie/pcie_disc_mgr.h"
#include "pcie/vendor_tools.h"

namespace orv {

namespace {

// The option is always saved under this key, whatever store key the posted record names.
constexpr std::string_view kRoceStoreKey = "support_rdma";

JsonDataPtr wrongFormat(const JsonParam& p) {
  return restStsCreate(p.friendlyName + " value in wrong format.");
}

// Prepends -dev=<ifDesc> to the arguments and runs the tool with the tools directory as its
// working directory. The args vector is taken by value, so the insert leaves the caller's list
// untouched.
ShellResult runBnxtnvm(WinPlatform& platform, const std::string& ifDesc,
                       std::vector<std::string> args) {
  args.insert(args.begin(), "-dev=" + ifDesc);
  const std::string dir = platform.toolsDir();
  return platform.run(dir + "\\bnxtnvm.exe", args, dir);
}

}  // namespace

JsonDataPtr winCollectRegParam(const JsonParam& p, const Json& v, WinRegValues& values) {
  // A skipped parameter returns nullptr just as a success does; only error records signal failure.
  if (v.is_null() || !p.storeKey) return nullptr;
  const std::string& storeKey = *p.storeKey;
  if (p.key == "interface-mtu" || p.key == "interface-rss-profile") {
    if (!v.is_number_integer()) return wrongFormat(p);
    if (p.key == "interface-mtu") {
      // Unsigned values above the signed range read as negative here and are refused too.
      const int64_t mtu = v.get<int64_t>();
      if (mtu < kWinMtuMin || mtu > kWinMtuMax) return wrongFormat(p);
      // The stored value is the MTU plus 14, checked before adding: 1500 is stored as 1514, and
      // 65535 as 65549.
      values[storeKey] = mtu + 14;
    } else {
      // The RSS profile integer is stored without a range check.
      values[storeKey] = v.get<int64_t>();
    }
    return nullptr;
  }
  if (p.key == "interface-lso" || p.key == "interface-rsc" || p.key == "interface-rss" ||
      p.key == "interface-flow-control") {
    if (!v.is_boolean()) return wrongFormat(p);
    // Flow control writes 3 when on; the other flags write 1. Off writes 0 for all of them.
    const int64_t on = p.key == "interface-flow-control" ? 3 : 1;
    const int64_t value = v.get<bool>() ? on : 0;
    // With the ipSuffix format one parameter fills two values: store key X gives XIPv4 and XIPv6,
    // both set to the same number.
    if (p.keyFormat == JsonParamKeyFmt::ipSuffix) {
      values[storeKey + "IPv4"] = value;
      values[storeKey + "IPv6"] = value;
    } else {
      values[storeKey] = value;
    }
    return nullptr;
  }
  // Any other key is refused. Values collected earlier for the same request stay in the map.
  return restStsCreate("Saving " + p.friendlyName + " is not implemented.");
}

JsonDataPtr winApplyRegValues(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc,
                              const std::optional<std::string>& pnpDevId,
                              const WinRegValues& values) {
  if (values.empty()) return nullptr;
  const std::string elem = rsrc.elemName();
  if (!pnpDevId || pnpDevId->empty())
    return restStsCreate(elem + " does not have a PnP device ID.");
  // The key is the one of the port's own adapter: a posted id naming another device is refused.
  auto* nic = dynamic_cast<WinPcieNic*>(mgr.winNicFindByFunc(rsrc));
  // Three checks must all pass before any write: the NIC must be found by function, its PnP id
  // must equal the posted one, and its parameter key must open. regKey is used only between
  // paramOpenKey and paramCloseKey.
  if (!nic || nic->pnpDevId() != pnpDevId || !nic->paramOpenKey())
    return restStsCreate("Failed to open registry key for " + elem + ".");
  // Values are written in map order, by name. The first failed write stops the loop, closes the
  // key and skips the restart, and values already written stay written.
  for (const auto& [name, value] : values)
    if (!nic->regKey->setStr(name, std::to_string(value))) {
      nic->paramCloseKey();
      return restStsCreate("Failed to set " + name + " on " + elem + ".");
    }
  nic->paramCloseKey();
  // The restart is requested only after every value is written and the key is closed.
  mgr.winNicRestart(nic->ifName);
  return nullptr;
}

bool winIsMlxDevName(std::string_view name) {
  // Refuses empty names and names longer than 128 characters.
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
  });
}

std::optional<std::string> winRdmaCommand(const std::string& ifName, bool enable) {
  // A name that fails winPsQuotable gives no command at all. The trailing space belongs to the
  // returned string.
  if (!winPsQuotable(ifName)) return std::nullopt;
  return std::string(enable ? "Enable-NetAdapterRdma" : "Disable-NetAdapterRdma") + " -Name \"" +
         ifName + "\" -NoRestart ";
}

JsonDataPtr winSaveRoce(WinPlatform& platform, const JsonPcieFunc& func, bool value,
                        const std::string& friendlyName) {
  const auto noIf = [] { return restStsCreate("No interface specified."); };
  if (!func.interfaceName || !func.pciFunction) return noIf();
  const std::string& ifName = *func.interfaceName;
  auto rdmaCmd = winRdmaCommand(ifName, value);
  if (!rdmaCmd) return noIf();
  // The interface name must match an adapter the platform reports right now, or the save is
  // refused before any tool runs.
  const auto adapters = platform.queryAdapters();
  if (std::none_of(adapters.begin(), adapters.end(),
                   [&](const WinNicInfo& a) { return a.name == ifName; }))
    return noIf();
  if (!func.interfaceDesc || func.interfaceDesc->empty()) return noIf();

  // Three steps run in order, each only when the previous exit code is 0: the bnxtnvm option, the
  // performance profile (only for subsystem ids that have one), then the PowerShell RDMA switch.
  // The first nonzero exit code gives a single failure message.
  auto r = runBnxtnvm(platform, *func.interfaceDesc,
                      {bnxtnvmSetOptionCmd(kRoceStoreKey, *func.pciFunction, value)});
  if (r.exitCode == 0 && func.pciSsDevId && brcmHasPerfProfile(*func.pciSsDevId))
    r = runBnxtnvm(platform, *func.interfaceDesc, {bnxtnvmPerfProfileCmd(value)});
  if (r.exitCode == 0)
    r = platform.run("powershell.exe", {"-NonInteractive", "-Command", *rdmaCmd},
                     platform.toolsDir());
  if (r.exitCode != 0) return restStsCreate("Failed to set " + friendlyName + ".");
  return nullptr;
}

WinFlashRun winFlashUpdateRun(WinPlatform& platform, const JsonPcieFunc& func,
                              const std::string& file) {
  WinFlashRun out;
  // Adapter types other than cna3 and cna4 run nothing and return exit code 0 with no error.
  if (func.adapterType == JsonPcieAdapType::cna3) {
    if (!func.mfrDeviceId || !winIsMlxDevName(*func.mfrDeviceId)) {
      out.error = "No device name specified.";
      return out;
    }
    // flint.bat runs from its own directory under Program Files.
    const std::string dir = platform.programFiles() + std::string(kWinMlxToolsDir);
    out.exitCode =
        platform.run(dir + "\\flint.bat", mlxFlintBurnArgs(*func.mfrDeviceId, file), dir).exitCode;
  } else if (func.adapterType == JsonPcieAdapType::cna4) {
    if (!func.interfaceDesc || func.interfaceDesc->empty()) {
      out.error = "No interface specified.";
      return out;
    }
    out.exitCode =
        runBnxtnvm(platform, *func.interfaceDesc, {"install", file, "-force", "--yes"}).exitCode;
  }
  return out;
}

}  // namespace orv
