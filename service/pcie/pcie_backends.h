#pragma once
// The platform backend of the PCIe family: the shim NIC factory of the interface scan and the
// operating-system side of the PCIe actions. Installed once at start-up, before initPcie (which
// takes the configuration snapshot with the scan).
namespace orv {

class RestServerPcie;

// Linux: the sysfs shim NICs (pcie/lnx_pcie_nic.h) and their actions (pcie/pcie_os_actions_lnx.h).
// Windows: the PowerShell shim NICs (pcie/win_pcie_nic.h); macOS: the system-profiler shim NICs
// (pcie/mac_pcie_nic.h). On Linux those two are reached from tests only.
void pcieInstallOsBackend(RestServerPcie& pcie);

}  // namespace orv
