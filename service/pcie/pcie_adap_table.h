#pragma once
// The supported-adapter table: the PCI identities of the adapter models the service manages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/pcie_records.h"

namespace orv {

// ---- Supported-adapter table ------------------------------------------------------------------

// The maker's PCI subsystem vendor id: every row of the supported-adapter table carries it.
inline constexpr uint16_t kTarvikSsVenId = 0x1f3a;
inline constexpr uint16_t kPciVenMellanox = 0x15b3;
inline constexpr uint16_t kPciVenBroadcom = 0x14e4;
inline constexpr uint16_t kPciVenIntel = 0x8086;

// The four PCI identifiers of an adapter function.
struct PcieId {
  uint16_t venId = 0;
  uint16_t devId = 0;
  uint16_t ssVenId = 0;
  uint16_t ssDevId = 0;

  // Equal when all four identifiers are equal (model columns take no part).
  bool operator==(const PcieId& o) const {
    return venId == o.venId && devId == o.devId && ssVenId == o.ssVenId && ssDevId == o.ssDevId;
  }
  size_t hash() const;
};

// An identity with the model columns of the table; an identity read from hardware that matches
// no row carries the four identifiers only.
struct PcieAdapId : PcieId {
  std::optional<JsonPcieAdapType> adapType;
  std::optional<std::string> modelName;
  std::optional<std::string> modelNameShort;

  // The maker's own subsystem vendor id and an adapter type.
  bool isTarvikSupp() const { return ssVenId == kTarvikSsVenId && adapType.has_value(); }
};

// The 26 supported adapter models, in table order: 13 on Intel chips (no adapter type), 7 on
// Mellanox chips (cna3), 6 on Broadcom chips (cna4). Built on first use.
const std::vector<PcieAdapId>& pcieNics();
// The first row equal to `id`, or the bare identity.
PcieAdapId pcieAdapIdMatch(const PcieId& id);
// The two short model names of the Thunderbolt-attached models.
bool pcieIsTbtModel(std::string_view modelNameShort);
// The Thunderbolt speed (Gb/s) that a function of this short model name should reach; 0 for
// models that are not attached through Thunderbolt.
int64_t pcieTbtMaxSpeed(const std::optional<std::string>& modelNameShort);

}  // namespace orv
