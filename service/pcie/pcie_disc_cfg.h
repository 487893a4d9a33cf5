#pragma once
// Server-wide PCIe discovery state: the discovery configuration (method bits, record builders,
// the platform's shim NIC factory) and the configuration snapshot taken at start-up.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os_props.h"
#include "native/pelk_ops.h"
#include "records/pcie_records.h"
#include "rest/http_types.h"
#include "rest/rsrc_path.h"

namespace orv {

class PcieDiscMgr;
class PcieNic;

// ---- Server-wide state ------------------------------------------------------------------------

// A hook run on every function (or port) record the manager reads; the response is ignored.
using PcieFuncBuilder = std::function<asio::awaitable<std::optional<HttpResponse>>(
    std::shared_ptr<JsonPcieFunc>, std::shared_ptr<RestRsrcPcie>, PcieDiscMgr&)>;
using PciePortBuilder = std::function<asio::awaitable<std::optional<HttpResponse>>(
    std::shared_ptr<JsonPciePort>, std::shared_ptr<RestRsrcPcie>, PcieDiscMgr&)>;

// Builds the shim NIC of one operating-system network interface from its absolute path (on Linux
// /sys/class/net/<name>); null when the entry is not an interface the backend can read.
using PcieNicFactory =
    std::function<std::unique_ptr<PcieNic>(const OsProps&, const std::string& path)>;

// Discovery method bits.
inline constexpr int kPcieDiscNative = 1;  // the native adapter library
inline constexpr int kPcieDiscOsNics = 2;  // the operating system's network interfaces

// Discovery configuration, one per server.
struct PcieDiscCfg {
  // Native discovery runs when any bit but kPcieDiscOsNics is set; the interface scan when
  // kPcieDiscOsNics is set. Passed unchanged to every native operation.
  int discMethod = 0;
  std::vector<PcieFuncBuilder> funcBuilders;
  std::vector<PciePortBuilder> portBuilders;
  // The platform backend's shim NIC factory; without one the interface scan finds nothing.
  PcieNicFactory nicFactory;
  // Lists every shim NIC of the platform at once (Windows, macOS); used instead of the
  // /sys/class/net walk when set.
  std::function<std::vector<std::unique_ptr<PcieNic>>(const OsProps&)> nicLister;
  // Where the native library and tool lie.
  PelkPaths pelkPaths = pelkDefaultPaths();

  bool nativeEnabled() const { return (discMethod & ~kPcieDiscOsNics) != 0; }
  bool osNicsEnabled() const { return (discMethod & kPcieDiscOsNics) != 0; }
};

// The RoCE setting a reboot will activate, remembered for one Broadcom-based adapter.
struct CfgSnapshotPcieNic {
  std::string mac;           // function id: permanent MAC address without ":"
  std::optional<bool> rdma;  // absent when unknown
};

// Configuration snapshot, taken once at start-up; entries change only when a RoCE setting is
// saved and are never removed.
struct CfgSnapshotPcie {
  bool taken = false;
  std::vector<CfgSnapshotPcieNic> nics;

  // The first entry for `mac`, or null.
  CfgSnapshotPcieNic* find(std::string_view mac);
};

}  // namespace orv
