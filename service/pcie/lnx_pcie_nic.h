#pragma once
// The Linux shim NIC: one network interface below /sys/class/net, read from its sysfs directory,
// ethtool, nmcli, ifconfig, lspci and the chip vendors' tools (pcie/vendor_tools.h).
//
// Every host path is the host's fixed path (/sys/class/net/<name>), resolved against the host
// root by the host layer; every tool is started by name through PATH with an argument vector.
// Only two values of the interface reach a command line: its name, a directory entry of
// /sys/class/net, and its PCI address, the "bus-info" of ethtool -i when it has the form of a
// PCI address. Nothing a request carries does.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/os_props.h"
#include "pcie/pcie_nic.h"
#include "pcie/vendor_tools.h"

namespace orv {

class LnxPcieNic : public PcieNic {
 public:
  // Builds the NIC of the interface directory `path` (/sys/class/net/<name>): address, ethtool
  // -i and -P, the table match of the device's four PCI identifiers, and NetworkManager's view.
  LnxPcieNic(const OsProps& osProps, const std::string& path);

  std::string sysfsPath;  // /sys/class/net/<name>
  OsProps osProps;
  std::optional<std::string> currMacAddr;
  std::optional<std::string> permanentAddress;
  std::map<std::string, std::string> drvInfo;      // ethtool -i
  std::map<std::string, std::string> ethFeatures;  // ethtool -k, filled by cacheEthtoolInfo
  std::map<std::string, std::string> nmInfo;       // nmcli -f general device show <name>
  bool nmManaged = false;
  std::optional<int64_t> pciBus, pciDevice, pciFunction;

  // ---- reads ----
  std::optional<std::string> sysfsReadStr(const std::string& name) const;
  std::optional<int64_t> sysfsReadInt(const std::string& name) const;
  // ethtool <args...> <ifName>: standard output on exit code 0, else absent.
  std::optional<std::string> getEthtoolInfo(const std::vector<std::string>& args) const;
  void cacheEthtoolInfo();
  std::optional<bool> getEthFeatBool(const std::string& name) const;

  // ---- derived values (sysfs is read again on every call) ----
  std::optional<std::string> idStr() const override;
  std::optional<std::string> driverName() const;
  std::optional<std::string> driverVersion() const;
  std::optional<std::string> fwVersion() const;
  bool isLinkUp() const;
  std::string phyState() const;
  std::optional<int64_t> linkSpeed() const;
  std::optional<std::string> linkRate() const;

  // ---- vendor tools ----
  // The Mellanox device name: "bus-info" when it is a PCI address; absent otherwise.
  std::optional<std::string> getMlxDevId() const;
  // bnxtnvm for this interface; exit code 1 and no output without an interface name.
  BnxtnvmResult bnxtnvmExecCmd(const std::string& command,
                               const std::vector<std::string>& extra = {}) const;
  std::optional<bool> bnxtnvmGetBool(const std::string& name, bool perFunc) const;
  void brcmGetNicInfo(JsonPcieFunc& func) const;

  // ---- PcieNic ----
  bool hasPciDevice() const override;
  JsonPcieDiscMethod discMethod() const override { return JsonPcieDiscMethod::sysfs; }
  std::optional<bool> savedRdma() const override;
  JsonDataPtr getNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
  JsonDataPtr getNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
  JsonDataPtr getNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;
  JsonDataPtr getNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) override;

  // The interface's device has a RoCE (InfiniBand) side now.
  bool rdmaRunning() const;
};

// True for a name the interface scan reads: a plain directory entry that is a valid Linux
// interface name (1 to 15 characters, no "/", ":" or white space, not "." or "..") and does not
// begin with "-" (it would read as an option on a tool's command line).
bool lnxIsScannableIfName(const std::string& name);

// The interface scan's factory: the NIC of /sys/class/net/<name> (the last component of
// `path`), or null for a name lnxIsScannableIfName refuses and for an interface without a PCI
// device (which no API version supports).
std::unique_ptr<PcieNic> lnxPcieNicFactory(const OsProps& osProps, const std::string& path);

// The four backend reads. Each returns the element record, or the manager's status record after
// adding an entry ("... could not be created.", "... not found.", "... HW info not found.").
JsonDataPtr _lnxShimGetNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, LnxPcieNic& nic);
JsonDataPtr _lnxShimGetNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, LnxPcieNic& nic);
JsonDataPtr _lnxShimGetNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, LnxPcieNic& nic);
JsonDataPtr _lnxShimGetNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, LnxPcieNic& nic);

}  // namespace orv
