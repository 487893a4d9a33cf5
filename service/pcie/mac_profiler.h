#pragma once
// The reader of the macOS system profiler's answer (system_profiler -json): the Ethernet
// interfaces with their PCI identity. Plain C++ over the JSON text; runs nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// One Ethernet interface of the system profiler.
struct MacProfilerRec {
  std::string ifName;  // the BSD device name (en5)
  std::optional<std::string> macAddr;
  std::optional<std::string> linkWidth;  // x4
  std::optional<std::string> linkSpeed;  // 8.0 GT/s
  std::optional<int64_t> revisionId;
  std::optional<std::string> modelName;
  std::optional<uint16_t> venId, devId, ssVenId, ssDevId;
};

// The profiler query's program and arguments: system_profiler -json SPPCIDataType
// SPEthernetDataType.
inline const std::vector<std::string>& macProfilerArgs() {
  static const std::vector<std::string> args = {"-json", "SPPCIDataType", "SPEthernetDataType"};
  return args;
}

// The Ethernet interfaces in the profiler's JSON answer, in its order. Link width, link speed
// and revision come from the Ethernet entry, else from the PCI entry with the same four
// identifiers, which also gives the model name. Entries without a BSD name are skipped; text
// that is not JSON gives none. Never throws.
std::vector<MacProfilerRec> macProfilerParse(std::string_view json);

// `mac` in upper case (the profiler writes MAC addresses in lower case).
std::string macUpper(std::string mac);

}  // namespace orv
