// The reader of the system profiler's answer.
#include "pcie/mac_profiler.h"

#include <cctype>
#include <initializer_list>

#include "host/parse.h"
#include "records/record.h"

namespace orv {

namespace {

// The first of `keys` that the object holds as a non-empty text. The profiler's key spelling
// varies between releases (mac_address, mac-address).
std::optional<std::string> text(const Json& obj, std::initializer_list<std::string_view> keys) {
  // Keys are tried in order. Values that are not strings, and strings that trim to empty, are
  // skipped, so a blank first key falls through to the next.
  for (auto k : keys) {
    auto it = obj.find(k);
    if (it == obj.end() || !it->is_string()) continue;
    auto s = std::string(trim(it->get_ref<const std::string&>()));
    if (!s.empty()) return s;
  }
  return std::nullopt;
}

// An identifier such as 0x15b3 (or 15b3).
std::optional<int64_t> hexId(const Json& obj, std::initializer_list<std::string_view> keys) {
  auto t = text(obj, keys);
  if (!t) return std::nullopt;
  std::string_view v = *t;
  // An optional 0x or 0X prefix is dropped before hex parsing, so "0x1a" and "1a" both give 26.
  if (v.starts_with("0x") || v.starts_with("0X")) v.remove_prefix(2);
  return intTryParseHex(v);
}

std::optional<uint16_t> id16(const Json& obj, std::initializer_list<std::string_view> keys) {
  auto v = hexId(obj, keys);
  // Values outside 0 to 0xffff, and unparsable text, give absent instead of wrapping.
  if (!v || *v < 0 || *v > 0xffff) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

// Every item of a data type, the nested "_items" lists included.
void collect(const Json& node, std::vector<const Json*>& out, int depth = 0) {
  // The depth cap stops recursion on deeply nested input. Arrays themselves are never collected,
  // only the objects inside them and the contents of their "_items".
  if (depth > 8) return;
  if (node.is_array()) {
    for (const auto& e : node) collect(e, out, depth + 1);
  } else if (node.is_object()) {
    out.push_back(&node);
    if (auto it = node.find("_items"); it != node.end()) collect(*it, out, depth + 1);
  }
}

std::vector<const Json*> items(const Json& doc, std::string_view dataType) {
  std::vector<const Json*> out;
  // An absent data type gives an empty list.
  if (auto it = doc.find(dataType); it != doc.end()) collect(*it, out);
  return out;
}

struct Ids {
  std::optional<uint16_t> ven, dev, ssVen, ssDev;
  // The defaulted equality compares all four optionals, so an absent identifier matches only an
  // absent one.
  bool operator==(const Ids&) const = default;
};

Ids ethIds(const Json& e) {
  return {id16(e, {"spethernet_vendor-id", "spethernet_vendor_id"}),
          id16(e, {"spethernet_device-id", "spethernet_device_id"}),
          id16(e, {"spethernet_subsystem-vendor-id", "spethernet_subsystem_vendor_id"}),
          id16(e, {"spethernet_subsystem-id", "spethernet_subsystem_id"})};
}

Ids pciIds(const Json& p) {
  return {id16(p, {"sppci_vendor-id", "sppci_vendor_id"}),
          id16(p, {"sppci_device-id", "sppci_device_id"}),
          id16(p, {"sppci_subsystem-vendor-id", "sppci_subsystem_vendor_id"}),
          id16(p, {"sppci_subsystem-id", "sppci_subsystem_id"})};
}

}  // namespace

std::string macUpper(std::string s) {
  // Each char is cast through unsigned char before toupper, which keeps negative chars out of its
  // domain.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<MacProfilerRec> macProfilerParse(std::string_view json) {
  std::vector<MacProfilerRec> out;
  // Parsing runs with exceptions off. Malformed text, or a top level that is not an object, gives
  // an empty list.
  Json doc = Json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  const auto pcis = items(doc, "SPPCIDataType");
  for (const Json* e : items(doc, "SPEthernetDataType")) {
    auto bsd = text(
        *e, {"spethernet_BSD_Device_Name", "spethernet_bsd_device_name", "spethernet_BSD_Name"});
    // An Ethernet item without a BSD device name produces no record.
    if (!bsd) continue;
    MacProfilerRec r;
    r.ifName = *bsd;
    r.macAddr = text(*e, {"spethernet_mac_address", "spethernet_mac-address"});
    const Ids ids = ethIds(*e);
    r.venId = ids.ven;
    r.devId = ids.dev;
    r.ssVenId = ids.ssVen;
    r.ssDevId = ids.ssDev;
    r.linkWidth = text(*e, {"spethernet_pcie_link-width", "spethernet_pcie_link_width"});
    r.linkSpeed = text(*e, {"spethernet_pcie_link-speed", "spethernet_pcie_link_speed"});
    r.revisionId = hexId(*e, {"spethernet_revision-id", "spethernet_revision_id"});
    const Json* pci = nullptr;
    // A PCI entry is looked for only when the Ethernet vendor identifier is present. The first
    // entry whose four identifiers all equal the Ethernet ones is used.
    if (ids.ven)
      for (const Json* p : pcis)
        if (pciIds(*p) == ids) {
          pci = p;
          break;
        }
    if (pci) {
      // Values from the Ethernet item take precedence; the PCI entry fills only those still
      // absent. The model name, however, is taken from the PCI entry first.
      if (!r.linkWidth) r.linkWidth = text(*pci, {"sppci_link-width", "sppci_link_width"});
      if (!r.linkSpeed) r.linkSpeed = text(*pci, {"sppci_link-speed", "sppci_link_speed"});
      if (!r.revisionId) r.revisionId = hexId(*pci, {"sppci_revision-id", "sppci_revision_id"});
      r.modelName = text(*pci, {"sppci_model", "_name", "sppci_name"});
    }
    // Without a matched PCI entry, or without a model name there, the Ethernet item's product name
    // is used.
    if (!r.modelName) r.modelName = text(*e, {"spethernet_product_name", "_name"});
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace orv
