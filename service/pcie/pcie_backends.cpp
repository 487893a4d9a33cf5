#include "pcie/pcie_backends.h"

#include <memory>

#include "pcie/lnx_pcie_nic.h"
#include "pcie/pcie_os_actions_lnx.h"
#include "pcie/pcie_routes.h"

namespace orv {

void pcieInstallOsBackend(RestServerPcie& pcie) {
  pcie.discCfg.nicFactory = lnxPcieNicFactory;
  pcie.setOsActions(std::make_shared<LnxPcieOsActions>());
}

}  // namespace orv
