#include "pcie/pcie_os_actions_lnx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "host/parse.h"
#include "host/paths.h"
#include "host/shell.h"
#include "pcie/lnx_pcie_nic.h"
#include "pcie/pcie_disc_mgr.h"
#include "pcie/vendor_tools.h"
#include "records/settings_records.h"

namespace orv {

namespace {

// The Linux shim NIC that owns the function of `rsrc` in this request's scan.
LnxPcieNic* scannedNic(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  return dynamic_cast<LnxPcieNic*>(mgr.lnxNicFindByFunc(rsrc));
}

// The interface of the posted record, when it is the scanned interface of this function.
LnxPcieNic* postedInterface(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, const JsonPcieFunc& func) {
  if (!func.interfaceName) return nullptr;
  auto* nic = scannedNic(mgr, rsrc);
  if (!nic || nic->ifName.empty() || nic->ifName != *func.interfaceName) return nullptr;
  return nic;
}

// The value a changed parameter asks for: "NewVal" of the first store (localHw, localSys,
// globalSys) that carries one, else "NewDynVal". Null when there is none.
Json newValueOf(const JsonParam& p) {
  if (auto s = p.getStore(true)) return s->newVal;
  return p.newDynVal;
}

// A private file in the temporary directory holding the image; removed with the object.
class TempImage {
 public:
  TempImage(const std::string& ext, std::string_view bytes) {
    std::string tmpl = pathToTemp("tarvik_flash_" + pathTimestamp() + "_XXXXXX." + ext);
    const int suffix = static_cast<int>(ext.size() + 1);
    // mkstemps creates the file with mode 0600, exclusively: never an existing file or link.
    int fd = mkstemps(tmpl.data(), suffix);
    if (fd < 0) return;
    path_ = tmpl;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    written_ = ok;
  }
  ~TempImage() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempImage(const TempImage&) = delete;
  TempImage& operator=(const TempImage&) = delete;

  bool ok() const { return written_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool written_ = false;
};

}  // namespace

std::string lnxFlashFileExt(const std::optional<std::string>& format) {
  if (!format || format->empty()) return "fls";
  for (unsigned char c : *format)
    if (!std::isalnum(c)) return "fls";
  return *format;
}

JsonDataPtr lnxSetPcieFuncInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc,
                               const JsonPcieFunc& func) {
  if (!func.parameters) return nullptr;
  for (const auto& p : *func.parameters) {
    if (!p || !p->isChanged()) continue;
    const Json value = newValueOf(*p);
    if (p->paramType != JsonParamType::misc)
      return restStsCreate("Saving " + p->friendlyName + " (JsonParamType." +
                           std::string(enumName(p->paramType)) + ") is not implemented.");
    if (value.is_null()) continue;
    // The one option this action saves; its store key is the option name on the adapter.
    if (p->key != "adapter-roce" || p->storeKey != "support_rdma")
      return restStsCreate("Saving " + p->friendlyName + " is not implemented.");
    if (!func.interfaceName || !func.pciFunction) return restStsCreate("No interface specified.");
    auto* nic = postedInterface(mgr, rsrc, func);
    if (!nic || nic->pciFunction != func.pciFunction)
      return restStsCreate("No interface specified.");
    if (!value.is_boolean()) return restStsCreate(p->friendlyName + " value in wrong format.");
    const bool v = value.get<bool>();

    auto r = nic->bnxtnvmExecCmd(bnxtnvmSetOptionCmd(*p->storeKey, *nic->pciFunction, v));
    if (r.exitCode == 0 && nic->adapId && brcmHasPerfProfile(nic->adapId->ssDevId))
      r = nic->bnxtnvmExecCmd(bnxtnvmPerfProfileCmd(v));
    if (r.exitCode != 0) return restStsCreate("Failed to set " + p->friendlyName + ".");
    auto* entry = mgr.cfgSnapshot.find(rsrc.funcId());
    if (!entry) {
      mgr.cfgSnapshot.nics.push_back(CfgSnapshotPcieNic{rsrc.funcId(), std::nullopt});
      entry = &mgr.cfgSnapshot.nics.back();
    }
    entry->rdma = v;
    // The NIC holds its own copy of the entry: a read later in this request shows the new value.
    nic->cfgSnapshot = *entry;
  }
  return nullptr;
}

std::variant<LnxFlashJob, JsonDataPtr> lnxFlashCheck(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc,
                                                     const JsonPcieFunc& func) {
  if (!func.interfaceName) return restStsCreate("No interface specified.");
  auto* nic = postedInterface(mgr, rsrc, func);
  if (!nic) return restStsCreate("No interface specified.");
  LnxFlashJob job;
  job.ext = lnxFlashFileExt(func.flashMgt ? func.flashMgt->format : std::nullopt);
  job.ifName = nic->ifName;
  if (func.adapterType == JsonPcieAdapType::cna3) {
    // The device must be the PCI address the scan found for this interface.
    const auto dev = nic->getMlxDevId();
    if (!func.mfrDeviceId || !vendorIsPciAddr(*func.mfrDeviceId) || !dev ||
        *dev != *func.mfrDeviceId)
      return restStsCreate("No device name specified.");
    job.tool = LnxFlashJob::Tool::flint;
    job.device = *dev;
  } else if (func.adapterType == JsonPcieAdapType::cna4) {
    job.tool = LnxFlashJob::Tool::bnxtnvm;
  }
  return job;
}

JsonDataPtr lnxFlashRun(const LnxFlashJob& job, std::string_view image) {
  TempImage file(job.ext, image);
  if (!file.ok()) return restStsCreate("Failed to save firmware file for update.");

  int exitCode = 0;
  if (job.tool == LnxFlashJob::Tool::flint) {
    ShellOptions opts;
    opts.timeout = kFirmwareToolTimeout;
    exitCode = shellExec("flint", mlxFlintBurnArgs(job.device, file.path()), opts).exitCode;
  } else if (job.tool == LnxFlashJob::Tool::bnxtnvm) {
    exitCode = _lnxBrcmExecBnxtnvm(job.ifName, "install", {file.path(), "-force", "--yes"},
                                   kFirmwareToolTimeout)
                   .exitCode;
  }

  if (exitCode == 0)
    return restStsCreate("A reboot is required for the update to take effect.", JsonStsSev::info);
  auto err = restStsCreate("Update tool returned error code " + std::to_string(exitCode) + ".");
  err->addSts("Did you select the correct firmware file for your adapter?");
  if (job.tool == LnxFlashJob::Tool::flint)
    err->addSts("Updates can fail if a reboot from a previous update is pending.");
  return err;
}

JsonDataPtr lnxFlashUpdate(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, const JsonPcieFunc& func,
                           std::string_view image) {
  auto checked = lnxFlashCheck(mgr, rsrc, func);
  if (auto* refused = std::get_if<JsonDataPtr>(&checked)) return *refused;
  return lnxFlashRun(std::get<LnxFlashJob>(checked), image);
}

asio::awaitable<JsonDataPtr> LnxPcieOsActions::setFuncInfo(PcieDiscMgr& mgr,
                                                           std::shared_ptr<RestRsrcPcie> rsrc,
                                                           std::shared_ptr<JsonPcieFunc> func) {
  if (func->discMethod != JsonPcieDiscMethod::sysfs)
    co_return co_await PcieOsActions::setFuncInfo(mgr, rsrc, func);
  co_return lnxSetPcieFuncInfo(mgr, *rsrc, *func);
}

asio::awaitable<JsonDataPtr> LnxPcieOsActions::flashUpdate(PcieDiscMgr& mgr,
                                                           std::shared_ptr<RestRsrcPcie> rsrc,
                                                           std::shared_ptr<JsonPcieFunc> func,
                                                           std::string_view image) {
  if (func->discMethod != JsonPcieDiscMethod::sysfs)
    co_return co_await PcieOsActions::flashUpdate(mgr, rsrc, func, image);
  // Checked against this request's scan here; the write itself, which takes minutes, runs on a
  // background thread so that other clients are served meanwhile. The image stays the caller's
  // until this returns.
  auto checked = lnxFlashCheck(mgr, *rsrc, *func);
  if (auto* refused = std::get_if<JsonDataPtr>(&checked)) co_return *refused;
  std::function<JsonDataPtr()> task = [job = std::get<LnxFlashJob>(checked), image] {
    return lnxFlashRun(job, image);
  };
  auto ex = co_await asio::this_coro::executor;
  auto run = inBackground(ex, std::move(task));
  co_return co_await std::move(run);
}

}  // namespace orv
