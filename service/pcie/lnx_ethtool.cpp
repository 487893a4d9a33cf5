/*
 * Reads the text that ethtool, ifconfig and lspci print, and sysfs PCIe link values, into plain
 * values, statistics records and settings parameters. Tool output arrives mostly as a ToolMap of
 * name to value. Counter tables pair a record field, held as a member pointer, with the names to
 * look up, and fill sets a field only while it is still absent. That absent-only rule gives the
 * call order its meaning: whatever fills a field first wins, so the Broadcom reader takes
 * per-function lines before the shared ones. The parameter builders create JsonParam settings
 * whose local-system store carries the current value.
 */
#include "pcie/lnx_ethtool.h"

#include <cctype>
#include <initializer_list>
#include <regex>
#include <vector>

#include "host/parse.h"

namespace orv {

namespace {

// Lower-cases byte by byte through unsigned char, so bytes above 127 never reach std::tolower as
// negative values; this lets hexadecimal letters of either case match the bus-info pattern.
std::string lower(std::string_view t) {
  std::string s(t);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Returns the text up to the first space or tab after trimming, or all of it when there is none,
// so "8.0 GT/s PCIe" gives "8.0".
std::string firstWord(std::string_view text) {
  text = trim(text);
  auto sp = text.find_first_of(" \t");
  return std::string(sp == std::string_view::npos ? text : text.substr(0, sp));
}

// Sets `field` from the first name of `names` found in `m`, unless it already has a value.
void fill(std::optional<std::string>& field, const ToolMap& m,
          std::initializer_list<const char*> names) {
  // A value already set, by an earlier table or an earlier call, is kept, so the first source to
  // supply a field wins over all later ones.
  if (field) return;
  for (const char* n : names) {
    auto it = m.find(n);
    if (it != m.end()) {
      field = it->second;
      return;
    }
  }
}

// A pointer to an optional string member of record R, so a table row can name the counter it
// fills.
template <class R>
using Counter = std::optional<std::string> R::*;

template <class R>
struct CounterRow {
  Counter<R> field;
  std::initializer_list<const char*> names;
};

// Applies the rows in their listed order; each row fills its field from the first of its names
// present in the map.
template <class R>
void fillAll(R& rec, const ToolMap& m, std::initializer_list<CounterRow<R>> rows) {
  for (const auto& r : rows) fill(rec.*(r.field), m, r.names);
}

using Rx = JsonNetStatsRxCounters;
using Tx = JsonNetStatsTxCounters;
using RxE = JsonNetStatsRxErrors;
using TxE = JsonNetStatsTxErrors;

// Builds a boolean ethtool setting shown as a toggle switch; its local-system store holds `curr`,
// and `ipSuffix` switches the key to the ipSuffix format.
std::shared_ptr<JsonParam> ethtoolToggle(std::string friendly, std::string key,
                                         std::string storeKey, bool curr, bool def,
                                         std::string help, bool ipSuffix) {
  auto p = std::make_shared<JsonParam>(JsonParamType::ethtool, std::move(key), std::move(friendly),
                                       JsonParamKeyType::appSaveable, JsonParamValType::boolean);
  p->storeKey = std::move(storeKey);
  p->groupId = JsonParamGroupId::protocol;
  p->widgetType = JsonParamWidgetType::toggleSwitch;
  p->currValChangeable = true;
  p->mustSetAndSave = true;
  p->currVal = curr;
  p->defVal = def;
  p->guiHelp = std::move(help);
  if (ipSuffix) p->keyFormat = JsonParamKeyFmt::ipSuffix;
  p->addStore(std::make_shared<JsonParamStore>(JsonParamStoreId::localSys, Json(curr)));
  return p;
}

}  // namespace

std::optional<std::string> toolMapGet(const ToolMap& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

bool lnxIsMacAddr(std::string_view t) {
  // The length test rules out everything but two-digit groups joined by colons: 17 characters
  // ("00:11:22:aa:bb:cc") gives 18 % 3 == 0, and the minimum of 5 is two groups. Positions 2, 5, 8
  // and so on must then be colons, and all others hex digits.
  if (t.size() < 5 || (t.size() + 1) % 3 != 0) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i % 3 == 2) {
      if (c != ':') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::optional<bool> lnxEthFeatBool(const ToolMap& features, const std::string& name) {
  auto v = toolMapGet(features, name);
  // An absent optional compares unequal to both literals, so a missing feature ends as absent,
  // like any other value.
  if (v == "on") return true;
  if (v == "off") return false;
  return std::nullopt;
}

std::optional<LnxPciAddr> lnxParseBusInfo(std::string_view busInfo) {
  // Compiled once on first use; the four-digit domain is matched but not kept.
  static const std::regex re(R"(^[0-9a-f]{4}:([0-9a-f]{2}):([0-9a-f]{2})\.([0-9a-f]+)$)");
  const std::string text = lower(busInfo);
  std::smatch m;
  // After lower-casing, "0000:3B:00.1" matches and reads as bus 0x3b = 59, device 0, function 1.
  if (!std::regex_match(text, m, re)) return std::nullopt;
  auto bus = intTryParseHex(m[1].str());
  auto dev = intTryParseHex(m[2].str());
  auto fn = intTryParseHex(m[3].str());
  // A group that still fails to parse gives no address rather than a partial one.
  if (!bus || !dev || !fn) return std::nullopt;
  return LnxPciAddr{*bus, *dev, *fn};
}

std::optional<std::string> lnxLinkRate(std::optional<int64_t> speed) {
  if (!speed) return std::nullopt;
  // Only exact matches count, with no rounding, so 9999 is absent as well.
  switch (*speed) {
    case 1000:
      return "1 Gb/s";
    case 10000:
      return "10 Gb/s";
    case 40000:
      return "40 Gb/s";
    case 50000:
      return "50 Gb/s";
    case 100000:
      return "100 Gb/s";
    case 200000:
      return "200 Gb/s";
    default:
      return std::nullopt;
  }
}

std::optional<int64_t> lnxPcieGen(const std::optional<std::string>& linkSpeed) {
  if (!linkSpeed) return std::nullopt;
  const std::string w = firstWord(*linkSpeed);
  // The first word is compared as exact text, so "8 GT/s" without the ".0" has no generation.
  if (w == "2.5") return 1;
  if (w == "5.0") return 2;
  if (w == "8.0") return 3;
  if (w == "16.0") return 4;
  return std::nullopt;
}

std::optional<std::string> lnxPcieRate(const std::optional<std::string>& linkSpeed) {
  if (!linkSpeed) return std::nullopt;
  std::string t = *linkSpeed;
  // Erases every "PCIe", searching again from the start after each erase, then trims what is left;
  // "PCIe 16.0 GT/s" becomes "16.0 GT/s".
  for (auto pos = t.find("PCIe"); pos != std::string::npos; pos = t.find("PCIe")) t.erase(pos, 4);
  return std::string(trim(t));
}

std::string lnxInterruptMode(std::string_view out) {
  // MSI-X is checked first, so a device listing both capabilities as enabled reports MSI-X; "MSI:
  // Enable-" alone falls through to Legacy.
  if (out.find("MSI-X: Enable+") != std::string_view::npos) return "MSI-X";
  if (out.find("MSI: Enable+") != std::string_view::npos) return "MSI";
  return "Legacy";
}

LnxIfconfig lnxParseIfconfig(std::string_view output) {
  static const std::regex flagsRe(R"(flags=\d+<(.*)>\s+mtu\s+(\d+))");
  static const std::regex inetRe(R"(inet\s+(\S+)\s+)");
  static const std::regex inet6Re(R"(inet6\s+(\S+)\s+)");
  // The patterns are searched line by line (each line with its line end), on lines of at most
  // kToolLineMax characters.
  LnxIfconfig r;
  for (const auto& trimmed : splitLines(output)) {
    // Overlong lines are skipped rather than cut, which bounds the regex work on each line.
    if (trimmed.size() > kToolLineMax) continue;
    const std::string line = trimmed + "\n";
    std::smatch m;
    // Only the first line with both flags and mtu counts; later matches override neither flags nor
    // mtu.
    if (!r.flagsFound && std::regex_search(line, m, flagsRe)) {
      r.flagsFound = true;
      r.flags = m[1].str();
      auto mtu = intTryParseDec(m[2].str());
      r.mtu = mtu ? *mtu : 1500;
    }
    // Each address keeps its first match. The \s+ required right after "inet" keeps "inet6" lines
    // from matching the IPv4 pattern.
    if (!r.ipv4 && std::regex_search(line, m, inetRe)) r.ipv4 = m[1].str();
    if (!r.ipv6 && std::regex_search(line, m, inet6Re)) r.ipv6 = m[1].str();
  }
  return r;
}

std::optional<bool> lnxFlowControl(const ToolMap& pause) {
  auto tx = toolMapGet(pause, "TX");
  auto rx = toolMapGet(pause, "RX");
  // Both keys must be present; then one "on" is enough, so TX off with RX on gives true.
  if (!tx || !rx) return std::nullopt;
  return *tx == "on" || *rx == "on";
}

std::optional<std::string> lnxRssHashFunc(const ToolMap& rss) {
  // When both report "on", toeplitz wins because it is tested first.
  if (toolMapGet(rss, "toeplitz") == "on") return "toeplitz";
  if (toolMapGet(rss, "xor") == "on") return "xor";
  return std::nullopt;
}

void lnxApplyModuleInfo(JsonPcieConn& conn, const ToolMap& m) {
  // Every field is assigned, so a key missing from `m` clears any value the connection had.
  conn.vendor = toolMapGet(m, "Vendor name");
  conn.revision = toolMapGet(m, "Vendor rev");
  conn.serialNumber = toolMapGet(m, "Vendor SN");
  conn.product = toolMapGet(m, "Vendor PN");
  conn.compliance = toolMapGet(m, "Passive Cu cmplnce.");
  // MgtStatus is only ever set here, never cleared, so an earlier value stays when no vendor name
  // is present.
  if (conn.vendor) conn.mgtStatus = "Managed";
}

std::shared_ptr<JsonPciePhyNetStats> lnxNewNetStats() {
  // All four groups exist from the start, so the counter tables have a record to write into.
  auto s = std::make_shared<JsonPciePhyNetStats>();
  s->rxCounters = std::make_shared<Rx>();
  s->txCounters = std::make_shared<Tx>();
  s->rxErrors = std::make_shared<RxE>();
  s->txErrors = std::make_shared<TxE>();
  return s;
}

void lnxFillNetStatsMlx(JsonPciePhyNetStats& stats, std::string_view output) {
  const ToolMap m = mapFromColumns(output);
  // Missing groups are created here too, because the tables below write through them without
  // checking.
  if (!stats.rxCounters) stats.rxCounters = std::make_shared<Rx>();
  if (!stats.txCounters) stats.txCounters = std::make_shared<Tx>();
  if (!stats.rxErrors) stats.rxErrors = std::make_shared<RxE>();
  if (!stats.txErrors) stats.txErrors = std::make_shared<TxE>();
  // Where two names are listed, the first one found wins: "rx_packets" is taken over
  // "rx_packets_phy" when both appear, and a field that is already filled keeps its value.
  fillAll<Rx>(*stats.rxCounters, m,
              {{&Rx::goodPackets, {"rx_packets", "rx_packets_phy"}},
               {&Rx::goodBytes, {"rx_bytes", "rx_bytes_phy"}},
               {&Rx::multicastPackets, {"rx_multicast_phy"}},
               {&Rx::broadcastPackets, {"rx_broadcast_phy"}},
               {&Rx::packetsByte64, {"rx_64_bytes_phy"}},
               {&Rx::packetsByte127, {"rx_65_to_127_bytes_phy"}},
               {&Rx::packetsByte255, {"rx_128_to_255_bytes_phy"}},
               {&Rx::packetsByte511, {"rx_256_to_511_bytes_phy"}},
               {&Rx::packetsByte1023, {"rx_512_to_1023_bytes_phy"}},
               {&Rx::packetsByte1518, {"rx_1024_to_1518_bytes_phy"}},
               {&Rx::packetsByte2047, {"rx_1519_to_2047_bytes_phy"}},
               {&Rx::packetsByte4095, {"rx_2048_to_4095_bytes_phy"}},
               {&Rx::packetsByte8191, {"rx_4096_to_8191_bytes_phy"}},
               {&Rx::packetsByte10239, {"rx_8192_to_10239_bytes_phy"}}});
  fillAll<Tx>(*stats.txCounters, m,
              {{&Tx::goodPackets, {"tx_packets", "tx_packets_phy"}},
               {&Tx::goodBytes, {"tx_bytes", "tx_bytes_phy"}},
               {&Tx::multicastPackets, {"tx_multicast_phy"}},
               {&Tx::broadcastPackets, {"tx_broadcast_phy"}}});
  fillAll<RxE>(*stats.rxErrors, m,
               {{&RxE::allocationFails, {"rx_buff_alloc_err"}},
                {&RxE::missCount, {"rx_steer_missed_packets"}},
                {&RxE::oversize, {"rx_oversize_pkts_phy"}},
                {&RxE::undersize, {"rx_undersize_pkts_phy"}},
                {&RxE::framesTooLong, {"rx_oversize_pkts_buffer"}},
                {&RxE::crcErrors, {"rx_crc_errors_phy"}},
                {&RxE::lengthErrors, {"rx_out_of_range_len_phy"}},
                {&RxE::symbolErrors, {"rx_symbol_err_phy"}},
                {&RxE::fragments, {"rx_fragments_phy"}},
                {&RxE::jabbers, {"rx_jabbers_phy"}},
                {&RxE::shortDiscards, {"rx_discards_phy"}}});
  fillAll<TxE>(*stats.txErrors, m, {{&TxE::totalErrors, {"tx_errors_phy"}}});
  std::vector<std::shared_ptr<JsonNetStatsPrioCounters>> prio;
  // Classes 0 to 7 are always created. For n = 3 the keys are "rx_prio3_bytes" and so on, and a
  // missing key leaves that counter absent.
  for (int n = 0; n < 8; ++n) {
    auto p = std::make_shared<JsonNetStatsPrioCounters>();
    const std::string k = std::to_string(n);
    p->priorityClass = n;
    p->rxOctets = toolMapGet(m, "rx_prio" + k + "_bytes");
    p->rxFrames = toolMapGet(m, "rx_prio" + k + "_packets");
    p->rxDiscards = toolMapGet(m, "rx_prio" + k + "_discards");
    p->txOctets = toolMapGet(m, "tx_prio" + k + "_bytes");
    p->txFrames = toolMapGet(m, "tx_prio" + k + "_packets");
    prio.push_back(std::move(p));
  }
  // Unlike the counter groups, the priority list is replaced whole on each call rather than filled
  // where absent.
  stats.priorityCounters = std::move(prio);
}

void lnxFillNetStatsBrcm(JsonPciePhyNetStats& stats, std::string_view output,
                         std::optional<int64_t> pciFunction) {
  if (!stats.rxCounters) stats.rxCounters = std::make_shared<Rx>();
  if (!stats.txCounters) stats.txCounters = std::make_shared<Tx>();
  if (!stats.rxErrors) stats.rxErrors = std::make_shared<RxE>();
  if (!stats.txErrors) stats.txErrors = std::make_shared<TxE>();
  const auto lines = splitLines(output);
  // The function's own lines are read first so that their values take precedence; the shared lines
  // below can only fill what these leave absent.
  if (pciFunction) {
    // "[n]: name: value": the function prefix and its colon go, the rest reads as key: value.
    const std::string prefix = "[" + std::to_string(*pciFunction) + "]";
    std::vector<std::string> mine;
    for (const auto& l : lines) {
      // rfind at position 0 tests for a prefix, and including the "]" keeps function 1 from taking
      // "[10]" lines. "[1]: rx_ucast_packets: 42" becomes "rx_ucast_packets: 42".
      if (l.rfind(prefix, 0) != 0) continue;
      std::string_view rest = trim(std::string_view(l).substr(prefix.size()));
      if (!rest.empty() && rest.front() == ':') rest = trim(rest.substr(1));
      mine.emplace_back(rest);
    }
    const ToolMap m = mapFromLines(mine);
    fillAll<Rx>(*stats.rxCounters, m,
                {{&Rx::multicastPackets, {"rx_mcast_packets"}},
                 {&Rx::broadcastPackets, {"rx_bcast_packets"}},
                 {&Rx::unicastPackets, {"rx_ucast_packets"}}});
    fillAll<Tx>(*stats.txCounters, m,
                {{&Tx::multicastPackets, {"tx_mcast_packets"}},
                 {&Tx::broadcastPackets, {"tx_bcast_packets"}},
                 {&Tx::unicastPackets, {"tx_ucast_packets"}}});
    fillAll<RxE>(*stats.rxErrors, m, {{&RxE::totalErrors, {"rx_errors"}}});
    fillAll<TxE>(*stats.txErrors, m, {{&TxE::totalErrors, {"tx_errors"}}});
  }
  std::vector<std::string> rest;
  // Every prefixed line is left out here, whichever function it names; without a known function,
  // only these lines are read.
  for (const auto& l : lines)
    if (l.empty() || l.front() != '[') rest.push_back(l);
  const ToolMap m = mapFromLines(rest);
  // The range counters here end at 9216 and 16383, so this reader never fills packetsByte8191 or
  // packetsByte10239.
  fillAll<Rx>(*stats.rxCounters, m,
              {{&Rx::goodPackets, {"rx_good_frames"}},
               {&Rx::goodBytes, {"rx_bytes"}},
               {&Rx::packetsByte64, {"rx_64b_frames"}},
               {&Rx::packetsByte127, {"rx_65b_127b_frames"}},
               {&Rx::packetsByte255, {"rx_128b_255b_frames"}},
               {&Rx::packetsByte511, {"rx_256b_511b_frames"}},
               {&Rx::packetsByte1023, {"rx_512b_1023b_frames"}},
               {&Rx::packetsByte1518, {"rx_1024b_1518b_frames"}},
               {&Rx::packetsByte2047, {"rx_1519b_2047b_frames"}},
               {&Rx::packetsByte4095, {"rx_2048b_4095b_frames"}},
               {&Rx::packetsByte9216, {"rx_4096b_9216b_frames"}},
               {&Rx::packetsByte16383, {"rx_9217b_16383b_frames"}}});
  fillAll<Tx>(*stats.txCounters, m,
              {{&Tx::goodPackets, {"tx_good_frames"}}, {&Tx::goodBytes, {"tx_bytes"}}});
  // oversize takes "rx_ovrsz_frames" and falls back to "rx_mtu_err_frames" only when the first is
  // missing.
  fillAll<RxE>(*stats.rxErrors, m,
               {{&RxE::fcsErrors, {"rx_fcs_err_frames"}},
                {&RxE::alignmentErrors, {"rx_align_err_frames"}},
                {&RxE::oversize, {"rx_ovrsz_frames", "rx_mtu_err_frames"}},
                {&RxE::jabbers, {"rx_jbr_frames"}},
                {&RxE::undersize, {"rx_undrsz_frames"}},
                {&RxE::fragments, {"rx_runt_bytes"}},
                {&RxE::shortDiscards, {"rx_runt_frames"}},
                {&RxE::droppedPackets, {"rx_stat_discard"}},
                {&RxE::totalErrors, {"rx_err"}}});
  fillAll<TxE>(*stats.txErrors, m,
               {{&TxE::jabbers, {"tx_jabber_frames"}},
                {&TxE::fcsErrors, {"tx_fcs_err_frames"}},
                {&TxE::fifoErrors, {"tx_fifo_underruns"}},
                {&TxE::collisions, {"tx_total_collisions"}},
                {&TxE::droppedPackets, {"tx_stat_discard"}},
                {&TxE::totalErrors, {"tx_err"}}});
}

// ---- port parameters ---------------------------------------------------------------------------

std::shared_ptr<JsonParam> lnxParamMtu(int64_t mtu) {
  // A netmanager setting, not an ethtool one: its dropdown offers 1500 and 9000, and it accepts
  // any value in that range. The store holds the current MTU.
  auto p = std::make_shared<JsonParam>(JsonParamType::netmanager, "interface-mtu", "MTU",
                                       JsonParamKeyType::appSaveable, JsonParamValType::dword);
  p->groupId = JsonParamGroupId::protocol;
  p->widgetType = JsonParamWidgetType::dropdownEdit;
  p->currValChangeable = true;
  p->mustSetAndSave = true;
  p->currVal = mtu;
  p->defVal = 1500;
  p->guiHelp = "Maximum transmission unit in bytes.";
  p->valHelp = "Values are 1500-9000";
  p->widgetOptions = JsonObject{{"1500", 1500}, {"9000", 9000}};
  p->minVal = 1500;
  p->maxVal = 9000;
  p->addStore(std::make_shared<JsonParamStore>(JsonParamStoreId::localSys, Json(mtu)));
  return p;
}

// Names are matched exactly and case-sensitively. Every toggle defaults to on except aRFS, whose
// default is `isUbuntu`. Only GRO and GSO use the ipSuffix key format, and aRFS is stored under
// "ntuple".
std::shared_ptr<JsonParam> lnxParamToggle(std::string_view name, bool curr, bool isUbuntu) {
  if (name == "Flow Control")
    return ethtoolToggle("Flow Control", "interface-flow-control", "flow-control", curr, true,
                         "Flow control is the process of managing the rate of data transmission "
                         "between two nodes to prevent a fast sender from overwhelming a slow "
                         "receiver.",
                         false);
  if (name == "GRO")
    return ethtoolToggle("GRO", "interface-gro", "gro", curr, true,
                         "Generic Receive Offload is a more aggressive software implementation of "
                         "Large Recieve Offload (LRO), which reduces per-packet processing "
                         "overhead.",
                         true);
  if (name == "GSO")
    return ethtoolToggle("GSO", "interface-gso", "gso", curr, true,
                         "Generic Segmentation Offload is a more aggressive software "
                         "implementation of TCP Segmentation Offload (TSO), which reduces "
                         "per-packet processing overhead.",
                         true);
  if (name == "LRO")
    return ethtoolToggle("LRO", "interface-lro", "lro", curr, true,
                         "Large Receive Offload is a technique for increasing inbound throughput "
                         "of high-bandwidth network connections by reducing CPU overhead.",
                         false);
  if (name == "TSO")
    return ethtoolToggle("TSO", "interface-tso", "tso", curr, true,
                         "TCP Segmentation Offload is a technique for increasing outbound "
                         "throughput of high-bandwidth network connections by reducing CPU "
                         "overhead.",
                         false);
  if (name == "aRFS")
    return ethtoolToggle("aRFS", "interface-arfs", "ntuple", curr, isUbuntu,
                         "Accelerated Receive Flow Steering is a technique where packets are "
                         "forwarded directly to the CPU for the application thread consuming the "
                         "data.",
                         false);
  return nullptr;
}

std::shared_ptr<JsonParam> lnxParamRssHash(const std::string& curr) {
  // A text setting whose dropdown offers toeplitz and xor, defaulting to toeplitz; the store holds
  // `curr` as given, even when it is neither.
  auto p = std::make_shared<JsonParam>(JsonParamType::ethtool, "interface-rss-function",
                                       "RSS Hash Function", JsonParamKeyType::appSaveable,
                                       JsonParamValType::ascii);
  p->storeKey = "hfunc";
  p->groupId = JsonParamGroupId::protocol;
  p->widgetType = JsonParamWidgetType::dropdownButton;
  p->currValChangeable = true;
  p->mustSetAndSave = true;
  p->currVal = curr;
  p->defVal = "toeplitz";
  p->guiHelp = "Determines the hash function for Receive Side Scaling.";
  p->widgetOptions = JsonObject{{"toeplitz", "toeplitz"}, {"xor", "xor"}};
  p->addStore(std::make_shared<JsonParamStore>(JsonParamStoreId::localSys, Json(curr)));
  return p;
}

}  // namespace orv
