/*
 * Turns adapter and multipath records into MetricSample rows for one collection pass.
 * metricsCollect first reads the natively listed PCIe functions one by one and flattens each
 * through metricsAddFunction. It then takes functions from the interface scan that were not
 * already listed, and finally counts each multipath director's path sets by state. A failed fetch
 * is counted and described in the snapshot without stopping the pass. metricsNativeFetch builds
 * the fetch callbacks from a MetricsSource according to its discovery method, and
 * metricsScanOsNics reads OS interfaces through a discovery manager's shim NICs.
 */
#include "metrics/metrics_collect.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <exception>
#include <map>
#include <set>

#include "host/ascii_case.h"
#include "pcie/pcie_disc_cfg.h"
#include "pcie/pcie_disc_mgr.h"
#include "pcie/pcie_nic.h"
#include "records/netstat_records.h"
#include "records/settings_records.h"
#include "rest/rsrc_path.h"
#include "storage/storage_build.h"

namespace orv {

namespace {

using OptText = std::optional<std::string>;

// ---- the counters of the statistics records, one row each -------------------------------------

struct PhyCounter {
  // One row of the counter table: the series, its direction and kind labels, and an accessor that
  // returns the text field, or null when the phy lacks that statistics group.
  Series series;
  std::string_view direction;  // rx, tx, or empty
  std::string_view kind;       // empty for a total over the kinds
  const OptText* (*read)(const JsonPciePhy&);
};

// Each macro expands to a captureless lambda, which converts to the row's function pointer and
// checks the statistics group for null before taking the member's address.
#define ORV_FC(member) \
  [](const JsonPciePhy& p) -> const OptText* { return p.fcStats ? &p.fcStats->member : nullptr; }
#define ORV_SAS(member) \
  [](const JsonPciePhy& p) -> const OptText* { return p.sasStats ? &p.sasStats->member : nullptr; }
#define ORV_PCI(member) \
  [](const JsonPciePhy& p) -> const OptText* { return p.pciStats ? &p.pciStats->member : nullptr; }
#define ORV_NET(group, member)                                                     \
  [](const JsonPciePhy& p) -> const OptText* {                                     \
    return p.netStats && p.netStats->group ? &p.netStats->group->member : nullptr; \
  }

// clang-format off
const PhyCounter kPhyCounters[] = {
    {Series::linkErrors, "", "link_failures", ORV_FC(linkFailErrors)},
    {Series::linkErrors, "", "loss_of_signal", ORV_FC(lossOfSignal)},
    {Series::linkErrors, "", "loss_of_sync", ORV_FC(lossOfSync)},
    {Series::linkErrors, "", "primitive_sequence", ORV_FC(primitiveSeqErrors)},
    {Series::linkErrors, "", "crc", ORV_FC(crcErrors)},
    {Series::linkErrors, "", "invalid_words", ORV_FC(invalidTxWords)},
    {Series::linkErrors, "", "invalid_words", ORV_SAS(invalidDwords)},
    {Series::linkErrors, "", "disparity", ORV_SAS(disparityErrors)},
    {Series::linkErrors, "", "loss_of_sync", ORV_SAS(lossOfDwordSync)},
    {Series::linkErrors, "", "phy_reset", ORV_SAS(phyResetErrors)},
    {Series::linkErrors, "", "crc", ORV_SAS(crcErrors)},
    {Series::pcieErrors, "", "unsupported_request", ORV_PCI(errUnsuppReq)},
    {Series::pcieErrors, "", "ecrc", ORV_PCI(errEcrc)},
    {Series::pcieErrors, "", "malformed_tlp", ORV_PCI(errMalformedTlp)},
    {Series::pcieErrors, "", "receiver_overflow", ORV_PCI(errRcvOverflow)},
    {Series::pcieErrors, "", "completer_abort", ORV_PCI(errCompleterAbort)},
    {Series::pcieErrors, "", "poisoned_tlp", ORV_PCI(errPoisonedTlp)},
    {Series::pcieErrors, "", "surprise_down", ORV_PCI(errSurpriseDown)},
    {Series::pcieErrors, "", "data_link", ORV_PCI(errDataLink)},
    {Series::pcieErrors, "", "replay_timeout", ORV_PCI(errReplayTimeout)},
    {Series::pcieErrors, "", "bad_dllp", ORV_PCI(errBadDllp)},
    {Series::pcieErrors, "", "bad_tlp", ORV_PCI(errBadTlp)},
    {Series::pcieErrors, "", "nak", ORV_PCI(errNak)},
    {Series::pcieErrors, "", "receiver", ORV_PCI(errReceiver)},
    {Series::pcieErrors, "", "fatal_message", ORV_PCI(errRcvFatalMsg)},
    {Series::pcieErrors, "", "non_fatal_message", ORV_PCI(errRcvNonFatalMsg)},
    {Series::pcieErrors, "", "correctable_message", ORV_PCI(errRcvCorrectMsg)},
    {Series::netErrorsAll, "rx", "", ORV_NET(rxErrors, totalErrors)},
    {Series::netErrors, "rx", "crc", ORV_NET(rxErrors, crcErrors)},
    {Series::netErrors, "rx", "length", ORV_NET(rxErrors, lengthErrors)},
    {Series::netErrors, "rx", "undersize", ORV_NET(rxErrors, undersize)},
    {Series::netErrors, "rx", "oversize", ORV_NET(rxErrors, oversize)},
    {Series::netErrors, "rx", "fragments", ORV_NET(rxErrors, fragments)},
    {Series::netErrors, "rx", "jabbers", ORV_NET(rxErrors, jabbers)},
    {Series::netErrors, "rx", "checksum", ORV_NET(rxErrors, checksumErrors)},
    {Series::netErrors, "rx", "alignment", ORV_NET(rxErrors, alignmentErrors)},
    {Series::netErrors, "rx", "fcs", ORV_NET(rxErrors, fcsErrors)},
    {Series::netErrors, "rx", "symbol", ORV_NET(rxErrors, symbolErrors)},
    {Series::netErrors, "rx", "fifo", ORV_NET(rxErrors, fifoErrors)},
    {Series::netErrors, "rx", "frame", ORV_NET(rxErrors, frameErrors)},
    {Series::netErrorsAll, "tx", "", ORV_NET(txErrors, totalErrors)},
    {Series::netErrors, "tx", "fifo", ORV_NET(txErrors, fifoErrors)},
    {Series::netErrors, "tx", "fcs", ORV_NET(txErrors, fcsErrors)},
    {Series::netErrors, "tx", "carrier_sense", ORV_NET(txErrors, carrierSenseErrors)},
    {Series::netErrors, "tx", "late_collisions", ORV_NET(txErrors, lateCollisions)},
    {Series::netDrops, "rx", "dropped", ORV_NET(rxErrors, droppedPackets)},
    {Series::netDrops, "rx", "missed", ORV_NET(rxErrors, missCount)},
    {Series::netDrops, "rx", "discard", ORV_NET(rxDiscard, general)},
    {Series::netDrops, "rx", "discard_vlan", ORV_NET(rxDiscard, vlanMembership)},
    {Series::netDrops, "rx", "discard_link_down", ORV_NET(rxDiscard, txLinkDown)},
    {Series::netDrops, "tx", "dropped", ORV_NET(txErrors, droppedPackets)},
    {Series::netDrops, "tx", "discard", ORV_NET(txDiscard, general)},
    {Series::netDrops, "tx", "discard_vlan", ORV_NET(txDiscard, vlanMembership)},
};
// clang-format on

#undef ORV_FC
#undef ORV_SAS
#undef ORV_PCI
#undef ORV_NET

// Skips leading spaces, then reads an unsigned decimal. Trailing text is ignored, so "12 errors"
// gives 12, while "", "-1" and "abc" give absent. Values above 2^53 lose precision as a double.
std::optional<double> parseCounter(const OptText& text) {
  if (!text) return std::nullopt;
  const char* b = text->data();
  const char* e = b + text->size();
  while (b < e && *b == ' ') ++b;
  uint64_t n = 0;
  auto r = std::from_chars(b, e, n);
  if (r.ec != std::errc() || r.ptr == b) return std::nullopt;
  return static_cast<double>(n);
}

void add(std::vector<MetricSample>& out, Series s, MetricLabels labels, double value) {
  out.push_back(MetricSample{s, std::move(labels), value});
}

// An absent value adds no sample.
void addOpt(std::vector<MetricSample>& out, Series s, const MetricLabels& labels,
            std::optional<double> value) {
  if (value) add(out, s, labels, *value);
}

template <class T>
std::optional<double> asDouble(const std::optional<T>& v) {
  return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}

// Adds one to the entry of each non-null issue, keyed by its key's enum name. Callers pass one map
// across a record and its parts, so counts add up.
void countIssues(std::map<std::string, int>& byKey, const JsonDiagIssues& rec) {
  if (!rec.diagIssues) return;
  for (const auto& issue : *rec.diagIssues)
    if (issue) ++byKey[std::string(EnumTable<JsonDiagKey>::names[static_cast<size_t>(issue->key)])];
}

// Up (1) or down (0) from a state text of the records: the native library's "Online" and
// "Offline", the interface scan's "Link Up" and "Link Down"; absent for anything else.
std::optional<double> stateUp(const OptText& text) {
  if (!text) return std::nullopt;
  for (std::string_view up : {"Online", "Link Up"})
    if (asciiIEquals(*text, up)) return 1;
  for (std::string_view down : {"Offline", "Link Down"})
    if (asciiIEquals(*text, down)) return 0;
  return std::nullopt;
}

// The numeric state takes precedence. The state text is consulted only when there is no numeric
// state, and a numeric state other than online or offline adds no sample.
void addPort(std::vector<MetricSample>& out, const std::string& func, const JsonPciePort& port) {
  if (!port.id) return;
  const MetricLabels labels{{"function", func}, {"port", *port.id}};
  if (port.portStateNum == JsonPciePortState::online)
    add(out, Series::portUp, labels, 1);
  else if (port.portStateNum == JsonPciePortState::offline)
    add(out, Series::portUp, labels, 0);
  else if (!port.portStateNum)
    addOpt(out, Series::portUp, labels, stateUp(port.portState));
  // linkRate is tried first, then linkSpeed. The bit rate is divided by 8: "10 Gb/s" gives 1e10 /
  // 8 = 1.25e9.
  auto rate = metricsParseRate(port.linkRate.value_or(""));
  if (!rate) rate = metricsParseRate(port.linkSpeed.value_or(""));
  if (rate) add(out, Series::portLinkRate, labels, *rate / 8);
}

void addPhy(std::vector<MetricSample>& out, const std::string& func, const JsonPciePhy& phy) {
  if (!phy.id) return;
  const MetricLabels labels{{"function", func}, {"phy", *phy.id}};
  // notReported adds no up sample; any other numeric state counts as up only when it is linkUp.
  if (phy.phyStateNum && *phy.phyStateNum != JsonPciePhyState::notReported)
    add(out, Series::phyUp, labels, *phy.phyStateNum == JsonPciePhyState::linkUp ? 1 : 0);
  else if (!phy.phyStateNum)
    addOpt(out, Series::phyUp, labels, stateUp(phy.phyState));
  auto rate = metricsParseRate(phy.linkRate.value_or(""));
  if (!rate) rate = metricsParseRate(phy.linkSpeed.value_or(""));
  if (rate) add(out, Series::phyLinkRate, labels, *rate / 8);
  for (const auto& c : kPhyCounters) {
    const OptText* text = c.read(phy);
    auto value = text ? parseCounter(*text) : std::nullopt;
    if (!value) continue;
    // Each counter gets its own copy of the labels, so direction and kind never carry over to the
    // next row.
    MetricLabels l = labels;
    if (!c.direction.empty()) l.emplace_back("direction", std::string(c.direction));
    if (!c.kind.empty()) l.emplace_back("kind", std::string(c.kind));
    add(out, c.series, std::move(l), *value);
  }
}

void addConnector(std::vector<MetricSample>& out, const std::string& func,
                  const JsonPcieConn& conn) {
  if (!conn.id) return;
  const MetricLabels labels{{"function", func}, {"connector", *conn.id}};
  addOpt(out, Series::transceiverTemp, labels, asDouble(conn.temperature));
  if (!conn.channels) return;
  size_t index = 0;
  for (const auto& ch : *conn.channels) {
    if (!ch) continue;
    MetricLabels l = labels;
    // The lane is the channel's id, or else its position among the non-null channels; index
    // advances only for those.
    l.emplace_back("lane", std::to_string(ch->id.value_or(static_cast<int64_t>(index))));
    ++index;
    // The three channel readings are divided by 1000 before they are added: a rxPower of 850 gives
    // 0.85.
    if (ch->rxPower) add(out, Series::rxPower, l, *ch->rxPower / 1000);
    if (ch->txPower) add(out, Series::txPower, l, *ch->txPower / 1000);
    if (ch->txBias) add(out, Series::txBias, l, *ch->txBias / 1000);
  }
}

// Wall clock time, used for the snapshot's end time; the duration uses the steady clock.
double nowEpochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The last path segment of a URL: the id of the resource it names.
std::string lastSegment(const std::string& url) {
  // A URL without '/' is returned whole, and one ending in '/' gives an empty id.
  auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// A call of the pass: its record, or the failure's message.
template <class T, class F>
std::shared_ptr<T> fetchAs(F&& call, std::string& error) {
  try {
    JsonDataPtr r = call();
    if (auto rec = asPelkRecord<T>(r)) return rec;
    error = "the native adapter library refused";
    if (r && r->status && !r->status->empty() && r->status->front())
      error += ": " + r->status->front()->message;
  } catch (const std::exception& e) {
    error = e.what();
  }
  return nullptr;
}

}  // namespace

// Reads a number, then a unit: an optional k, m, g or t prefix (powers of 1000) followed by one of
// the bits-per-second spellings. "100Mbps" gives 1e8, "8 b/s" gives 8, and "10" or "10 Hz" give
// absent. Letters compare case-insensitively, so "Gb/s" and "GB/s" read alike.
std::optional<double> metricsParseRate(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must have at least one digit and must not be negative.
  if (r.ec != std::errc() || r.ptr == text.data() || value < 0) return std::nullopt;
  std::string_view unit = text.substr(static_cast<size_t>(r.ptr - text.data()));
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  while (!unit.empty() && unit.back() == ' ') unit.remove_suffix(1);
  if (unit.empty()) return std::nullopt;
  double scale = 1;
  switch (asciiLower(unit.front())) {
    case 'k':
      scale = 1e3;
      unit.remove_prefix(1);
      break;
    case 'm':
      scale = 1e6;
      unit.remove_prefix(1);
      break;
    case 'g':
      scale = 1e9;
      unit.remove_prefix(1);
      break;
    case 't':
      scale = 1e12;
      unit.remove_prefix(1);
      break;
    default:
      break;
  }
  for (std::string_view bits : {"b/s", "bps", "bit/s", "bits/s"})
    if (asciiIEquals(unit, bits)) return value * scale;
  return std::nullopt;
}

// A function without an id adds nothing. Otherwise it always adds one info sample, with an empty
// string for each absent field; the model falls back to the short name.
void metricsAddFunction(std::vector<MetricSample>& out, const JsonPcieFunc& f) {
  if (!f.id) return;
  const std::string& func = *f.id;
  const MetricLabels fl{{"function", func}};
  add(out, Series::functionInfo,
      {{"function", func},
       {"model", f.modelName.value_or(f.modelNameShort.value_or(""))},
       {"serial", f.serialNumber.value_or("")},
       {"firmware", f.fwVersion.value_or("")},
       {"driver", f.driverName.value_or("")},
       {"interface", f.interfaceName.value_or("")}},
      1);
  addOpt(out, Series::pcieWidth, fl, asDouble(f.pciCurrLinkWidth));
  addOpt(out, Series::pcieWidthMax, fl, asDouble(f.pciMaxLinkWidth));
  addOpt(out, Series::pcieGen, fl, asDouble(f.pciCurrLinkSpeed));
  addOpt(out, Series::pcieGenMax, fl, asDouble(f.pciMaxLinkSpeed));
  if (f.tempSensors) {
    for (const auto& t : *f.tempSensors) {
      if (!t) continue;
      // Each sensor is told apart by its numeric id and its description.
      const MetricLabels tl{{"function", func},
                            {"sensor", std::to_string(t->id)},
                            {"name", t->description.value_or("")}};
      addOpt(out, Series::temperature, tl, asDouble(t->temperature));
      addOpt(out, Series::temperatureWarn, tl, asDouble(t->tempThreshWarn));
      addOpt(out, Series::temperatureMax, tl, asDouble(t->tempThreshUpper));
    }
  }
  // Issues of the function, its ports and its phys go into one map, giving one sample per key;
  // connectors are not counted.
  std::map<std::string, int> issues;
  countIssues(issues, f);
  if (f.ports)
    for (const auto& p : *f.ports)
      if (p) {
        addPort(out, func, *p);
        countIssues(issues, *p);
      }
  if (f.phys)
    for (const auto& p : *f.phys)
      if (p) {
        addPhy(out, func, *p);
        countIssues(issues, *p);
      }
  if (f.connectors)
    for (const auto& c : *f.connectors)
      if (c) addConnector(out, func, *c);
  for (const auto& [key, n] : issues)
    add(out, Series::diagIssues, {{"function", func}, {"key", key}}, n);
}

// byState is seeded with the four states, so each gets a sample even at zero. Any other status
// also gets a row, because ++ inserts it.
void metricsAddPathSets(std::vector<MetricSample>& out, const std::string& mpdId,
                        const std::vector<std::shared_ptr<JsonMpPathSet>>& pathSets) {
  std::map<JsonMpPsStatus, int> byState{{JsonMpPsStatus::online, 0},
                                        {JsonMpPsStatus::offline, 0},
                                        {JsonMpPsStatus::degraded, 0},
                                        {JsonMpPsStatus::changed, 0}};
  std::map<std::string, int> issues;
  for (const auto& ps : pathSets) {
    if (!ps) continue;
    if (ps->psStatus) ++byState[*ps->psStatus];
    countIssues(issues, *ps);
  }
  for (const auto& [state, n] : byState) {
    std::string name(mpPsStatusName(state));
    // State names are lowercased for the label value.
    for (auto& c : name) c = asciiLower(c);
    add(out, Series::pathSets, {{"director", mpdId}, {"state", name}}, n);
  }
  for (const auto& [key, n] : issues)
    add(out, Series::mpDiagIssues, {{"director", mpdId}, {"key", key}}, n);
}

// The lambdas copy `src`, so the fetch stays usable after the caller's source is gone. Function
// listing is set only when native discovery is enabled. The scan is set only when OS NIC discovery
// is enabled and a factory or lister is given. Director callbacks are always set.
MetricsFetch metricsNativeFetch(MetricsSource src) {
  MetricsFetch f;
  PcieDiscCfg cfg;
  cfg.discMethod = src.discMethod;
  if (cfg.nativeEnabled()) {
    f.listFuncs = [src] { return pelkAdapDiscList(src.sysPath, src.discMethod, src.paths); };
    f.getFunc = [src](const JsonPcieFunc& listed) {
      return pelkAdapGetInfo(listed.url, src.discMethod, listed.id.value_or(""), src.paths);
    };
  }
  if (cfg.osNicsEnabled() && (src.nicFactory || src.nicLister))
    f.scanFuncs = [src] { return metricsScanOsNics(src); };
  f.listDirectors = [src] { return pelkMpdDiscList(src.sysPath, src.paths); };
  f.listPathSets = [src](const std::string& mpdPath, const std::string& mpdId) {
    return pelkMpPsDiscList(mpdPath, mpdId, src.paths);
  };
  return f;
}

std::vector<JsonDataPtr> metricsScanOsNics(const MetricsSource& src) {
  PcieDiscCfg cfg;
  cfg.discMethod = kPcieDiscOsNics;
  cfg.nicFactory = src.nicFactory;
  cfg.nicLister = src.nicLister;
  cfg.pelkPaths = src.paths;
  // Builds a discovery manager limited to OS NIC discovery, with allInfo set, on a system resource
  // whose subNode is cleared.
  CfgSnapshotPcie snapshot;
  auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(src.sysPath));
  sys->subNode.reset();
  PcieDiscMgr mgr(snapshot, cfg, sys, src.osProps, PcieDiscFlags{.allInfo = true}, nullptr);
  std::vector<JsonDataPtr> out;
  for (auto& nic : mgr.shimNics) {
    auto listed = nic->createJson(*sys);
    if (!listed) continue;  // no identity: not a function the API lists either
    auto fr = RestRsrcPcie::fromParent(sys->copy(listed->url));
    mgr.sts->status.reset();  // the entries of this function's reads only
    auto func = asPelkRecord<JsonPcieFunc>(nic->getNicInfo(mgr, *fr));
    if (!func) {
      // An unreadable function becomes a bare record with a status message; metricsCollect counts
      // it as a function error.
      auto failed = std::make_shared<JsonData>();
      failed->addSts(listed->url + " could not be read: " +
                     (mgr.sts->status && !mgr.sts->status->empty() && mgr.sts->status->back()
                          ? mgr.sts->status->back()->message
                          : std::string("no record")));
      out.push_back(std::move(failed));
      continue;
    }
    // Each element read fills its entry of the function's record in place; an element the
    // backend cannot read (a phy of an adapter it only lists) keeps its bare entry.
    auto urls = [](const auto& list) {
      std::vector<std::string> u;
      if (list)
        for (const auto& e : *list)
          if (e) u.push_back(e->url);
      return u;
    };
    for (const auto& url : urls(func->ports)) nic->getNicPortInfo(mgr, *fr->copy(url));
    for (const auto& url : urls(func->phys)) nic->getNicPhyInfo(mgr, *fr->copy(url));
    for (const auto& url : urls(func->connectors)) nic->getNicConnInfo(mgr, *fr->copy(url));
    out.push_back(func);
  }
  return out;
}

// The three stages run independently, each only when its callbacks are set.
MetricsSnapshot metricsCollect(const MetricsFetch& fetch) {
  MetricsSnapshot snap;
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  // Lets the scan skip functions the native listing already covered.
  std::set<std::string> listedIds;  // functions already in the pass, by Id

  if (fetch.listFuncs && fetch.getFunc) {
    auto list = fetchAs<JsonPcieFuncCollection>(fetch.listFuncs, error);
    if (!list) {
      ++snap.listErrors;
      snap.errors.push_back("PCIe functions: " + error);
    } else if (list->members) {
      for (const auto& listed : *list->members) {
        if (!listed || !listed->id) continue;
        ++snap.functionsListed;
        listedIds.insert(*listed->id);
        auto func = fetchAs<JsonPcieFunc>([&] { return fetch.getFunc(*listed); }, error);
        if (!func) {
          // That function's series are left out; the rest of the pass goes on.
          ++snap.functionErrors;
          snap.errors.push_back("PCIe function " + *listed->id + ": " + error);
          continue;
        }
        // A record without an id takes the listed one, so its series carry the same function
        // label.
        if (!func->id) func->id = listed->id;
        // Runs before metricsAddFunction, so any issues it adds are counted in the function's
        // diagnostic samples.
        pcieAddDiagIssues(*func);
        metricsAddFunction(snap.samples, *func);
      }
    }
  }

  if (fetch.scanFuncs) {
    std::vector<JsonDataPtr> scanned;
    try {
      // A throwing scan counts as a list error and leaves `scanned` empty.
      scanned = fetch.scanFuncs();
    } catch (const std::exception& e) {
      ++snap.listErrors;
      snap.errors.push_back(std::string("interface scan: ") + e.what());
    }
    for (const auto& r : scanned) {
      auto func = asPelkRecord<JsonPcieFunc>(r);
      // A scanned function without an id, or one already listed, is skipped and not counted. A
      // record that is not a function is counted both as listed and as a function error.
      if (func && (!func->id || listedIds.contains(*func->id))) continue;  // listed natively
      ++snap.functionsListed;
      if (!func) {
        ++snap.functionErrors;
        std::string what = "the interface scan could not read a function";
        if (r && r->status && !r->status->empty() && r->status->front())
          what = r->status->front()->message;
        snap.errors.push_back("PCIe function: " + what);
        continue;
      }
      listedIds.insert(*func->id);
      pcieAddDiagIssues(*func);
      metricsAddFunction(snap.samples, *func);
    }
  }

  if (fetch.listDirectors && fetch.listPathSets) {
    auto dirs = fetchAs<JsonMpDirectorCollection>(fetch.listDirectors, error);
    if (!dirs) {
      ++snap.multipathErrors;
      snap.errors.push_back("multipath directors: " + error);
    } else {
      // The directors: full members when the list has them, else its links.
      std::vector<std::pair<std::string, std::string>> ids;  // (path, id)
      // Full members are used when the list has any; otherwise the links are used.
      if (dirs->members && dirs->members->size() > 0) {
        for (const auto& d : *dirs->members)
          if (d && !d->url.empty()) ids.emplace_back(d->url, d->id.value_or(lastSegment(d->url)));
      } else if (dirs->urls) {
        for (const auto& link : *dirs->urls)
          if (link && !link->url.empty()) ids.emplace_back(link->url, lastSegment(link->url));
      }
      for (const auto& entry : ids) {
        const std::string& path = entry.first;
        const std::string& id = entry.second;
        auto sets =
            fetchAs<JsonMpPathSetCollection>([&] { return fetch.listPathSets(path, id); }, error);
        if (!sets) {
          ++snap.multipathErrors;
          snap.errors.push_back("multipath director " + id + ": " + error);
          continue;
        }
        std::vector<std::shared_ptr<JsonMpPathSet>> list;
        if (sets->members)
          for (const auto& ps : *sets->members)
            if (ps) {
              // Runs before metricsAddPathSets, so its issue is counted with the others.
              mpPsAddStatusIssue(*ps);
              list.push_back(ps);
            }
        metricsAddPathSets(snap.samples, id, list);
      }
    }
  }

  // Always added, without labels, even when zero. It counts every function taken into the pass,
  // including those that failed to read.
  add(snap.samples, Series::functions, {}, snap.functionsListed);
  snap.durationSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  snap.endTimeSeconds = nowEpochSeconds();
  return snap;
}

}  // namespace orv
