#pragma once
// The chip vendors' command-line tools for the maker's network adapters: Mellanox (adapter type
// cna3: mlxvpd, mget_temp, flint, mlxlink) and Broadcom (cna4: bnxtnvm in the tools folder).
//
// Fetching and reading are kept apart. The readers below take a tool's standard output and
// fill records; they never throw and never raise a status entry: a missing tool, a non-zero exit
// or output that does not parse leaves the fields absent (mlxlink's failure shows as
// "MgtStatus" "N/A"). The runners start a tool by name (through PATH) or by its path in the
// tools folder, with an argument vector and no shell; every argument that names a device or an
// interface comes from the interface scan, never from a request.
//
// Platform backends use the readers directly and hand the Broadcom operations a runner
// (BnxtnvmRun) that starts their own form of bnxtnvm (Linux: ./bnxtnvm, Windows: bnxtnvm.exe).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/shell.h"
#include "records/pcie_records.h"
#include "records/settings_records.h"

namespace orv {

// ---- Shared ------------------------------------------------------------------------------------

// The controller temperature sensor: "Id" 0, "Description" "Controller Temperature", thresholds 0
// and 95, "TempState" "Out of Range" below 0 or above 95, else "Normal".
std::shared_ptr<JsonTempSensor> vendorTempSensor(int64_t celsius);

// The firmware-update action of a function: "Url" = funcUrl + "/FlashManagement", "Commands"
// [upload], "Format" = format ("bin" for Mellanox, "pkg" for Broadcom).
std::shared_ptr<JsonFlashMgt> vendorFlashAction(const std::string& funcUrl,
                                                const std::string& format);

// True for a PCI address as the service reports one: four hexadecimal digits, ":", two, ":",
// two, ".", one or more hexadecimal digits (0000:3b:00.0). Mellanox device names must have it.
bool vendorIsPciAddr(std::string_view text);

// ---- Mellanox -----------------------------------------------------------------------------------

// mlxvpd -d <device>: group 1 of the first trimmed line matching
// ^SN\s+Serial Number\s+(\S+)\s*$; absent otherwise.
std::optional<std::string> mlxGetSerialNum(std::string_view output);

// mget_temp -d <device>: the trimmed output as a decimal integer gives a one-element sensor list;
// anything else gives absent.
RecList<JsonTempSensor> mlxGetTempSensor(std::string_view output);

// The firmware-update action of a Mellanox function (format "bin"); `url` is the function URL.
std::shared_ptr<JsonFlashMgt> mlxGetFlashAction(const std::string& url);

// mlxlink -m -json -d <device>: fills the connector from the tool's JSON. With "status" absent
// or its "code" not 0, or without "Module Info", nothing changes. Output that is not JSON, or a
// value that cannot be read, sets "MgtStatus" "N/A" (fields already set stay; "LinkSpeeds" is
// then not set).
void mlxGetConnInfo(JsonPcieConn& conn, std::string_view output);

// "25G" -> "25 Gb/s": every "G" replaced by " Gb/s".
std::string mlxSpeedText(std::string_view value);

// Argument vectors of the Mellanox tools (the device is a scanned PCI address).
std::vector<std::string> mlxVpdArgs(const std::string& device);         // -d <device>
std::vector<std::string> mlxTempArgs(const std::string& device);        // -d <device>
std::vector<std::string> mlxFlintQueryArgs(const std::string& device);  // -d <device> query
std::vector<std::string> mlxFlintBurnArgs(const std::string& device,
                                          const std::string& file);  // -d .. --yes --image f burn
std::vector<std::string> mlxLinkArgs(const std::string& device);     // -m -json -d <device>

// ---- Broadcom -----------------------------------------------------------------------------------

// One run of bnxtnvm: exit code (-1 when it could not be started), trimmed standard output, and
// the command text ("bnxtnvm " or "bnxtnvm.exe " followed by the arguments joined with blanks).
struct BnxtnvmResult {
  int exitCode = -1;
  std::string output;
  std::string cmdText;
};

// Runs bnxtnvm for one adapter with (command, extra arguments...). Each platform supplies its
// own; see lnxBnxtnvmRunner.
using BnxtnvmRun = std::function<BnxtnvmResult(const std::vector<std::string>& cmdAndArgs)>;

// The deadline of a firmware write (flint burn, bnxtnvm install): far beyond what a write takes,
// since a tool killed in the middle of one can leave the adapter without usable firmware.
inline constexpr std::chrono::milliseconds kFirmwareToolTimeout{std::chrono::minutes(30)};

// Linux: <tools folder>/bnxtnvm -dev=<ifName> <command> <extra...>, run in the tools folder
// (pathToTools) with the given deadline. Never throws; a missing tool gives exit code -1.
BnxtnvmResult _lnxBrcmExecBnxtnvm(const std::string& ifName, const std::string& command,
                                  const std::vector<std::string>& extra = {},
                                  std::chrono::milliseconds timeout = kShellTimeout);
// The Linux runner of one interface.
BnxtnvmRun lnxBnxtnvmRunner(const std::string& ifName);

// "getoption=" + name, followed by ":" + pciFunction when perFunc is set.
std::string bnxtnvmGetOptionCmd(std::string_view name, int64_t pciFunction, bool perFunc);
// The option `name` in bnxtnvm's answer: split at the first "="; the left part (trimmed) must be
// exactly `name`; "Disabled" gives false, "Enabled" true, anything else absent.
std::optional<bool> bnxtnvmParseBool(std::string_view output, std::string_view name);
// A boolean option read with `run`; absent without a runner or PCI function, or on a non-zero
// exit.
std::optional<bool> bnxtnvmGetBool(const BnxtnvmRun& run, std::optional<int64_t> pciFunction,
                                   std::string_view name, bool perFunc);

// "setoption=" + storeKey + ":" + pciFunction + "#" + (1 or 0), and
// "setoption=performance_profile#" + (1 or 0).
std::string bnxtnvmSetOptionCmd(std::string_view storeKey, int64_t pciFunction, bool value);
std::string bnxtnvmPerfProfileCmd(bool value);

// device_info: "FwVersion" = "Firmware version", "FlashVersion" = "Package version on NVM",
// "SerialNumber" = "Device Serial Number" (each only when present).
void brcmApplyDeviceInfo(JsonPcieFunc& func, std::string_view output);
// device_temperature: the first word of "Device Temperature" as a decimal integer gives
// "TempSensors"; otherwise nothing changes.
void brcmApplyTemperature(JsonPcieFunc& func, std::string_view output);

// The RoCE parameter ("adapter-roce", store key "support_rdma"): "CurrVal" = running, else
// saved; "SavedVal" of its localSys store = saved.
std::shared_ptr<JsonParam> brcmRoceParam(std::optional<bool> running, bool saved);

// What the platform knows of the RoCE setting: the value in force now and the value a reboot
// activates. Linux: running = <interface>/device/infiniband exists, saved = the snapshot entry.
struct BrcmRoce {
  std::optional<bool> running;
  std::optional<bool> saved;
};

// Fills a Broadcom function: device_info, device_temperature (one bnxtnvm run each, with exit
// code 0 only), "FlashMgt" (format "pkg", below the function's "Url"), and the RoCE parameter
// appended to "Parameters" when roce.saved is present.
void brcmGetNicInfo(JsonPcieFunc& func, const BnxtnvmRun& run, const BrcmRoce& roce);

// The board whose RoCE change also sets the performance profile, by its subsystem device id.
bool brcmHasPerfProfile(int64_t pciSsDevId);
// The board whose connector names count from 0, by its subsystem device id.
bool brcmConnNamesFromZero(int64_t pciSsDevId);

}  // namespace orv
