#pragma once
// The Windows shim NIC: one network adapter as PowerShell and the registry show it, turned into
// the function, port, phy and connector records.
//
// Everything that asks Windows something goes through WinPlatform (the adapter query, the
// registry, tool runs, the native Mellanox statistics), so the records are built and tested on
// any system; only the registry access itself needs Windows (win_registry_os.cpp).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/shell.h"
#include "pcie/pcie_nic.h"
#include "pcie/vendor_tools.h"
#include "records/netstat_records.h"
#include "records/settings_records.h"

namespace orv {

// ---- Platform access --------------------------------------------------------------------------

// An open registry key; closed when destroyed.
class WinRegKey {
 public:
  virtual ~WinRegKey() = default;
  // A string value (REG_SZ); absent when missing or of another type.
  virtual std::optional<std::string> getStr(const std::string& name) = 0;
  // Writes a string value; false on failure.
  virtual bool setStr(const std::string& name, const std::string& value) = 0;
};

// One adapter as the adapter query reports it.
struct WinNicInfo {
  std::string name;  // the adapter's name ("Ethernet 2"): the interface name
  // "PermanentAddress", "MacAddress", "Status", "DriverFileName", "DriverVersionString",
  // "DeviceName", "PnPDeviceID", "Speed", "LinkSpeed", "Virtual".
  std::map<std::string, std::string> props;
  // "BusNumber", "DeviceNumber", "FunctionNumber", "PciExpressCurrentLinkWidth",
  // "PciExpressMaxLinkWidth", "PciExpressCurrentLinkSpeedEncoded",
  // "PciExpressMaxLinkSpeedEncoded", "PcieLinkSpeed", "PcieMaxLinkSpeed", "NumMsiMessages",
  // "MsiXEnabled", "MsiEnabled", "LineBasedInterrupts"; empty without hardware facts.
  std::map<std::string, std::string> hw;
  std::optional<std::string> ifDesc;  // the interface description
  std::optional<std::string> ipv4Addr, ipv6Addr;
};

// Where Windows shim NICs get their facts and run their tools. The defaults run processes with
// shellExec and the native library with pelkMlxGetPhyStats; the registry needs the Windows
// build (winOsPlatform) or a test double.
class WinPlatform {
 public:
  virtual ~WinPlatform() = default;
  // Every adapter, from one PowerShell run (win_ps_query.h); empty when it cannot run.
  virtual std::vector<WinNicInfo> queryAdapters();
  // Opens HKEY_LOCAL_MACHINE\<path>; null when it cannot be opened.
  virtual std::unique_ptr<WinRegKey> regOpen(const std::string& path);
  // Runs a program with an argument vector in a working directory.
  virtual ShellResult run(const std::string& program, const std::vector<std::string>& args,
                          const std::string& wd);
  // The native library's Mellanox statistics of the adapter with that description.
  virtual JsonDataPtr mlxPhyStats(const std::string& ifDesc);
  // The Broadcom port counters of the adapter by counter name; absent when there is no source.
  virtual std::optional<std::map<std::string, std::string>> brcmCounters(const WinNicInfo& info);
  // The Program Files folder (environment ProgramFiles, else C:\Program Files).
  virtual std::string programFiles();
  // The folder of the Broadcom tool.
  virtual std::string toolsDir();
};

#ifdef _WIN32
// The platform of the running Windows system: the real registry.
std::shared_ptr<WinPlatform> winOsPlatform();
#endif

// ---- Pure helpers ------------------------------------------------------------------------------

// The PCI identity and revision in a PnP device id such as
// PCI\VEN_15B3&DEV_1017&SUBSYS_02011F3A&REV_00\6&1A2B3C&0&0000 (SUBSYS is the subsystem device
// id, then the subsystem vendor id). Absent for ids of other buses.
struct WinPnpPciId {
  PcieId id;
  std::optional<int64_t> revId;
};
std::optional<WinPnpPciId> winPnpPciId(std::string_view pnpDevId);

// The Mellanox device name in the output of mst status -v: the first name of a line
// "<name> bus:dev.fn=<bus>:<dev>.<fn>" whose hexadecimal address equals the one given.
std::optional<std::string> winMlxDevIdFromMst(std::string_view output, int64_t bus, int64_t dev,
                                              int64_t fn);
// The firmware version in the output of flint query: the value of the first "FW Version" line
// that has one.
std::optional<std::string> winFlintFwVersion(std::string_view output);

// The network statistics made of Broadcom port counters (counter name to decimal text).
std::shared_ptr<JsonPciePhyNetStats> winBrcmNetStats(
    const std::map<std::string, std::string>& counters);

// Text that can stand between double quotes in a PowerShell command without ending the string
// or expanding anything.
bool winPsQuotable(std::string_view text);

// The folder of the Mellanox tools below Program Files.
inline constexpr std::string_view kWinMlxToolsDir = "\\Mellanox\\WinMFT";

// ---- The shim NIC ------------------------------------------------------------------------------

class WinPcieNic : public PcieNic {
 public:
  WinPcieNic(std::shared_ptr<WinPlatform> platform, WinNicInfo info);
  ~WinPcieNic() override;

  std::shared_ptr<WinPlatform> platform;
  std::map<std::string, std::string> props;
  std::map<std::string, std::string> hw;
  std::optional<std::string> ifDesc;
  std::optional<int64_t> pciRevId;
  std::optional<std::string> ipv4Addr, ipv6Addr;
  std::optional<std::map<std::string, std::string>> brcmStats;
  std::unique_ptr<WinRegKey> regKey;  // the adapter's driver key while open

  // ---- PcieNic ----
  std::optional<std::string> idStr() const override;
  bool hasPciDevice() const override;
  JsonPcieDiscMethod discMethod() const override { return JsonPcieDiscMethod::powerShell; }
  // The adapter option support_rdma of this PCI function, read with the Broadcom tool.
  std::optional<bool> savedRdma() const override;
  JsonDataPtr getNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
  JsonDataPtr getNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
  JsonDataPtr getNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
  JsonDataPtr getNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;

  // ---- derived values ----
  std::optional<std::string> prop(const std::string& key) const;
  std::optional<std::string> hwStr(const std::string& key) const;
  std::optional<int64_t> hwInt(const std::string& key) const;  // decimal
  std::optional<std::string> permMacAddr() const;
  std::optional<std::string> currMacAddr() const;
  std::string controllerState() const;
  std::string phyState() const;
  std::optional<int64_t> linkSpeed() const;  // Mb/s
  std::optional<std::string> linkRate() const;
  std::optional<std::string> driverName() const { return prop("DriverFileName"); }
  std::optional<std::string> driverVersion() const { return prop("DriverVersionString"); }
  std::optional<std::string> osDevName() const { return prop("DeviceName"); }
  std::optional<std::string> pnpDevId() const { return prop("PnPDeviceID"); }
  std::optional<int64_t> pciFunction() const { return hwInt("FunctionNumber"); }
  std::optional<std::string> interruptMode() const;

  // ---- vendor tools ----
  // The Mellanox device name from mst status -v; asked once per shim NIC.
  std::optional<std::string> getMlxDevId();
  // Runs a Mellanox tool (flint.bat, mlxvpd.exe, ...) in the Mellanox tools folder.
  ShellResult mlxExecTool(const std::string& tool, const std::vector<std::string>& args) const;
  // Runs bnxtnvm.exe for this adapter (by its interface description); exit code 1 with empty
  // output without one.
  BnxtnvmResult bnxtnvmExecCmd(const std::string& command,
                               const std::vector<std::string>& extra = {}) const;
  // bnxtnvmExecCmd as the runner the Broadcom readers take.
  BnxtnvmRun bnxtnvmRunner() const;
  std::optional<bool> bnxtnvmGetBool(const std::string& name, bool perFunction) const;
  // Fills a Broadcom function record from the Broadcom tool. Outside Linux the value a reboot
  // activates is the adapter option, and the value in force is the start-up snapshot's.
  void brcmGetNicInfo(JsonPcieFunc& func) const;

  // ---- registry parameters ----
  // Opens the adapter's driver key (a no-op while it is open); false when it cannot be opened,
  // which is not tried again for this shim NIC.
  bool paramOpenKey();
  std::optional<int64_t> paramGetInt(const std::string& name);
  std::optional<bool> paramGetBool(const std::string& name);
  void paramCloseKey();
  // The registry parameters of the port, in table order.
  JsonParamList portParams();

 private:
  bool keyOpenFailed_ = false;
  std::optional<std::optional<std::string>> mlxDevId_;
};

// Builds the shim NICs of every adapter the platform reports, in its order.
std::vector<std::unique_ptr<PcieNic>> winListNics(const std::shared_ptr<WinPlatform>& platform);

}  // namespace orv
