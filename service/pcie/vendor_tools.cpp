/*
 * Helpers for network adapters with two chip vendors' tools. They build argument vectors for the
 * Mellanox tools, turn tool output into records, and run Broadcom's bnxtnvm and read its answers.
 * The readers work on text with a regex, key/value columns or JSON, and a parse failure leaves
 * fields unset instead of throwing; mlxGetConnInfo instead marks the connector "N/A". Broadcom
 * reads go through a BnxtnvmRun callable: lnxBnxtnvmRunner binds an interface name and delegates
 * to _lnxBrcmExecBnxtnvm, which runs the tool from the tools folder. Both vendors share the
 * temperature sensor and flash action builders.
 */
#include "pcie/vendor_tools.h"

#include <exception>
#include <regex>

#include "host/parse.h"
#include "host/paths.h"
#include "host/shell.h"
#include "records/netstat_records.h"

namespace orv {

namespace {

// Broadcom boards with a behaviour of their own, by subsystem device id.
constexpr int64_t kBrcmPerfProfileSsDevId = 0x0306;   // NB-2002: RoCE sets the performance profile
constexpr int64_t kBrcmConnFromZeroSsDevId = 0x0304;  // NB-1001: connector names count from 0

// Trims first, then cuts at the first blank or tab; for example "52 C" gives "52", and empty text
// stays empty.
std::string firstWord(std::string_view text) {
  text = trim(text);
  auto sp = text.find_first_of(" \t");
  return std::string(sp == std::string_view::npos ? text : text.substr(0, sp));
}

// Returns a copy of the value, or absent for a missing key, so callers can leave fields unset.
std::optional<std::string> mapGet(const std::map<std::string, std::string>& m,
                                  const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// ---- shared ------------------------------------------------------------------------------------

std::shared_ptr<JsonTempSensor> vendorTempSensor(int64_t t) {
  // The sensor id is always 0 and the thresholds are fixed; both ends are inclusive, so 95 is
  // "Normal" while 96 and -1 are "Out of Range".
  auto s = std::make_shared<JsonTempSensor>();
  s->id = 0;
  s->description = "Controller Temperature";
  s->temperature = t;
  s->tempThreshLower = 0;
  s->tempThreshUpper = 95;
  s->tempState = (t < 0 || t > 95) ? "Out of Range" : "Normal";
  return s;
}

std::shared_ptr<JsonFlashMgt> vendorFlashAction(const std::string& funcUrl,
                                                const std::string& format) {
  // There is only the upload command. The URL is the function URL with "/FlashManagement"
  // appended.
  return std::make_shared<JsonFlashMgt>(std::vector<JsonActionCmd>{JsonActionCmd::upload}, format,
                                        funcUrl + "/FlashManagement");
}

bool vendorIsPciAddr(std::string_view t) {
  // dddd:dd:dd.d+
  if (t.size() < 12) return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!isHex(t[i])) return false;
  if (t[4] != ':' || t[7] != ':' || t[10] != '.') return false;
  // Every character after the dot must be hexadecimal, so "0000:3b:00.10" is accepted.
  for (size_t i = 11; i < t.size(); ++i)
    if (!isHex(t[i])) return false;
  return true;
}

// ---- Mellanox -----------------------------------------------------------------------------------

std::optional<std::string> mlxGetSerialNum(std::string_view output) {
  // The regex is compiled once, and regex_match must match the whole line. The first matching line
  // wins.
  static const std::regex re(R"(^SN\s+Serial Number\s+(\S+)\s*$)");
  for (const auto& line : splitLines(output)) {
    // Lines longer than kToolLineMax are skipped before the regex, which bounds the regex work on
    // each line.
    if (line.size() > kToolLineMax) continue;
    std::smatch m;
    if (std::regex_match(line, m, re)) return m[1].str();
  }
  return std::nullopt;
}

RecList<JsonTempSensor> mlxGetTempSensor(std::string_view output) {
  // The whole trimmed output must parse as a decimal number; the list then holds exactly one
  // sensor.
  auto t = intTryParseDec(trim(output));
  if (!t) return std::nullopt;
  return std::vector<std::shared_ptr<JsonTempSensor>>{vendorTempSensor(*t)};
}

std::shared_ptr<JsonFlashMgt> mlxGetFlashAction(const std::string& url) {
  return vendorFlashAction(url, "bin");
}

std::string mlxSpeedText(std::string_view value) {
  std::string out;
  // Every 'G' is replaced, for example "100G" becomes "100 Gb/s"; other characters are copied
  // unchanged.
  for (char c : value) {
    if (c == 'G')
      out += " Gb/s";
    else
      out += c;
  }
  return out;
}

void mlxGetConnInfo(JsonPcieConn& conn, std::string_view output) {
  std::shared_ptr<JsonMlxLinkInfo> info;
  try {
    // Parsing does not throw, but fromJson and the field reads below may, hence the catch blocks.
    Json j = Json::parse(output.begin(), output.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      conn.mgtStatus = "N/A";
      return;
    }
    info = JsonMlxLinkInfo::fromJson(j);
  } catch (const std::exception&) {
    conn.mgtStatus = "N/A";
    return;
  }
  // A non-zero or missing status code returns with mgtStatus untouched, unlike unparsable output.
  if (!info || !info->linkSts || info->linkSts->code != 0) return;
  auto out = info->result ? info->result->output : nullptr;
  if (!out || !out->moduleInfo) return;
  try {
    const auto& mi = *out->moduleInfo;
    // mgtStatus is set first. If a later read throws, the catch replaces it with "N/A", and fields
    // assigned before the throw stay.
    conn.mgtStatus = "Managed";
    conn.type = mi.cableType;
    conn.vendor = mi.vendorName;
    conn.revision = mi.rev;
    conn.serialNumber = mi.vendorSerialNumber;
    conn.product = mi.vendorPartNumber;
    conn.compliance = mi.compliance;
    conn.temperature = JsonMlxLinkModuleInfo::getInt(mi.temperature);
    conn.mlxOpInfo = out->operationalInfo;
    // The voltage is set only when it reads as a number and is scaled by ten, for example 3.3
    // becomes 33.
    if (auto v = JsonMlxLinkModuleInfo::getDouble(mi.voltage)) conn.voltage = *v * 10;
    auto speeds =
        [](const std::shared_ptr<JsonMlxLinkSpeed>& s) -> std::optional<std::vector<std::string>> {
      if (!s || !s->values) return std::nullopt;
      std::vector<std::string> v;
      for (const auto& e : *s->values) v.push_back(mlxSpeedText(e));
      return v;
    };
    // Speed lists are set only when the supported block exists; each list is absent if its speed
    // block or values are missing.
    if (out->supportedInfo) {
      conn.cableSpeeds = speeds(out->supportedInfo->supportedCableSpeed);
      conn.linkSpeeds = speeds(out->supportedInfo->enabledLinkSpeed);
    }
  } catch (const std::exception&) {
    conn.mgtStatus = "N/A";
  }
}

std::vector<std::string> mlxVpdArgs(const std::string& device) {
  return {"-d", device};
}
std::vector<std::string> mlxTempArgs(const std::string& device) {
  return {"-d", device};
}
std::vector<std::string> mlxFlintQueryArgs(const std::string& device) {
  return {"-d", device, "query"};
}
std::vector<std::string> mlxFlintBurnArgs(const std::string& device, const std::string& file) {
  return {"-d", device, "--yes", "--image", file, "burn"};
}
std::vector<std::string> mlxLinkArgs(const std::string& device) {
  return {"-m", "-json", "-d", device};
}

// ---- Broadcom -----------------------------------------------------------------------------------

BnxtnvmResult _lnxBrcmExecBnxtnvm(const std::string& ifName, const std::string& command,
                                  const std::vector<std::string>& extra,
                                  std::chrono::milliseconds timeout) {
  // The device option comes before the command, for example "bnxtnvm -dev=eth0 device_info" as
  // cmdText.
  std::vector<std::string> args{"-dev=" + ifName, command};
  args.insert(args.end(), extra.begin(), extra.end());
  BnxtnvmResult r;
  r.cmdText = "bnxtnvm";
  for (const auto& a : args) r.cmdText += " " + a;
  // The tools folder is both the working directory and the executable's location.
  const std::string tools = pathToTools();
  // The tool of the tools folder, by its path there (never a bnxtnvm found elsewhere on PATH).
  ShellOptions opts;
  opts.wd = tools;
  opts.timeout = timeout;
  // The tool is run with an argument vector and no shell.
  auto sr = shellExec(tools + "/bnxtnvm", args, opts);
  r.exitCode = sr.exitCode;
  r.output = std::move(sr.output);
  return r;
}

BnxtnvmRun lnxBnxtnvmRunner(const std::string& ifName) {
  return [ifName](const std::vector<std::string>& cmdAndArgs) {
    // An empty command vector gives exit code 1 and empty output without running the tool.
    if (cmdAndArgs.empty()) return BnxtnvmResult{1, "", "bnxtnvm"};
    std::vector<std::string> extra(cmdAndArgs.begin() + 1, cmdAndArgs.end());
    // The runner always uses the default timeout.
    return _lnxBrcmExecBnxtnvm(ifName, cmdAndArgs.front(), extra);
  };
}

// For example ("support_rdma", 1, true) gives "getoption=support_rdma:1"; with perFunc false the
// function number is left out.
std::string bnxtnvmGetOptionCmd(std::string_view name, int64_t pciFunction, bool perFunc) {
  std::string cmd = "getoption=" + std::string(name);
  if (perFunc) cmd += ":" + std::to_string(pciFunction);
  return cmd;
}

// For example "support_rdma = Enabled" gives true; a different name before the "=" gives absent.
std::optional<bool> bnxtnvmParseBool(std::string_view output, std::string_view name) {
  auto eq = output.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  if (trim(output.substr(0, eq)) != name) return std::nullopt;
  auto value = trim(output.substr(eq + 1));
  if (value == "Disabled") return false;
  if (value == "Enabled") return true;
  return std::nullopt;
}

std::optional<bool> bnxtnvmGetBool(const BnxtnvmRun& run, std::optional<int64_t> pciFunction,
                                   std::string_view name, bool perFunc) {
  // Without a runner or a PCI function, no tool runs.
  if (!run || !pciFunction) return std::nullopt;
  auto r = run({bnxtnvmGetOptionCmd(name, *pciFunction, perFunc)});
  if (r.exitCode != 0) return std::nullopt;
  return bnxtnvmParseBool(r.output, name);
}

std::string bnxtnvmSetOptionCmd(std::string_view storeKey, int64_t pciFunction, bool value) {
  // For example ("support_rdma", 2, true) gives "setoption=support_rdma:2#1".
  return "setoption=" + std::string(storeKey) + ":" + std::to_string(pciFunction) + "#" +
         (value ? "1" : "0");
}

std::string bnxtnvmPerfProfileCmd(bool value) {
  return std::string("setoption=performance_profile#") + (value ? "1" : "0");
}

void brcmApplyDeviceInfo(JsonPcieFunc& func, std::string_view output) {
  // The keys must match the column names exactly; missing keys leave the fields unchanged.
  auto m = mapFromColumns(output);
  if (auto v = mapGet(m, "Firmware version")) func.fwVersion = v;
  if (auto v = mapGet(m, "Package version on NVM")) func.flashVersion = v;
  if (auto v = mapGet(m, "Device Serial Number")) func.serialNumber = v;
}

void brcmApplyTemperature(JsonPcieFunc& func, std::string_view output) {
  auto m = mapFromColumns(output);
  auto v = mapGet(m, "Device Temperature");
  if (!v) return;
  // Only the first word is parsed, so a trailing unit does not stop the number from being read.
  auto t = intTryParseDec(firstWord(*v));
  if (!t) return;
  func.tempSensors = std::vector<std::shared_ptr<JsonTempSensor>>{vendorTempSensor(*t)};
}

std::shared_ptr<JsonParam> brcmRoceParam(std::optional<bool> running, bool saved) {
  auto p = std::make_shared<JsonParam>(JsonParamType::misc, "adapter-roce", "RoCE",
                                       JsonParamKeyType::appSaveable, JsonParamValType::boolean);
  p->storeKey = "support_rdma";
  p->guiHelp =
      "RDMA over Converged Ethernet.  A reboot is required for this setting to take effect.";
  p->groupId = JsonParamGroupId::protocol;
  p->widgetType = JsonParamWidgetType::toggleSwitch;
  // The current value is the running value if it is known, otherwise the saved one.
  p->currVal = running.value_or(saved);
  p->currValChangeable = true;
  p->defVal = false;
  p->mustSetAndSave = true;
  // The localSys store records the saved value, which can differ from the current value until a
  // reboot.
  p->addStore(std::make_shared<JsonParamStore>(JsonParamStoreId::localSys, Json(saved)));
  return p;
}

void brcmGetNicInfo(JsonPcieFunc& func, const BnxtnvmRun& run, const BrcmRoce& roce) {
  // Without a runner, the tool fields are skipped, but the flash action and the RoCE parameter are
  // still set.
  if (run) {
    auto info = run({"device_info"});
    if (info.exitCode == 0) brcmApplyDeviceInfo(func, info.output);
    auto temp = run({"device_temperature"});
    if (temp.exitCode == 0) brcmApplyTemperature(func, temp.output);
  }
  func.flashMgt = vendorFlashAction(func.url, "pkg");
  if (!roce.saved) return;
  // The parameter list is created if absent, and the RoCE parameter is appended to it.
  if (!func.parameters) func.parameters.emplace();
  func.parameters->push_back(brcmRoceParam(roce.running, *roce.saved));
}

bool brcmHasPerfProfile(int64_t pciSsDevId) {
  return pciSsDevId == kBrcmPerfProfileSsDevId;
}
bool brcmConnNamesFromZero(int64_t pciSsDevId) {
  return pciSsDevId == kBrcmConnFromZeroSsDevId;
}

}  // namespace orv
