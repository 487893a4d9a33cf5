// The Windows adapter query and its reader.
#include "pcie/win_ps_query.h"

#include <array>

#include "records/record.h"

namespace orv {

namespace {

// The adapter property names that readAdapter keeps from each "Props" object. They are the same
// ten names the script writes under Props, so a name added to the script is dropped until it is
// also listed here.
constexpr std::array<std::string_view, 10> kPropKeys = {
    "PermanentAddress", "MacAddress",  "Status", "DriverFileName", "DriverVersionString",
    "DeviceName",       "PnPDeviceID", "Speed",  "LinkSpeed",      "Virtual"};

// The hardware property names kept from "Hw". The script writes Hw as null when
// Get-NetAdapterHardwareInfo has no entry under the adapter's name, and readMap then gives an
// empty map.
constexpr std::array<std::string_view, 13> kHwKeys = {"BusNumber",
                                                      "DeviceNumber",
                                                      "FunctionNumber",
                                                      "PciExpressCurrentLinkWidth",
                                                      "PciExpressMaxLinkWidth",
                                                      "PciExpressCurrentLinkSpeedEncoded",
                                                      "PciExpressMaxLinkSpeedEncoded",
                                                      "PcieLinkSpeed",
                                                      "PcieMaxLinkSpeed",
                                                      "NumMsiMessages",
                                                      "MsiXEnabled",
                                                      "MsiEnabled",
                                                      "LineBasedInterrupts"};

// A property value as text; absent for null, objects and arrays.
std::optional<std::string> valueText(const Json& v) {
  // Flags come out as "True"/"False", the way PowerShell prints them. Floats go through dump, so
  // 2.5 reads "2.5". Signed and unsigned integers are handled apart, so a value above INT64_MAX
  // keeps all its digits.
  switch (v.type()) {
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::boolean:
      return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Json::value_t::number_float:
      return v.dump();
    default:
      return std::nullopt;
  }
}

// An absent member, a null, object or array value, and an empty text all read as absent. Callers
// therefore see either nothing or non-empty text.
std::optional<std::string> textMember(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  auto t = valueText(*it);
  if (!t || t->empty()) return std::nullopt;
  return t;
}

// Only the listed keys are read; other members are ignored and nulls are left out. Unlike
// textMember, an empty text is kept as an empty entry. A missing or non-object member, such as Hw
// being null, gives an empty map.
template <size_t N>
std::map<std::string, std::string> readMap(const Json& obj, std::string_view member,
                                           const std::array<std::string_view, N>& keys) {
  std::map<std::string, std::string> out;
  auto it = obj.find(member);
  if (it == obj.end() || !it->is_object()) return out;
  for (auto k : keys) {
    auto v = it->find(k);
    if (v == it->end()) continue;
    if (auto t = valueText(*v)) out.emplace(std::string(k), std::move(*t));
  }
  return out;
}

// Elements that are not objects, or that lack a non-empty text "Name", give nothing. The name is
// what callers match adapters by, for example winSaveRoce comparing it with the posted interface
// name. Every other member is optional.
std::optional<WinNicInfo> readAdapter(const Json& a) {
  if (!a.is_object()) return std::nullopt;
  auto it = a.find("Name");
  if (it == a.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  std::optional<std::string> name = it->get<std::string>();
  WinNicInfo info;
  info.name = std::move(*name);
  info.ifDesc = textMember(a, "InterfaceDescription");
  info.props = readMap(a, "Props", kPropKeys);
  info.hw = readMap(a, "Hw", kHwKeys);
  info.ipv4Addr = textMember(a, "Ipv4Addr");
  info.ipv6Addr = textMember(a, "Ipv6Addr");
  return info;
}

}  // namespace

// The script text is built once, on the first call, and every call returns a reference to that
// same string.
const std::string& winPsAdapterScript() {
  // One process for every adapter: the hardware facts and addresses are read once and joined by
  // adapter. Enumerations are cast to text so that they arrive as their names.
  // The answer is written as UTF-8 whatever the console's code page.
  static const std::string script = R"PS($ErrorActionPreference = 'SilentlyContinue'
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
$hw = @{}
foreach ($h in @(Get-NetAdapterHardwareInfo)) { $hw[$h.Name] = $h }
$ips = @(Get-NetIPAddress)
$out = @(foreach ($a in @(Get-NetAdapter)) {
  $h = $hw[$a.Name]
  $v4 = $ips | Where-Object { $_.InterfaceIndex -eq $a.ifIndex -and $_.AddressFamily -eq 'IPv4' } | Select-Object -First 1
  $v6 = $ips | Where-Object { $_.InterfaceIndex -eq $a.ifIndex -and $_.AddressFamily -eq 'IPv6' } | Select-Object -First 1
  [ordered]@{
    Name = $a.Name
    InterfaceDescription = $a.InterfaceDescription
    Props = [ordered]@{
      PermanentAddress = $a.PermanentAddress
      MacAddress = $a.MacAddress
      Status = [string]$a.Status
      DriverFileName = $a.DriverFileName
      DriverVersionString = $a.DriverVersionString
      DeviceName = $a.DeviceName
      PnPDeviceID = $a.PnPDeviceID
      Speed = $a.Speed
      LinkSpeed = [string]$a.LinkSpeed
      Virtual = $a.Virtual
    }
    Hw = if ($h) { [ordered]@{
      BusNumber = $h.BusNumber
      DeviceNumber = $h.DeviceNumber
      FunctionNumber = $h.FunctionNumber
      PciExpressCurrentLinkWidth = $h.PciExpressCurrentLinkWidth
      PciExpressMaxLinkWidth = $h.PciExpressMaxLinkWidth
      PciExpressCurrentLinkSpeedEncoded = $h.PciExpressCurrentLinkSpeedEncoded
      PciExpressMaxLinkSpeedEncoded = $h.PciExpressMaxLinkSpeedEncoded
      PcieLinkSpeed = [string]$h.PcieLinkSpeed
      PcieMaxLinkSpeed = [string]$h.PcieMaxLinkSpeed
      NumMsiMessages = $h.NumMsiMessages
      MsiXEnabled = $h.MsiXEnabled
      MsiEnabled = $h.MsiEnabled
      LineBasedInterrupts = $h.LineBasedInterrupts
    } } else { $null }
    Ipv4Addr = $v4.IPAddress
    Ipv6Addr = $v6.IPAddress
  }
})
ConvertTo-Json -InputObject $out -Depth 4 -Compress
)PS";
  return script;
}

// Whole-document failures never throw: text that is not JSON, or JSON that is neither an object
// nor an array (a bare string or number), gives an empty list. A lone object is read as one
// adapter, and invalid array elements are skipped one by one.
std::vector<WinNicInfo> winPsParseAdapters(std::string_view text) {
  std::vector<WinNicInfo> out;
  // Parsing with exceptions turned off returns a discarded value for bad text instead of throwing.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return out;
  if (doc.is_object()) {
    if (auto a = readAdapter(doc)) out.push_back(std::move(*a));
    return out;
  }
  if (!doc.is_array()) return out;
  for (const auto& e : doc)
    if (auto a = readAdapter(e)) out.push_back(std::move(*a));
  return out;
}

}  // namespace orv
