#pragma once
// Windows settings paths: the registry values of a posted port's changed parameters, written to
// the adapter's driver key with a deferred adapter restart, and the Windows tool runs of the
// function actions (RoCE option, firmware update).
//
// Values that reach a command line or a registry path are checked first: the PnP device id must
// be the one of the port's own adapter, interface names must be names of adapters that exist and
// that can stand in a quoted PowerShell string, and Mellanox device names must be plain tool
// device names.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pcie/win_pcie_nic.h"

namespace orv {

class PcieDiscMgr;

// Registry value name to integer, collected from one request.
using WinRegValues = std::map<std::string, int64_t>;

// The MTU range accepted from a client (the smallest IPv4 MTU to the largest Ethernet MTU).
inline constexpr int64_t kWinMtuMin = 68;
inline constexpr int64_t kWinMtuMax = 65535;

// Adds the registry values of one changed `netregistry` parameter with its new value. Nothing
// on success (a parameter without "StoreKey" or new value is skipped), else an error record:
// FriendlyName + " value in wrong format." or "Saving " + FriendlyName + " is not implemented.".
JsonDataPtr winCollectRegParam(const JsonParam& param, const Json& newVal, WinRegValues& values);

// Writes the collected values as string values to the driver key of the adapter with the PnP
// device id `pnpDevId` (the posted port's, which must be that of the port's Windows shim NIC),
// then schedules the restart of the adapter. Nothing when there are no values or on success,
// else an error record naming `rsrc`.
JsonDataPtr winApplyRegValues(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc,
                              const std::optional<std::string>& pnpDevId,
                              const WinRegValues& values);

// A Mellanox tool device name as mst prints it (letters, digits, "_", "-", ".", ":").
bool winIsMlxDevName(std::string_view name);

// The PowerShell command that switches RDMA of an adapter, or absent for a name that cannot be
// quoted: Enable-NetAdapterRdma (or Disable-...) -Name "<ifName>" -NoRestart .
std::optional<std::string> winRdmaCommand(const std::string& ifName, bool enable);

// Saves the RoCE option of a Broadcom function on Windows: bnxtnvm.exe -dev=<InterfaceDesc> with
// the option command for support_rdma (the service's own store key, whatever the posted record
// says), the performance-profile command for the board that has it, then the RDMA switch of the
// adapter. The interface must be an adapter the platform reports. Nothing on success, else an
// error record ("No interface specified." or "Failed to set " + friendlyName + ".").
JsonDataPtr winSaveRoce(WinPlatform& platform, const JsonPcieFunc& func, bool value,
                        const std::string& friendlyName);

// The firmware update tool of a Windows function: flint.bat for Mellanox ("MfrDeviceId"
// required), bnxtnvm.exe install for Broadcom ("InterfaceDesc" required), nothing for other
// adapter types (exit code 0). The exit code, or the failure message of a missing input.
struct WinFlashRun {
  int exitCode = 0;
  std::optional<std::string> error;  // "No device name specified." / "No interface specified."
};
WinFlashRun winFlashUpdateRun(WinPlatform& platform, const JsonPcieFunc& func,
                              const std::string& file);

}  // namespace orv
