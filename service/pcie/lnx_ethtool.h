#pragma once
// Readers for what Linux shows of a network interface: ethtool's answers (-i, -P, -k, -a, -x,
// -S, -m), ifconfig, lspci, and the PCIe link files of sysfs. Each takes the text a tool printed
// (or a sysfs value) and returns plain values or fills a record; none runs anything, none throws,
// and text that does not parse leaves the value absent.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/netstat_records.h"
#include "records/pcie_records.h"
#include "records/settings_records.h"

namespace orv {

using ToolMap = std::map<std::string, std::string>;

// The value of `key`, or absent.
std::optional<std::string> toolMapGet(const ToolMap& m, const std::string& key);

// A MAC address as ethtool prints one: two hexadecimal digits, then ":" and two more, one or more
// times (00:11:22:aa:bb:cc).
bool lnxIsMacAddr(std::string_view text);

// ethtool -k feature: "on" -> true, "off" -> false, anything else (also "on [fixed]") absent.
std::optional<bool> lnxEthFeatBool(const ToolMap& features, const std::string& name);

// The PCI address in ethtool -i "bus-info" (lower-cased first):
// ^[0-9a-f]{4}:([0-9a-f]{2}):([0-9a-f]{2})\.([0-9a-f]+)$, groups read as hexadecimal.
struct LnxPciAddr {
  int64_t bus = 0;
  int64_t device = 0;
  int64_t function = 0;
};
std::optional<LnxPciAddr> lnxParseBusInfo(std::string_view busInfo);

// "speed" in Mb/s -> "1 Gb/s", "10 Gb/s", "40 Gb/s", "50 Gb/s", "100 Gb/s", "200 Gb/s"; every
// other value (25000 included) absent.
std::optional<std::string> lnxLinkRate(std::optional<int64_t> speed);

// PCIe generation of a link-speed file's text: first word "2.5" -> 1, "5.0" -> 2, "8.0" -> 3,
// "16.0" -> 4, anything else absent.
std::optional<int64_t> lnxPcieGen(const std::optional<std::string>& linkSpeed);
// The same text without "PCIe", trimmed ("8.0 GT/s PCIe" -> "8.0 GT/s").
std::optional<std::string> lnxPcieRate(const std::optional<std::string>& linkSpeed);

// lspci -s <bus-info> -vvv: "MSI-X" when it contains "MSI-X: Enable+", else "MSI" when it
// contains "MSI: Enable+", else "Legacy".
std::string lnxInterruptMode(std::string_view lspciOutput);

// ifconfig <interface>.
struct LnxIfconfig {
  bool flagsFound = false;          // flags=\d+<(.*)>\s+mtu\s+(\d+) matched
  std::string flags;                // group 1
  int64_t mtu = 1500;               // group 2; 1500 when it does not parse
  std::optional<std::string> ipv4;  // inet\s+(\S+)\s+
  std::optional<std::string> ipv6;  // inet6\s+(\S+)\s+
};
LnxIfconfig lnxParseIfconfig(std::string_view output);

// ethtool -a: with both "TX" and "RX" present, whether either is "on"; otherwise absent.
std::optional<bool> lnxFlowControl(const ToolMap& pause);
// ethtool -x: "toeplitz" when "toeplitz" is "on", else "xor" when "xor" is "on", else absent.
std::optional<std::string> lnxRssHashFunc(const ToolMap& rss);

// ethtool -m (module EEPROM): "Vendor" = "Vendor name", "Revision" = "Vendor rev",
// "SerialNumber" = "Vendor SN", "Product" = "Vendor PN", "Compliance" = "Passive Cu cmplnce.";
// "MgtStatus" "Managed" when "Vendor" is present.
void lnxApplyModuleInfo(JsonPcieConn& conn, const ToolMap& module);

// A phy's statistics: an empty record with its four counter groups.
std::shared_ptr<JsonPciePhyNetStats> lnxNewNetStats();
// ethtool -S of a Mellanox adapter: fills every counter still absent, first name found wins,
// and the eight priority classes.
void lnxFillNetStatsMlx(JsonPciePhyNetStats& stats, std::string_view output);
// ethtool -S of a Broadcom adapter: the lines of this PCI function ("[n]: name: value") first,
// then the lines without a function prefix.
void lnxFillNetStatsBrcm(JsonPciePhyNetStats& stats, std::string_view output,
                         std::optional<int64_t> pciFunction);

// ---- Port parameters ---------------------------------------------------------------------------

// "MTU" (netmanager, dropdownEdit, 1500-9000).
std::shared_ptr<JsonParam> lnxParamMtu(int64_t mtu);
// The ethtool toggles: which one by its friendly name ("Flow Control", "GRO", "GSO", "LRO",
// "TSO", "aRFS"); `isUbuntu` gives aRFS its default. Null for another name.
std::shared_ptr<JsonParam> lnxParamToggle(std::string_view friendlyName, bool curr, bool isUbuntu);
// "RSS Hash Function" ("toeplitz" or "xor").
std::shared_ptr<JsonParam> lnxParamRssHash(const std::string& curr);

}  // namespace orv
