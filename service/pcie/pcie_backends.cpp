#include "pcie/pcie_backends.h"

#include <memory>

#include "pcie/pcie_routes.h"
#if defined(_WIN32)
#include "pcie/win_pcie_nic.h"
#elif defined(__APPLE__)
#include "pcie/mac_pcie_nic.h"
#else
#include "pcie/lnx_pcie_nic.h"
#include "pcie/pcie_os_actions_lnx.h"
#endif

namespace orv {

void pcieInstallOsBackend(RestServerPcie& pcie) {
#if defined(_WIN32)
  // One PowerShell query lists every adapter (discovery method powerShell).
  pcie.discCfg.nicLister = [platform = winOsPlatform()](const OsProps&) {
    return winListNics(platform);
  };
#elif defined(__APPLE__)
  // One system_profiler query lists every Ethernet interface (discovery method systemProfiler).
  pcie.discCfg.nicLister = [platform = macOsPlatform()](const OsProps&) {
    return macListNics(platform);
  };
#else
  pcie.discCfg.nicFactory = lnxPcieNicFactory;
  pcie.setOsActions(std::make_shared<LnxPcieOsActions>());
#endif
}

}  // namespace orv
