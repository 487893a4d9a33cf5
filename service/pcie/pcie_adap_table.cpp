// The supported-adapter table: the maker's network adapter boards, by the PCI identity of their
// controller chip and board.
#include <functional>

#include "pcie/pcie_adap_table.h"

namespace orv {

namespace {

// These short names are compared by pcieIsTbtModel and must match the modelNameShort of the two
// Thunderbolt rows exactly, case included.
constexpr std::string_view kTbtModels[] = {"NT-1010", "NT-1020"};

// Builds one table row; every row gets kTarvikSsVenId as its subsystem vendor id, so rows differ
// only in vendor, device and subsystem device id, and isTarvikSupp on a row depends on its adapter
// type alone.
PcieAdapId row(uint16_t ven, uint16_t dev, uint16_t ssDev, std::optional<JsonPcieAdapType> type,
               std::string name, std::string shortName) {
  PcieAdapId a;
  a.venId = ven;
  a.devId = dev;
  a.ssVenId = kTarvikSsVenId;
  a.ssDevId = ssDev;
  a.adapType = type;
  a.modelName = std::move(name);
  a.modelNameShort = std::move(shortName);
  return a;
}

}  // namespace

// Folds vendor, device, subsystem vendor and subsystem device in that order as h * 31 + hash(v),
// so the result depends on the order of the identifiers; equal identities always hash equal,
// matching operator==.
size_t PcieId::hash() const {
  size_t h = 0;
  for (uint16_t v : {venId, devId, ssVenId, ssDevId}) h = h * 31 + std::hash<uint16_t>{}(v);
  return h;
}

const std::vector<PcieAdapId>& pcieNics() {
  // The immediately invoked lambda builds the table on the first call; as a function-local static
  // it is initialised once, even with concurrent callers.
  static const std::vector<PcieAdapId> table = [] {
    constexpr auto none = std::nullopt;
    constexpr auto mlx = JsonPcieAdapType::cna3;
    constexpr auto brcm = JsonPcieAdapType::cna4;
    // Several rows share a vendor and device id (0x1572 appears three times) and differ only in
    // subsystem device id, which is distinct in every row, so any identity matches at most one
    // row.
    return std::vector<PcieAdapId>{
        // Intel controllers.
        row(kPciVenIntel, 0x10fb, 0x0101, none, "Tarvik NI-1102 Dual-Port 10GbE SFP+ Adapter",
            "NI-1102"),
        row(kPciVenIntel, 0x1528, 0x0102, none, "Tarvik NI-1112 Dual-Port 10GBASE-T Adapter",
            "NI-1112"),
        row(kPciVenIntel, 0x1563, 0x0103, none, "Tarvik NI-1122 Dual-Port 10GBASE-T Adapter",
            "NI-1122"),
        row(kPciVenIntel, 0x1572, 0x0104, none, "Tarvik NI-1104 Quad-Port 10GbE SFP+ Adapter",
            "NI-1104"),
        row(kPciVenIntel, 0x1572, 0x0105, none, "Tarvik NI-1132 Dual-Port 10GbE SFP+ Adapter",
            "NI-1132"),
        row(kPciVenIntel, 0x1583, 0x0106, none, "Tarvik NI-4102 Dual-Port 40GbE QSFP+ Adapter",
            "NI-4102"),
        row(kPciVenIntel, 0x1589, 0x0107, none, "Tarvik NI-1144 Quad-Port 10GBASE-T Adapter",
            "NI-1144"),
        row(kPciVenIntel, 0x15ff, 0x0108, none, "Tarvik NI-1142 Dual-Port 10GBASE-T Adapter",
            "NI-1142"),
        row(kPciVenIntel, 0x37d2, 0x0109, none, "Tarvik NI-1152 Dual-Port 10GbE Adapter",
            "NI-1152"),
        row(kPciVenIntel, 0x1592, 0x010a, none, "Tarvik NI-2502 Dual-Port 25GbE SFP28 Adapter",
            "NI-2502"),
        row(kPciVenIntel, 0x159b, 0x010b, none, "Tarvik NI-2504 Quad-Port 25GbE SFP28 Adapter",
            "NI-2504"),
        row(kPciVenIntel, 0x1563, 0x010c, none, "Tarvik NT-1010 Thunderbolt 10GBASE-T Adapter",
            "NT-1010"),
        row(kPciVenIntel, 0x1572, 0x010d, none,
            "Tarvik NT-1020 Thunderbolt Dual-Port 10GbE Adapter", "NT-1020"),
        // Mellanox controllers.
        row(kPciVenMellanox, 0x1015, 0x0201, mlx, "Tarvik NX-2502 Dual-Port 25GbE Network Adapter",
            "NX-2502"),
        row(kPciVenMellanox, 0x1017, 0x0202, mlx, "Tarvik NX-2512 Dual-Port 25GbE Network Adapter",
            "NX-2512"),
        row(kPciVenMellanox, 0x1017, 0x0203, mlx, "Tarvik NX-1001 100GbE Network Adapter",
            "NX-1001"),
        row(kPciVenMellanox, 0x1019, 0x0204, mlx, "Tarvik NX-1002 Dual-Port 100GbE Network Adapter",
            "NX-1002"),
        row(kPciVenMellanox, 0x101b, 0x0205, mlx, "Tarvik NX-2100 100GbE Network Adapter",
            "NX-2100"),
        row(kPciVenMellanox, 0x101d, 0x0206, mlx, "Tarvik NX-2200 Dual-Port 100GbE Network Adapter",
            "NX-2200"),
        row(kPciVenMellanox, 0x1021, 0x0207, mlx, "Tarvik NX-4200 Dual-Port 200GbE Network Adapter",
            "NX-4200"),
        // Broadcom controllers.
        row(kPciVenBroadcom, 0x16d7, 0x0301, brcm, "Tarvik NB-2502 Dual-Port 25GbE Network Adapter",
            "NB-2502"),
        row(kPciVenBroadcom, 0x16d8, 0x0302, brcm, "Tarvik NB-1102 Dual-Port 10GBASE-T Adapter",
            "NB-1102"),
        row(kPciVenBroadcom, 0x16d7, 0x0303, brcm, "Tarvik NB-2504 Quad-Port 25GbE Network Adapter",
            "NB-2504"),
        row(kPciVenBroadcom, 0x1750, 0x0304, brcm, "Tarvik NB-1001 100GbE Network Adapter",
            "NB-1001"),
        row(kPciVenBroadcom, 0x1750, 0x0305, brcm,
            "Tarvik NB-1002 Dual-Port 100GbE Network Adapter", "NB-1002"),
        row(kPciVenBroadcom, 0x1751, 0x0306, brcm,
            "Tarvik NB-2002 Dual-Port 200GbE Network Adapter", "NB-2002"),
    };
  }();
  return table;
}

// Compares only the PcieId part of each row; on no match the result keeps the four identifiers and
// leaves adapType and both model names empty, so isTarvikSupp is false for it.
PcieAdapId pcieAdapIdMatch(const PcieId& id) {
  for (const auto& r : pcieNics())
    if (static_cast<const PcieId&>(r) == id) return r;
  PcieAdapId bare;
  static_cast<PcieId&>(bare) = id;
  return bare;
}

bool pcieIsTbtModel(std::string_view modelNameShort) {
  for (auto m : kTbtModels)
    if (m == modelNameShort) return true;
  return false;
}

int64_t pcieTbtMaxSpeed(const std::optional<std::string>& modelNameShort) {
  // A Thunderbolt model gives 40; an absent or other short name gives 0, which pcieAddDiagIssues
  // never exceeds with a non-negative product.
  return modelNameShort && pcieIsTbtModel(*modelNameShort) ? 40 : 0;
}

}  // namespace orv
