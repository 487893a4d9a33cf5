// The platform of the running macOS system. Built on macOS only.
#ifdef __APPLE__

#include "pcie/mac_pcie_nic.h"

namespace orv {

std::shared_ptr<MacPlatform> macOsPlatform() {
  return std::make_shared<MacPlatform>();
}

}  // namespace orv

#endif  // __APPLE__
