// The Windows shim NIC: derived values, the four element records, registry parameters and the
// vendor tool calls. Platform facts come from WinPlatform.
#include "pcie/win_pcie_nic.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <regex>

#include "host/parse.h"
#include "host/paths.h"
#include "native/native_thread.h"
#include "native/pelk_ops.h"
#include "pcie/pcie_disc_mgr.h"
#include "pcie/win_ps_query.h"

namespace orv {

namespace {

// The class code written into every function record built here; it is not read from the adapter.
constexpr int64_t kPciClassNetwork = 0x20000;
// The adapter's entry is found under HKEY_LOCAL_MACHINE by appending the PnP device id to this
// path. Its "Driver" value, appended to kRegClass, names the driver key that holds the port
// parameters.
constexpr std::string_view kRegEnum = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr std::string_view kRegClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\";

// The cast to unsigned char keeps std::toupper defined for bytes above 0x7F, which would be
// negative as plain char.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Accepts only a whole unsigned decimal after trimming. "1000000000" gives 1000000000, while "10
// Gbps", "-5", an empty string or a value beyond uint64_t give nullopt, because from_chars must
// consume every character without error.
std::optional<uint64_t> parseU64(std::string_view text) {
  text = trim(text);
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Returns the first non-null entry whose url equals the given one. A null list or no match yields
// nullptr, which the element readers report as "not found".
template <class T>
std::shared_ptr<T> findByUrl(const RecList<T>& list, const std::string& url) {
  if (!list) return nullptr;
  for (const auto& e : *list)
    if (e && e->url == url) return e;
  return nullptr;
}

// Every function has exactly one port, phy and connector, each with element id "0". Their URLs are
// derived from the function resource here and later matched by the element readers.
std::string elemUrl(const RestRsrcPcie& rsrc, RestRsrcTypePcie type) {
  return rsrc.funcRsrc()->transform(type, std::string("0"))->toString();
}

// A port parameter of the registry: common keys of every row of the table.
std::shared_ptr<JsonParam> regParam(std::string friendly, std::string key, std::string storeKey,
                                    JsonParamValType valType, JsonParamWidgetType widget, Json curr,
                                    Json def, std::string help) {
  // The caller's key becomes the record key and storeKey the registry value name. The store is
  // added last because it takes curr by move. currVal must therefore be copied from curr before
  // that line, or it would see a moved-from value.
  auto p = std::make_shared<JsonParam>(JsonParamType::netregistry, std::move(key),
                                       std::move(friendly), JsonParamKeyType::appSaveable, valType);
  p->storeKey = std::move(storeKey);
  p->groupId = JsonParamGroupId::protocol;
  p->currValChangeable = true;
  p->mustSetAndSave = true;
  p->widgetType = widget;
  p->currVal = curr;
  p->defVal = std::move(def);
  p->guiHelp = std::move(help);
  p->addStore(std::make_shared<JsonParamStore>(JsonParamStoreId::localSys, std::move(curr)));
  return p;
}

// Counter name of the Broadcom driver, and where it goes.
template <class R>
using CounterField = std::optional<std::string> R::*;

// Pairs a driver counter name with the record member it fills, through a pointer to an
// optional<std::string> member. This way one loop serves all four tables.
template <class R>
struct CounterRow {
  const char* name;
  CounterField<R> field;
};

// Counter values stay as the driver's text and are not parsed. Names missing from the driver's map
// leave the member unset.
const CounterRow<JsonNetStatsRxCounters> kBrcmRx[] = {
    {"rx_good_frames", &JsonNetStatsRxCounters::goodPackets},
    {"rx_bytes", &JsonNetStatsRxCounters::goodBytes},
    {"rx_mcast_frames", &JsonNetStatsRxCounters::multicastPackets},
    {"rx_bcast_frames", &JsonNetStatsRxCounters::broadcastPackets},
    {"rx_ucast_frames", &JsonNetStatsRxCounters::unicastPackets},
    {"rx_64B_frames", &JsonNetStatsRxCounters::packetsByte64},
    {"rx_65B_127B_frames", &JsonNetStatsRxCounters::packetsByte127},
    {"rx_128B_255B_frames", &JsonNetStatsRxCounters::packetsByte255},
    {"rx_256B_511B_frames", &JsonNetStatsRxCounters::packetsByte511},
    {"rx_512B_1023B_frames", &JsonNetStatsRxCounters::packetsByte1023},
    {"rx_1024B_1518B_frames", &JsonNetStatsRxCounters::packetsByte1518},
    {"rx_1519B_2047B_frames", &JsonNetStatsRxCounters::packetsByte2047},
    {"rx_2048B_4095B_frames", &JsonNetStatsRxCounters::packetsByte4095},
    {"rx_4096B_9216B_frames", &JsonNetStatsRxCounters::packetsByte9216},
    {"rx_9217B_16383B_frames", &JsonNetStatsRxCounters::packetsByte16383},
};

const CounterRow<JsonNetStatsRxErrors> kBrcmRxErr[] = {
    {"rx_frag_frames", &JsonNetStatsRxErrors::fragments},
    {"rx_undrsz_frames", &JsonNetStatsRxErrors::undersize},
    {"rx_ovrsz_frames", &JsonNetStatsRxErrors::oversize},
    {"rx_oor_len_frames", &JsonNetStatsRxErrors::lengthErrors},
    {"rx_align_err_frames", &JsonNetStatsRxErrors::alignmentErrors},
    {"rx_fcs_err_frames", &JsonNetStatsRxErrors::fcsErrors},
    {"rx_jbr_frames", &JsonNetStatsRxErrors::jabbers},
};

const CounterRow<JsonNetStatsTxCounters> kBrcmTx[] = {
    {"tx_good_frames", &JsonNetStatsTxCounters::goodPackets},
    {"tx_bytes", &JsonNetStatsTxCounters::goodBytes},
    {"tx_mcast_frames", &JsonNetStatsTxCounters::multicastPackets},
    {"tx_bcast_frames", &JsonNetStatsTxCounters::broadcastPackets},
    {"tx_ucast_frames", &JsonNetStatsTxCounters::unicastPackets},
};

const CounterRow<JsonNetStatsTxErrors> kBrcmTxErr[] = {
    {"tx_err", &JsonNetStatsTxErrors::totalErrors},
    {"tx_oversz_frames", &JsonNetStatsTxErrors::oversize},
    {"tx_total_collisions", &JsonNetStatsTxErrors::collisions},
    {"tx_excessive_coll_frames", &JsonNetStatsTxErrors::excessiveCollisions},
    {"tx_late_coll_frames", &JsonNetStatsTxErrors::lateCollisions},
    {"tx_multi_coll_frames", &JsonNetStatsTxErrors::multipleCollisionFrames},
    {"tx_fcs_err_frames", &JsonNetStatsTxErrors::fcsErrors},
    {"tx_fifo_underruns", &JsonNetStatsTxErrors::fifoErrors},
    {"tx_jabber_frames", &JsonNetStatsTxErrors::jabbers},
};

// Looks each row's name up in the counter map and assigns through the member pointer. Driver
// counters that no row names are ignored, and the record's other members are untouched.
template <class R, size_t N>
void fillCounters(R& rec, const CounterRow<R> (&rows)[N],
                  const std::map<std::string, std::string>& counters) {
  for (const auto& row : rows)
    if (auto it = counters.find(row.name); it != counters.end()) rec.*(row.field) = it->second;
}

}  // namespace

// ---- platform defaults
// ---------------------------------------------------------------------------

std::vector<WinNicInfo> WinPlatform::queryAdapters() {
  // The whole adapter list comes from one PowerShell run. A nonzero exit gives an empty list, so
  // winListNics then builds no NICs; parse results are taken only from a successful run.
  auto r = shellExec("powershell.exe",
                     {"-NoProfile", "-NonInteractive", "-Command", winPsAdapterScript()});
  if (r.exitCode != 0) return {};
  return winPsParseAdapters(r.output);
}

// Without a registry, paramOpenKey fails, so portParams returns just MTU (from 1514, giving 1500)
// and RSS Profile (1). All four switch rows are skipped.
std::unique_ptr<WinRegKey> WinPlatform::regOpen(const std::string&) {
  return nullptr;
}

ShellResult WinPlatform::run(const std::string& program, const std::vector<std::string>& args,
                             const std::string& wd) {
  return shellExec(program, args, wd);
}

// An exception from the native call becomes nullptr, and getNicPhyInfo then leaves netStats unset
// instead of failing the read.
JsonDataPtr WinPlatform::mlxPhyStats(const std::string& ifDesc) {
  try {
    // On the native thread like every library call; the shim NIC reads synchronously, so this
    // caller waits (Windows only; the Linux service never reads these statistics).
    return nativeRunBlocking([ifDesc] { return pelkMlxGetPhyStats(ifDesc); });
  } catch (const std::exception&) {
    return nullptr;
  }
}

// With no counter source, brcmStats stays empty and Broadcom phys get no netStats.
std::optional<std::map<std::string, std::string>> WinPlatform::brcmCounters(const WinNicInfo&) {
  return std::nullopt;
}

std::string WinPlatform::programFiles() {
  // An empty ProgramFiles value is treated like an unset one.
  const char* pf = std::getenv("ProgramFiles");
  return pf && *pf ? std::string(pf) : std::string("C:\\Program Files");
}

std::string WinPlatform::toolsDir() {
  return pathToTools();
}

// ---- pure helpers
// --------------------------------------------------------------------------------

std::optional<WinPnpPciId> winPnpPciId(std::string_view pnpDevId) {
  // Case-insensitive. The eight SUBSYS digits split into subsystem device id (first four) and
  // subsystem vendor id (last four). REV is optional, and anything after must start with a
  // backslash or an ampersand. The header's example gives venId 0x15B3, devId 0x1017, ssDevId
  // 0x0201, ssVenId 0x1F3A and revId 0.
  static const std::regex re(
      R"(^PCI\\VEN_([0-9A-F]{4})&DEV_([0-9A-F]{4})&SUBSYS_([0-9A-F]{4})([0-9A-F]{4})(?:&REV_([0-9A-F]{2}))?(?:[\\&].*)?$)",
      std::regex::icase);
  // match_results over string_view iterators is needed because std::smatch works only on
  // std::string.
  std::match_results<std::string_view::const_iterator> m;
  // Overlong input is rejected before the regex runs, which bounds the matching work.
  if (pnpDevId.size() > kToolLineMax) return std::nullopt;
  if (!std::regex_match(pnpDevId.begin(), pnpDevId.end(), m, re)) return std::nullopt;
  // Each group holds exactly four hex digits, so its value fits in uint16_t.
  auto hex = [&](int i) { return static_cast<uint16_t>(*intTryParseHex(m[i].str())); };
  WinPnpPciId out;
  out.id.venId = hex(1);
  out.id.devId = hex(2);
  out.id.ssDevId = hex(3);
  out.id.ssVenId = hex(4);
  if (m[5].matched) out.revId = *intTryParseHex(m[5].str());
  return out;
}

// Scans line by line and returns the name of the first line whose three address fields, read as
// hex, equal the given bus, device and function. For example, "dev0 bus:dev.fn=3b:00.1" matches
// bus 59, device 0, function 1.
std::optional<std::string> winMlxDevIdFromMst(std::string_view output, int64_t bus, int64_t dev,
                                              int64_t fn) {
  static const std::regex re(R"(^\s*(\S+)\s+bus:dev\.fn=(\S+):(\S+)\.(\S+)\s*$)");
  for (const auto& line : splitLines(output)) {
    if (line.size() > kToolLineMax) continue;
    std::smatch m;
    if (!std::regex_match(line, m, re)) continue;
    // A field that is not hex parses to nullopt, which never equals an integer, so such lines are
    // passed over rather than matched.
    auto b = intTryParseHex(m[2].str());
    auto d = intTryParseHex(m[3].str());
    auto f = intTryParseHex(m[4].str());
    if (b == bus && d == dev && f == fn) return m[1].str();
  }
  return std::nullopt;
}

std::optional<std::string> winFlintFwVersion(std::string_view output) {
  // Splits each line at its first colon, so a value containing colons stays whole. The key must
  // equal "FW Version" exactly after trimming, letters' case included.
  for (const auto& line : splitLines(output)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (trim(std::string_view(line).substr(0, colon)) != "FW Version") continue;
    auto value = trim(std::string_view(line).substr(colon + 1));
    // A matching line with an empty value is skipped, letting a later "FW Version" line supply the
    // version.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::shared_ptr<JsonPciePhyNetStats> winBrcmNetStats(
    const std::map<std::string, std::string>& counters) {
  // All four sub-records are created even when no counter matches, so callers always find non-null
  // rx and tx records.
  auto s = std::make_shared<JsonPciePhyNetStats>();
  s->rxCounters = std::make_shared<JsonNetStatsRxCounters>();
  s->txCounters = std::make_shared<JsonNetStatsTxCounters>();
  s->rxErrors = std::make_shared<JsonNetStatsRxErrors>();
  s->txErrors = std::make_shared<JsonNetStatsTxErrors>();
  fillCounters(*s->rxCounters, kBrcmRx, counters);
  fillCounters(*s->rxErrors, kBrcmRxErr, counters);
  fillCounters(*s->txCounters, kBrcmTx, counters);
  fillCounters(*s->txErrors, kBrcmTxErr, counters);
  // Link-level pause frames belong to no priority class.
  auto rxPause = counters.find("rx_pause_frames");
  auto txPause = counters.find("tx_pause_frames");
  // Flow control is added only when at least one pause counter exists. It then holds a single
  // priority entry carrying both link-level counts.
  if (rxPause != counters.end() || txPause != counters.end()) {
    auto prio = std::make_shared<JsonNetStatsFlowCtrlPrio>();
    if (rxPause != counters.end()) prio->rxPauseFrames = rxPause->second;
    if (txPause != counters.end()) prio->txPauseFrames = txPause->second;
    s->flowCtrl = std::make_shared<JsonNetStatsFlowCtrl>();
    s->flowCtrl->priority.emplace();
    s->flowCtrl->priority->push_back(std::move(prio));
  }
  return s;
}

bool winPsQuotable(std::string_view text) {
  // Empty text is refused.
  if (text.empty()) return false;
  // ASCII characters that end or expand a double-quoted string, line breaks, and the typographic
  // double quotes PowerShell also accepts (U+201C, U+201D, U+201E: E2 80 9C..9E).
  if (text.find_first_of("\"`$\r\n") != std::string_view::npos) return false;
  // The bound i + 2 < size keeps text[i + 2] in range, and sequences cut off at the end are left
  // to the UTF-8 check below. For example, "Ethernet 2" passes, while "a$b" or text holding a
  // curly quote fails.
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
      auto c = static_cast<unsigned char>(text[i + 2]);
      if (c >= 0x9C && c <= 0x9E) return false;
    }
  return isValidUtf8(text);
}

// ---- the shim NIC ------------------------------------------------------------------------------

WinPcieNic::WinPcieNic(std::shared_ptr<WinPlatform> p, WinNicInfo info)
    : platform(std::move(p)),
      props(std::move(info.props)),
      hw(std::move(info.hw)),
      ifDesc(std::move(info.ifDesc)),
      ipv4Addr(std::move(info.ipv4Addr)),
      ipv6Addr(std::move(info.ipv6Addr)) {
  // ifName is not a member of this class, so it cannot go in the initializer list and is assigned
  // here. The initializer list has already moved props, hw and ifDesc out of info, so the code
  // below must read the members, not info.
  ifName = std::move(info.name);
  // adapId and pciRevId are set only when the PnP id parses as a PCI id; other buses leave them as
  // they were.
  if (auto pnp = pnpDevId())
    if (auto pci = winPnpPciId(*pnp)) {
      adapId = pcieAdapIdMatch(pci->id);
      pciRevId = pci->revId;
    }
  // Broadcom counters are read once, at construction. Every later phy read reports this same
  // snapshot.
  if (adapType() == JsonPcieAdapType::cna4) {
    // info's fields have been moved from, so a fresh WinNicInfo is rebuilt from the members. The
    // IP addresses are not copied into it.
    WinNicInfo again;
    again.name = ifName;
    again.props = props;
    again.hw = hw;
    again.ifDesc = ifDesc;
    brcmStats = platform->brcmCounters(again);
  }
}

WinPcieNic::~WinPcieNic() = default;

// A missing key gives nullopt, and a present empty value is returned as an empty string.
std::optional<std::string> WinPcieNic::prop(const std::string& key) const {
  auto it = props.find(key);
  if (it == props.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> WinPcieNic::hwStr(const std::string& key) const {
  auto it = hw.find(key);
  if (it == hw.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> WinPcieNic::hwInt(const std::string& key) const {
  auto s = hwStr(key);
  // Decimal only after trimming; a value such as "0x1F" parses to nothing.
  return s ? intTryParseDec(trim(*s)) : std::nullopt;
}

// PermanentAddress is plain hex digits; they are upper-cased and a colon is inserted every two
// characters. For example, "001b21a0b1c2" gives "00:1B:21:A0:B1:C2". An odd length leaves a
// one-character last group, and a blank value is absent.
std::optional<std::string> WinPcieNic::permMacAddr() const {
  auto a = prop("PermanentAddress");
  if (!a || trim(*a).empty()) return std::nullopt;
  const std::string u = upper(std::string(trim(*a)));
  std::string out;
  for (size_t i = 0; i < u.size(); i += 2) {
    if (i) out += ':';
    out += u.substr(i, 2);
  }
  return out;
}

// The identity is the permanent address without colons, for example "001B21A0B1C2". An adapter
// without one has no id.
std::optional<std::string> WinPcieNic::idStr() const {
  auto p = permMacAddr();
  if (!p) return std::nullopt;
  std::erase(*p, ':');
  return p;
}

bool WinPcieNic::hasPciDevice() const {
  // Only the exact text "True" marks a virtual adapter. An absent or other value counts as having
  // a PCI device.
  return prop("Virtual") != "True";
}

std::optional<std::string> WinPcieNic::currMacAddr() const {
  // Windows separates the current address with dashes. "00-1b-21-a0-b1-c2" becomes
  // "00:1B:21:A0:B1:C2", and the value is not trimmed.
  auto a = prop("MacAddress");
  if (!a) return std::nullopt;
  std::string s = *a;
  std::replace(s.begin(), s.end(), '-', ':');
  return upper(std::move(s));
}

std::string WinPcieNic::controllerState() const {
  // Only "Disabled" yields Disabled; every other status, absent included, is reported as
  // Operational.
  return prop("Status") == "Disabled" ? "Disabled" : "Operational";
}

std::string WinPcieNic::phyState() const {
  // Only "Up" counts as link up; any other status, absent included, is link down.
  return prop("Status") == "Up" ? "Link Up" : "Link Down";
}

// Speed is in bits per second and is truncated to Mb/s. 10000000000 gives 10000 and 2500000 gives
// 2, while values under 1000000 or unparsable text give nothing.
std::optional<int64_t> WinPcieNic::linkSpeed() const {
  auto s = prop("Speed");
  auto bps = s ? parseU64(*s) : std::nullopt;
  if (!bps || *bps < 1000000) return std::nullopt;
  return static_cast<int64_t>(*bps / 1000000);
}

// Every "ps" becomes "/s", so "10 Gbps" gives "10 Gb/s". The ++i skips the 's' already written.
std::optional<std::string> WinPcieNic::linkRate() const {
  auto s = prop("LinkSpeed");
  if (!s) return std::nullopt;
  std::string r;
  for (size_t i = 0; i < s->size(); ++i) {
    if (s->compare(i, 2, "ps") == 0) {
      r += "/s";
      ++i;
    } else {
      r += (*s)[i];
    }
  }
  std::string t(trim(r));
  // A blank result, or one starting with '0' such as "0 bps", is treated as no link rate.
  if (t.empty() || t.front() == '0') return std::nullopt;
  return t;
}

std::optional<std::string> WinPcieNic::interruptMode() const {
  // Checked in this order, so an adapter reporting both MSI-X and MSI is shown as MSI-X. Each flag
  // must read exactly "True".
  if (hwStr("MsiXEnabled") == "True") return "MSI-X";
  if (hwStr("MsiEnabled") == "True") return "MSI";
  if (hwStr("LineBasedInterrupts") == "True") return "Legacy";
  return std::nullopt;
}

// ---- vendor tools
// --------------------------------------------------------------------------------

ShellResult WinPcieNic::mlxExecTool(const std::string& tool,
                                    const std::vector<std::string>& args) const {
  // The Mellanox folder serves both as the program's folder and as its working directory.
  const std::string dir = platform->programFiles() + std::string(kWinMlxToolsDir);
  return platform->run(dir + "\\" + tool, args, dir);
}

std::optional<std::string> WinPcieNic::getMlxDevId() {
  // The outer optional records that the lookup has run. A failed lookup is cached too, so mst.exe
  // runs at most once per NIC.
  if (mlxDevId_) return *mlxDevId_;
  std::optional<std::string> id;
  auto bus = hwInt("BusNumber"), dev = hwInt("DeviceNumber"), fn = hwInt("FunctionNumber");
  // Without all three PCI address parts the tool is not run, and the cached answer is nullopt.
  if (bus && dev && fn) {
    auto r = mlxExecTool("mst.exe", {"status", "-v"});
    if (r.exitCode == 0) id = winMlxDevIdFromMst(r.output, *bus, *dev, *fn);
  }
  mlxDevId_ = id;
  return id;
}

BnxtnvmResult WinPcieNic::bnxtnvmExecCmd(const std::string& command,
                                         const std::vector<std::string>& extra) const {
  BnxtnvmResult out;
  // Preset to failure so that a NIC without an interface description returns exit code 1 and empty
  // output.
  out.exitCode = 1;
  std::vector<std::string> args;
  if (ifDesc) args.push_back("-dev=" + *ifDesc);
  args.push_back(command);
  args.insert(args.end(), extra.begin(), extra.end());
  // The command text is built before the description check, so callers can report the command line
  // even when it was never run.
  out.cmdText = "bnxtnvm.exe";
  for (const auto& a : args) out.cmdText += " " + a;
  if (!ifDesc) return out;
  const std::string dir = platform->toolsDir();
  auto r = platform->run(dir + "\\bnxtnvm.exe", args, dir);
  out.exitCode = r.exitCode;
  out.output = r.output;
  return out;
}

BnxtnvmRun WinPcieNic::bnxtnvmRunner() const {
  return [this](const std::vector<std::string>& cmdAndArgs) {
    // An empty vector still runs bnxtnvm with an empty command. The lambda captures this, so the
    // runner must not outlive the NIC.
    if (cmdAndArgs.empty()) return bnxtnvmExecCmd("");
    return bnxtnvmExecCmd(cmdAndArgs.front(), {cmdAndArgs.begin() + 1, cmdAndArgs.end()});
  };
}

std::optional<bool> WinPcieNic::bnxtnvmGetBool(const std::string& name, bool perFunction) const {
  // Without an interface description the tool cannot target the adapter, so the reader is not
  // called.
  if (!ifDesc) return std::nullopt;
  return orv::bnxtnvmGetBool(bnxtnvmRunner(), pciFunction(), name, perFunction);
}

std::optional<bool> WinPcieNic::savedRdma() const {
  return bnxtnvmGetBool("support_rdma", true);
}

void WinPcieNic::brcmGetNicInfo(JsonPcieFunc& func) const {
  BrcmRoce roce;
  roce.saved = bnxtnvmGetBool("support_rdma", true);
  // The running value is left unset when there is no start-up snapshot.
  if (cfgSnapshot) roce.running = cfgSnapshot->rdma;
  orv::brcmGetNicInfo(func, bnxtnvmRunner(), roce);
}

// ---- registry parameters
// -------------------------------------------------------------------------

bool WinPcieNic::paramOpenKey() {
  // An open key is reused, and a failed open is remembered so the registry is not queried again.
  if (regKey) return true;
  if (keyOpenFailed_) return false;
  auto pnp = pnpDevId();
  std::unique_ptr<WinRegKey> enumKey;
  // An absent or empty PnP id skips both lookups. An empty or missing Driver value likewise leaves
  // regKey null, and the failure is recorded.
  if (pnp && !pnp->empty()) enumKey = platform->regOpen(std::string(kRegEnum) + *pnp);
  auto driver = enumKey ? enumKey->getStr("Driver") : std::nullopt;
  if (driver && !driver->empty()) regKey = platform->regOpen(std::string(kRegClass) + *driver);
  // A successful open clears the flag as well, so the flag always reflects the latest attempt.
  keyOpenFailed_ = regKey == nullptr;
  return !keyOpenFailed_;
}

std::optional<int64_t> WinPcieNic::paramGetInt(const std::string& name) {
  if (!paramOpenKey()) return std::nullopt;
  // Only string values are read; a value of another registry type reads as absent, as does a
  // non-decimal string.
  auto s = regKey->getStr(name);
  return s ? intTryParseDec(trim(*s)) : std::nullopt;
}

std::optional<bool> WinPcieNic::paramGetBool(const std::string& name) {
  auto v = paramGetInt(name);
  if (!v) return std::nullopt;
  // Any value of 1 or more is true, while 0 and negatives are false.
  return *v >= 1;
}

void WinPcieNic::paramCloseKey() {
  // Only the handle is dropped; the next paramOpenKey reopens the key unless an earlier open
  // failed.
  regKey.reset();
}

JsonParamList WinPcieNic::portParams() {
  JsonParamList out;
  // A missing *JumboPacket defaults to 1514. The MTU shown is 14 less, so 9014 gives 9000 and the
  // default gives 1500.
  const int64_t jumbo = paramGetInt("*JumboPacket").value_or(1514);
  auto mtu = regParam("MTU", "interface-mtu", "*JumboPacket", JsonParamValType::dword,
                      JsonParamWidgetType::dropdownEdit, jumbo - 14, 1500,
                      "Maximum transmission unit in bytes.");
  mtu->valHelp = "Values are 1500-9000";
  mtu->widgetOptions = JsonObject{{"1500", 1500}, {"9000", 9000}};
  mtu->minVal = 1500;
  mtu->maxVal = 9000;
  out.push_back(mtu);

  struct BoolRow {
    const char* friendly;
    const char* key;
    const char* storeKey;
    const char* suffix;
    bool ipSuffix;
    const char* help;
  };
  // The suffix is added only to the registry name read, as in "*RscIPv4" or "*LsoV2IPv4". The
  // stored key stays unsuffixed, and keyFormat ipSuffix marks these rows.
  static const BoolRow rows[] = {
      {"Flow Control", "interface-flow-control", "*FlowControl", "", false,
       "Flow control is the process of managing the rate of data transmission between two nodes "
       "to prevent a fast sender from overwhelming a slow receiver."},
      {"RSC", "interface-rsc", "*Rsc", "IPv4", true,
       "Receive Segment Coalescing enables network adapter drivers to coalesce multiple TCP "
       "segments into a single unit."},
      {"LSO", "interface-lso", "*LsoV2", "IPv4", true,
       "Large Send Offload is a technique for increasing inbound throughput of high-bandwidth "
       "network connections by reducing CPU overhead."},
      {"RSS", "interface-rss", "*RSS", "", false,
       "Receive Side Scaling is a network driver technology that enables the efficient "
       "distribution of network receive processing across multiple CPUs."},
  };
  for (const auto& r : rows) {
    auto v = paramGetBool(std::string(r.storeKey) + r.suffix);
    // A switch whose registry value is absent is left out, so the list holds two to six entries.
    // MTU and RSS Profile are always present.
    if (!v) continue;
    auto p = regParam(r.friendly, r.key, r.storeKey, JsonParamValType::boolean,
                      JsonParamWidgetType::toggleSwitch, *v, true, r.help);
    if (r.ipSuffix) p->keyFormat = JsonParamKeyFmt::ipSuffix;
    out.push_back(p);
  }

  auto prof =
      regParam("RSS Profile", "interface-rss-profile", "*RSSProfile", JsonParamValType::dword,
               JsonParamWidgetType::dropdownButton, paramGetInt("*RSSProfile").value_or(1), 1,
               "Determines the processor selection and load balancing profile for Receive "
               "Side Scaling.");
  prof->widgetOptions = JsonObject{{"Closest Processor", 1},
                                   {"Closest Processor Static", 2},
                                   {"NUMA Scaling", 3},
                                   {"NUMA Scaling Static", 4},
                                   {"Conservative Scaling", 5}};
  out.push_back(prof);
  return out;
}

// ---- element records ---------------------------------------------------------------------------

JsonDataPtr WinPcieNic::getNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  auto f = createJson(rsrc);
  // On failure the shared status object is returned instead of a record, carrying the reason.
  if (!f) {
    mgr.sts->addSts(rsrc.elemName() + " could not be created.");
    return mgr.sts;
  }
  f->id = rsrc.funcId();
  f->interfaceName = ifName;
  f->interfaceDesc = ifDesc;
  f->pnpDeviceId = pnpDevId();
  f->adapterType = adapType();
  f->discMethod = JsonPcieDiscMethod::powerShell;
  // Model and PCI ids are filled only when the PnP id matched a known adapter.
  if (adapId) {
    f->modelName = adapId->modelName;
    f->modelNameShort = adapId->modelNameShort;
    f->pciVenId = adapId->venId;
    f->pciDevId = adapId->devId;
    f->pciSsVenId = adapId->ssVenId;
    f->pciSsDevId = adapId->ssDevId;
  }
  f->currMacAddr = currMacAddr();
  f->permMacAddr = permMacAddr();
  // The function's node address is the permanent MAC, while port and phy records use the current
  // MAC.
  f->nodeAddr = permMacAddr();
  f->osDevName = osDevName();
  f->driverName = driverName();
  f->driverVersion = driverVersion();
  f->controllerState = controllerState();
  f->pciBus = hwInt("BusNumber");
  f->pciDevice = hwInt("DeviceNumber");
  f->pciFunction = pciFunction();
  f->pciClassCode = kPciClassNetwork;
  f->pciRevId = pciRevId;
  f->ports.emplace();
  f->ports->push_back(std::make_shared<JsonPciePort>("0", elemUrl(rsrc, RestRsrcTypePcie::port)));
  // Without support, the record stops at the basic fields and the port. No phys or connectors are
  // listed, which is why the phy and connector readers check the same condition.
  if (!isTarvikSupp()) return f;

  f->pciCurrLinkWidth = hwInt("PciExpressCurrentLinkWidth");
  f->pciMaxLinkWidth = hwInt("PciExpressMaxLinkWidth");
  f->pciCurrLinkSpeed = hwInt("PciExpressCurrentLinkSpeedEncoded");
  f->pciMaxLinkSpeed = hwInt("PciExpressMaxLinkSpeedEncoded");
  f->pciCurrLinkRate = hwStr("PcieLinkSpeed");
  f->pciMaxLinkRate = hwStr("PcieMaxLinkSpeed");
  f->interruptMode = interruptMode();
  f->msiVectors = hwInt("NumMsiMessages");
  f->phys.emplace();
  f->phys->push_back(std::make_shared<JsonPciePhy>("0", elemUrl(rsrc, RestRsrcTypePcie::phy)));
  f->connectors.emplace();
  auto conn = std::make_shared<JsonPcieConn>("0", elemUrl(rsrc, RestRsrcTypePcie::conn));
  f->connectors->push_back(conn);

  // The Mellanox tools run only when mst.exe yielded a device name. The firmware version is parsed
  // even if flint fails, but flash management needs flint to succeed.
  if (adapType() == JsonPcieAdapType::cna3) {
    f->mfrDeviceId = getMlxDevId();
    if (f->mfrDeviceId) {
      const std::string& dev = *f->mfrDeviceId;
      auto flint = mlxExecTool("flint.bat", mlxFlintQueryArgs(dev));
      f->fwVersion = winFlintFwVersion(flint.output);
      if (flint.exitCode == 0) f->flashMgt = mlxGetFlashAction(rsrc.toString());
      f->serialNumber = mlxGetSerialNum(mlxExecTool("mlxvpd.exe", mlxVpdArgs(dev)).output);
      f->tempSensors = mlxGetTempSensor(mlxExecTool("mget_temp.bat", mlxTempArgs(dev)).output);
    }
  } else if (adapType() == JsonPcieAdapType::cna4 && ifDesc) {
    brcmGetNicInfo(*f);
  }
  return f;
}

JsonDataPtr WinPcieNic::getNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  auto f = createJson(rsrc);
  // The port must be one of the function record's ports, matched by its full URL.
  auto p = f ? findByUrl(f->ports, rsrc.toString()) : nullptr;
  if (!p || ifName.empty()) {
    mgr.sts->addSts(rsrc.elemName() + " not found.");
    return mgr.sts;
  }
  p->id = rsrc.elemId;
  p->protocol = JsonPcieProtocol::net;
  p->portAddr = currMacAddr();
  p->nodeAddr = currMacAddr();
  p->portState = phyState();
  p->interfaceName = ifName;
  p->interfaceDesc = ifDesc;
  p->adapterType = adapType();
  p->pnpDeviceId = pnpDevId();
  // Without support, the port carries only identity and state fields.
  if (!isTarvikSupp()) return p;

  p->linkRate = linkRate();
  if (auto s = linkSpeed()) p->linkSpeed = std::to_string(*s);
  p->ipv4Addr = ipv4Addr;
  p->ipv6Addr = ipv6Addr;
  if (adapType() == JsonPcieAdapType::cna3) p->mfrDeviceId = getMlxDevId();
  // A fresh list on every read: reading the port again must not repeat its parameters.
  p->parameters = portParams();
  // The registry key is closed after each read, so no handle is held between reads; the next read
  // reopens it.
  paramCloseKey();
  return p;
}

JsonDataPtr WinPcieNic::getNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  // The phy is looked up in the record of its parent function.
  auto f = createJson(*rsrc.funcRsrc());
  auto p = f ? findByUrl(f->phys, rsrc.toString()) : nullptr;
  if (!isTarvikSupp() || !p || ifName.empty()) {
    mgr.sts->addSts(rsrc.elemName() + " not found.");
    return mgr.sts;
  }
  p->id = rsrc.elemId;
  p->protocol = JsonPcieProtocol::net;
  p->portAddr = currMacAddr();
  p->nodeAddr = currMacAddr();
  p->phyState = phyState();
  p->linkRate = linkRate();
  if (auto s = linkSpeed()) p->linkSpeed = std::to_string(*s);
  p->interfaceName = ifName;
  p->interfaceDesc = ifDesc;
  p->adapterType = adapType();
  p->pnpDeviceId = pnpDevId();
  if (adapType() == JsonPcieAdapType::cna3) {
    p->mfrDeviceId = getMlxDevId();
    // When the native statistics are absent or not a net statistics record, netStats stays unset.
    if (ifDesc)
      if (auto s = asPelkRecord<JsonPciePhyNetStats>(platform->mlxPhyStats(*ifDesc)))
        p->netStats = s;
  } else if (adapType() == JsonPcieAdapType::cna4 && brcmStats) {
    // Built from the counters captured at construction, so repeated reads show the same values.
    p->netStats = winBrcmNetStats(*brcmStats);
  }
  return p;
}

JsonDataPtr WinPcieNic::getNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  auto f = createJson(*rsrc.funcRsrc());
  auto c = f ? findByUrl(f->connectors, rsrc.toString()) : nullptr;
  if (!isTarvikSupp() || !c) {
    mgr.sts->addSts(rsrc.elemName() + " not found.");
    return mgr.sts;
  }
  auto fn = pciFunction();
  // The connector name is derived from the PCI function number, so a missing number is reported
  // separately from a missing connector.
  if (!fn) {
    mgr.sts->addSts(rsrc.elemName() + " HW info not found.");
    return mgr.sts;
  }
  c->interfaceName = ifName;
  c->interfaceDesc = ifDesc;
  c->pnpDeviceId = pnpDevId();
  c->adapterType = adapType();
  c->id = rsrc.elemId;
  // The name is the function number, or the number plus one unless the subsystem device id says
  // names start at zero. For example, function 0 is "1" on most adapters.
  c->name = std::to_string(brcmConnNamesFromZero(adapId->ssDevId) ? *fn : *fn + 1);
  c->description = "Port";
  if (adapType() == JsonPcieAdapType::cna3) {
    c->mfrDeviceId = getMlxDevId();
    // Connector details are filled only when a Mellanox device name is known.
    if (c->mfrDeviceId)
      mlxGetConnInfo(*c, mlxExecTool("mlxlink.bat", mlxLinkArgs(*c->mfrDeviceId)).output);
  }
  return c;
}

// ---- listing
// -------------------------------------------------------------------------------------

std::vector<std::unique_ptr<PcieNic>> winListNics(const std::shared_ptr<WinPlatform>& platform) {
  std::vector<std::unique_ptr<PcieNic>> out;
  // A null platform yields no NICs. Otherwise there is one NIC per reported adapter, all sharing
  // the same platform.
  if (!platform) return out;
  for (auto& info : platform->queryAdapters())
    out.push_back(std::make_unique<WinPcieNic>(platform, std::move(info)));
  return out;
}

}  // namespace orv
