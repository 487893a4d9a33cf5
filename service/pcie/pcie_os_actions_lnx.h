#pragma once
// The Linux side of the PCIe actions for functions read from the operating system (discovery
// method sysfs): saving the RoCE option with the Broadcom tool, and updating firmware with the
// vendor tools from an uploaded image.
//
// What reaches a tool's command line comes from the interface scan of the request's manager: the
// interface name, the PCI function number and the Mellanox device name of the shim NIC that owns
// the function. A posted record that names another interface, function or device is refused
// before anything runs.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pcie/pcie_routes.h"

namespace orv {

class LnxPcieOsActions : public PcieOsActions {
 public:
  asio::awaitable<JsonDataPtr> setFuncInfo(PcieDiscMgr& mgr, std::shared_ptr<RestRsrcPcie> rsrc,
                                           std::shared_ptr<JsonPcieFunc> func) override;
  asio::awaitable<JsonDataPtr> flashUpdate(PcieDiscMgr& mgr, std::shared_ptr<RestRsrcPcie> rsrc,
                                           std::shared_ptr<JsonPcieFunc> func,
                                           std::string_view image) override;
};

// The synchronous bodies of the two actions.
JsonDataPtr lnxSetPcieFuncInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc,
                               const JsonPcieFunc& func);
JsonDataPtr lnxFlashUpdate(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, const JsonPcieFunc& func,
                           std::string_view image);

// A firmware update checked against the request's scan: what runs, with nothing of the manager,
// so that it can run on another thread.
struct LnxFlashJob {
  enum class Tool { none, flint, bnxtnvm };
  Tool tool = Tool::none;  // none: the adapter type has no update tool (nothing runs)
  std::string device;      // flint: the PCI address of the adapter
  std::string ifName;      // bnxtnvm: the interface
  std::string ext;         // the image file's extension
};
// The job of a posted update, or the refusal (interface or device not the scanned one).
std::variant<LnxFlashJob, JsonDataPtr> lnxFlashCheck(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc,
                                                     const JsonPcieFunc& func);
// Saves the image to a private temporary file, runs the job's tool on it with the firmware
// deadline and removes the file: the answer record (information on success, else the error).
JsonDataPtr lnxFlashRun(const LnxFlashJob& job, std::string_view image);

// The extension of a firmware image file: "Format" when it is letters and digits only, else
// "fls" (also when absent).
std::string lnxFlashFileExt(const std::optional<std::string>& format);

}  // namespace orv
