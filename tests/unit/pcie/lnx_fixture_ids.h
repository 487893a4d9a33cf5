#pragma once
// Functions of the Linux fixture tree (tests/fixtures/host): their resource ids and buses.
#include <string>

namespace orv::test {

inline const std::string kP = "/api/v1/Systems/h/PcieFunctions/";
inline const std::string kBrcmId = "000af7000002";  // ens2f1, PCI function 1
inline const std::string kPerfId = "000af7000008";  // ens4, the performance-profile board
inline const std::string kMlxId = "0c42a1000001";   // ens1f0
inline constexpr const char* kMlxBus = "0000:3b:00.0";
inline constexpr const char* kBrcmBus = "0000:5e:00.1";

}  // namespace orv::test
