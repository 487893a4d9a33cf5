// PCIe routes, in registration order (P = /api/v<apiVersion>/Systems/<sysId>/PcieFunctions):
//
//  #  method  pattern                                    handler            registered
//  1  GET     P                                          getFuncs           always
//  2  GET     P/<pcieId>                                 getFunc            always
//  3  POST    P/<pcieId>                                 postFunc           pcieCfgEnabled
//  4  POST    P/<pcieId>/LocateBeacon                    postLocateBeacon   pcieCfgEnabled
//  5  POST    P/<pcieId>/FlashManagement (multipart)     postFlash          + pcieFlashEnabled
//  6  GET     P/<pcieId>/Ports/<portId>                  getPort            always
//  7  POST    P/<pcieId>/Ports/<portId>                  postPort           pcieCfgEnabled
//  8  GET     P/<pcieId>/Phys/<phyId>                    getPhy             always
//  9  POST    P/<pcieId>/Phys/<phyId>/ResetStats         postPhyResetStats  pcieCfgEnabled
// 10  GET     P/<pcieId>/Connectors/<connId>             getConn            always
//
// Every handler is validated through the PCIe provider and answers for the level it names (the
// function, port or phy), also for an action node below it.
#include "pcie/pcie_routes.h"

#include "pcie/pcie_backends.h"
#include "pcie/pcie_port_settings.h"

#include <boost/asio/this_coro.hpp>
#include <stdexcept>
#include <string_view>

#include "host/host_env.h"
#include "host/iso_dispatch_asio.h"
#include "host/mapped_file.h"
#include "native/native_thread.h"
#include "records/settings_records.h"
#include "rest/audit_trail.h"
#include "rest/request_ext.h"

namespace orv {

// ---- operating-system actions: defaults -------------------------------------------------------

asio::awaitable<JsonDataPtr> PcieOsActions::setFuncInfo(PcieDiscMgr&, std::shared_ptr<RestRsrcPcie>,
                                                        std::shared_ptr<JsonPcieFunc>) {
  co_return nullptr;
}

asio::awaitable<JsonDataPtr> PcieOsActions::flashUpdate(PcieDiscMgr&, std::shared_ptr<RestRsrcPcie>,
                                                        std::shared_ptr<JsonPcieFunc>,
                                                        std::string_view) {
  co_return restStsCreate("Unsupported adapter type.");
}

// Linux: applied with ip and ethtool and kept in the distribution's files. The change runs on a
// background thread: its tools and its waits for busy settings files hold no other client up.
// What it needs of the request's manager (which belongs to this worker) is read here first.
asio::awaitable<JsonDataPtr> PcieOsActions::setPortInfo(PcieDiscMgr& mgr, std::shared_ptr<RestRsrcPcie> rsrc,
                                                        std::shared_ptr<JsonPciePort> port) {
  // The shim state reader is built here, on the request's own coroutine, because it reads from
  // `mgr`. The task below captures only copies of `osProps` and `hooks` plus the two shared
  // pointers, never `mgr` itself, so the background thread does not touch the worker's manager.
  PortSettingsHooks hooks;
  hooks.shimState = portShimStateReader(&mgr, *rsrc);
  std::function<JsonDataPtr()> task = [os = mgr.osProps, hooks = std::move(hooks), rsrc, port] {
    // A new PciePortSettings is made for each call, on the background thread; its result record is
    // what the awaiting coroutine resumes with.
    return PciePortSettings(nullptr, os, hooks).setPciePortInfo(*rsrc, *port);
  };
  // The executor of the request's coroutine is where the background task's completion resumes.
  auto ex = co_await asio::this_coro::executor;
  // inBackground is not a coroutine, so its awaitable is named first and then awaited. The same
  // two-step form is used for every awaited call in this file.
  auto run = inBackground(ex, std::move(task));
  co_return co_await std::move(run);
}

asio::awaitable<JsonDataPtr> PcieOsActions::inBackground(const asio::any_io_executor& ex,
                                                         std::function<JsonDataPtr()> task) {
  // The dispatcher is made on the first call only and bound to that call's executor. Later calls
  // reuse it and ignore the `ex` they pass.
  if (!dispatch_) dispatch_ = std::make_shared<IsoDispatch>(isoPostTo(ex));
  return isoRun(*dispatch_, std::move(task));
}

// ---- the layer --------------------------------------------------------------------------------

RestServerPcie::RestServerPcie(RestServer& c)
    : core(c), osActions_(std::make_shared<PcieOsActions>()) {
  // The platform's shim NICs and actions; the interface scan itself runs only when the
  // discovery method asks for it.
  pcieInstallOsBackend(*this);
}

RestServerPcie::~RestServerPcie() = default;

RestProviderSystem& RestServerPcie::parent() {
  // `parent_` is set only by initPcie, so any use before it throws instead of dereferencing null.
  if (!parent_) throw std::logic_error("PCIe provider used before initPcie");
  return *parent_;
}

RestProviderPcie& RestServerPcie::provider() {
  if (provider_) return *provider_;
  // The provider gets three callbacks: a resource builder keyed by an optional name, the request
  // validator, and a sink for JSON builders.
  provider_ = std::make_unique<RestProviderPcie>(
      [this](const std::optional<std::string>& text) -> std::shared_ptr<RestRsrcPcie> {
        // Comparing the optional with a literal is false when it is empty. So only the names
        // "port", "phy" and "connector" take this branch, and an empty name or any other name goes
        // to the parent's builder below.
        if (text == "port" || text == "phy" || text == "connector") {
          // The template is the parent's default resource. For example, "phy" builds
          // `parent().buildRsrc(nullopt)`, wraps it with fromParent, then transforms it to the phy
          // type.
          auto tmpl = RestRsrcPcie::fromParent(parent().buildRsrc(std::nullopt));
          // This is reached only for the three names, so any name other than "port" or "phy" is
          // "connector".
          auto type = *text == "port"  ? RestRsrcTypePcie::port
                      : *text == "phy" ? RestRsrcTypePcie::phy
                                       : RestRsrcTypePcie::conn;
          return tmpl->transform(type);
        }
        return RestRsrcPcie::fromParent(parent().buildRsrc(text));
      },
      [this](const HttpRequest& req) { return _validateRequest(req); },
      [this](RestProviderPcie::Builder b) {
        // The provider's builder takes two arguments. It is wrapped into a three-argument function
        // builder that ignores the discovery manager, so builders added through the provider land
        // in `discCfg.funcBuilders` next to those from addFuncBuilder.
        addFuncBuilder([b = std::move(b)](std::shared_ptr<JsonPcieFunc> f,
                                          std::shared_ptr<RestRsrcPcie> r,
                                          PcieDiscMgr&) { return b(std::move(f), std::move(r)); });
      });
  return *provider_;
}

RestValidation<RestRsrcPcie> RestServerPcie::_validateRequest(const HttpRequest& req) {
  // The system level's validation runs first, and the PCIe level is parsed on its result.
  return restValidateBelow<RestRsrcPcie>(parent().validateRequest(req), req);
}

asio::awaitable<std::unique_ptr<PcieDiscMgr>> RestServerPcie::discMgr(const RestRsrc& rsrc,
                                                                       PcieDiscFlags flags) {
  auto sys = std::make_shared<RestRsrcSystem>(RestRsrcSystem::of(rsrc));
  // The manager receives the system resource without any sub-node the request's resource carries
  // below it.
  sys->subNode.reset();
  // Each call makes a fresh manager from the current snapshot and discovery configuration. The
  // flags choose what it reads: hwInfo, allInfo, portInfo, phyInfo, or none for connectors.
  auto make = PcieDiscMgr::create(cfgSnapshotPcie, discCfg, std::move(sys), core.osProps, flags);
  co_return co_await std::move(make);
}

asio::awaitable<void> RestServerPcie::initPcie(RestProviderSystem& parent,
                                               std::shared_ptr<RestRsrcSystem> sysV1) {
  // The throw comes before any state changes, so a second call leaves the first call's parent,
  // flags and snapshot in place.
  if (parent_) throw std::logic_error("PCIe parent provider set twice");
  parent_ = &parent;
  // Both flags are set unconditionally here. addRestPcieDataHandlers reads them to decide which
  // POST routes exist, so it must run after this.
  pcieCfgEnabled = true;
  pcieFlashEnabled = true;
  // The method must be in `discCfg` before the manager below is created, since discMgr hands it
  // `discCfg`.
  discCfg.discMethod = hostEnv().discMethod;
  auto find = discMgr(*sysV1, PcieDiscFlags{.hwInfo = true});
  auto mgr = co_await std::move(find);
  // The snapshot filled here is what every later discMgr call passes to its manager.
  getCfgSnapshotPcie(cfgSnapshotPcie, *mgr);
}

asio::awaitable<void> RestServerPcie::addPcieFunctionsTo(JsonCmptrSystem& system,
                                                         const RestRsrcSystem& sysRsrc) {
  // With a query present that does not name the "adap" collection, the functions are skipped and
  // no discovery runs. With no query at all, they are always added.
  if (sysRsrc.queryPresent() && !sysRsrc.queryCollection("adap")) co_return;
  auto find = discMgr(sysRsrc);
  auto mgr = co_await std::move(find);
  auto funcs = mgr->getPcieFuncs();
  // The collection's id is the system path with kNodeName appended.
  auto coll = std::make_shared<JsonPcieFuncCollection>(
      mgr->sysRsrc->copy(std::string(RestRsrcPcie::kNodeName))->toString());
  // When discovery yields no members, the collection stays empty, but its statuses are still
  // merged below.
  if (funcs->members)
    for (const auto& f : *funcs->members) coll->addMember(f);
  system.pcieFunctions = coll;
  // Statuses from discovery are merged into the system record, so a failure to read the functions
  // shows on the system answer.
  system.mergeSts(funcs);
}

std::optional<HttpResponse> RestServerPcie::_shimNotFound(PcieDiscMgr& mgr,
                                                          std::optional<JsonPcieDiscMethod> method,
                                                          const RestRsrcPcie& rsrc) {
  // A body that names no method, or names tarvikDriver, goes on without a shim lookup. Every other
  // method needs the manager to find a shim NIC for the function, or the request is refused with
  // pcieNotFound.
  if (!method || *method == JsonPcieDiscMethod::tarvikDriver) return std::nullopt;
  if (mgr.nicFindByFunc(rsrc, *method)) return std::nullopt;
  return core.restRspErrorStr(rsrc, rsrc.elemName() + " was not found.", JsonStsId::pcieNotFound);
}

// ---- actions ----------------------------------------------------------------------------------

asio::awaitable<JsonDataPtr> RestServerPcie::setPcieFuncInfo(PcieDiscMgr& mgr,
                                                             std::shared_ptr<RestRsrcPcie> rsrc,
                                                             std::shared_ptr<JsonPcieFunc> func) {
  const auto method = func->discMethod;
  // The branch follows the method the posted body names. The pelk call, however, is given the
  // configured `discCfg.discMethod`.
  if (method == JsonPcieDiscMethod::tarvikDriver) {
    // A tool that cannot be started is answered by the handler shape (restNativeFailure).
    auto set = pelkAdapSetInfo(rsrc->toString(), discCfg.discMethod, rsrc->funcId(), func,
                               discCfg.pelkPaths);
    co_return co_await std::move(set);
  }
  // Methods other than tarvikDriver, sysfs and powerShell change nothing and return no record, so
  // postFunc answers with the function re-read.
  if (method != JsonPcieDiscMethod::sysfs && method != JsonPcieDiscMethod::powerShell)
    co_return nullptr;
  auto set = osActions_->setFuncInfo(mgr, rsrc, func);
  co_return co_await std::move(set);
}

asio::awaitable<JsonDataPtr> RestServerPcie::_actLocateBeacon(std::shared_ptr<RestRsrcPcie> rsrc,
                                                              std::shared_ptr<JsonPcieFunc> func) {
  // The checks run in order: no beacon action, then a command other than start or stop, then a
  // non-tarvikDriver method. Each failure is a status record, not an exception.
  if (!func->locateBeacon) co_return restStsCreate("Locate beacon is not supported.");
  const auto cmd = func->locateBeacon->command;
  if (cmd != JsonActionCmd::start && cmd != JsonActionCmd::stop)
    co_return restStsCreate("Unsupported locate beacon command.");
  if (func->discMethod != JsonPcieDiscMethod::tarvikDriver)
    co_return restStsCreate("Unsupported adapter type.");
  // The job captures copies of the path, method, id, on flag and paths, so it reads nothing from
  // the request while it runs.
  auto op = nativeRun(restNativeJob([path = rsrc->toString(), method = discCfg.discMethod,
                                      id = rsrc->funcId(), on = cmd == JsonActionCmd::start,
                                      paths = discCfg.pelkPaths] {
    return pelkAdapLocateBeacon(path, method, id, on, paths);
  }));
  co_return co_await std::move(op);
}

asio::awaitable<JsonDataPtr> RestServerPcie::_actFlashUpdate(PcieDiscMgr& mgr,
                                                             std::shared_ptr<RestRsrcPcie> rsrc,
                                                             std::shared_ptr<JsonPcieFunc> func,
                                                             std::optional<std::string_view> image) {
  // The checks run in order: no flash action, then no image, then a command other than upload. So
  // a form without "FileData" is reported even when its command is also wrong.
  if (!func->flashMgt) co_return restStsCreate("Flash updates are not supported.");
  if (!image) co_return restStsCreate("No flash file found in request.");
  if (func->flashMgt->command != JsonActionCmd::upload)
    co_return restStsCreate("Unsupported flash command.");
  const auto method = func->discMethod;
  if (method == JsonPcieDiscMethod::tarvikDriver) {
    // The image stays with the caller, unchanged, until the awaited write has ended.
    const auto* bytes = reinterpret_cast<const uint8_t*>(image->data());
    // std::span holds only a pointer and a length, so the job carries no copy of the image.
    auto op = nativeRun(restNativeJob([path = rsrc->toString(), method = discCfg.discMethod,
                                        id = rsrc->funcId(),
                                        span = std::span<const uint8_t>(bytes, image->size()),
                                        paths = discCfg.pelkPaths] {
      return pelkAdapUpdFlash(path, method, id, span, paths);
    }));
    co_return co_await std::move(op);
  }
  if (method != JsonPcieDiscMethod::sysfs && method != JsonPcieDiscMethod::powerShell)
    co_return restStsCreate("Unsupported adapter type.");
  auto update = osActions_->flashUpdate(mgr, rsrc, func, *image);
  co_return co_await std::move(update);
}

asio::awaitable<JsonDataPtr> RestServerPcie::setPciePortInfo(PcieDiscMgr& mgr,
                                                             std::shared_ptr<RestRsrcPcie> rsrc,
                                                             std::shared_ptr<JsonPciePort> port) {
  // A port whose element number cannot be had is refused before the backend is called.
  if (!rsrc->elemNum()) co_return restStsCreate(rsrc->elemName() + " is unsupported.");
  auto set = osActions_->setPortInfo(mgr, rsrc, port);
  co_return co_await std::move(set);
}

asio::awaitable<JsonDataPtr> RestServerPcie::resetPhyStats(const RestRsrcPcie& phy,
                                                           const JsonPciePhy& posted) {
  // The checks run in order: no ResetStats action is invalid input, then a missing phy number,
  // then a command other than reset.
  if (!posted.resetStats) co_return restStsCreate(kRestInvalidInput);
  auto num = phy.elemNum();
  if (!num) co_return restStsCreate("PHY " + phy.elemId + " is unsupported.");
  if (posted.resetStats->command != JsonActionCmd::reset)
    co_return restStsCreate("Invalid command specified.");
  // `n` is the phy number, dereferenced only after the check above. The job gets copies of
  // everything it needs.
  auto op = nativeRun(restNativeJob([path = phy.copy(std::string())->toString(),
                                     method = discCfg.discMethod, id = phy.funcId(), n = *num,
                                     paths = discCfg.pelkPaths] {
    return pelkAdapPhyResetStats(path, method, id, n, paths);
  }));
  co_return co_await std::move(op);
}

// ---- handlers ---------------------------------------------------------------------------------

// 1. The collection with every function read in full; answered for the collection's route.
asio::awaitable<HttpResponse> RestServerPcie::getFuncs(PcieCall c) {
  // allInfo is used because the answer is the whole collection with every function read in full.
  auto find = discMgr(*c.rsrc(), PcieDiscFlags{.allInfo = true});
  auto mgr = co_await std::move(find);
  auto data = co_await mgr->getPcieData();
  auto coll = mgr->sysRsrc->copy(std::string(RestRsrcPcie::kNodeName));
  // The answer is addressed to the collection resource derived from the manager's system, not to
  // the request's own resource.
  co_return c.answerFor<JsonPcieFuncCollection>(*coll, data);
}

// 2. One function.
asio::awaitable<HttpResponse> RestServerPcie::getFunc(PcieCall c) {
  auto find = discMgr(*c.rsrc(), PcieDiscFlags{.hwInfo = true});
  auto mgr = co_await std::move(find);
  auto r = co_await mgr->getPcieFunc(c.rsrc());
  co_return c.answer<JsonPcieFunc>(r);
}

// 3. Function settings; the function read afresh when the change says nothing.
asio::awaitable<HttpResponse> RestServerPcie::postFunc(PcieCall c) {
  auto posted = c.body<JsonPcieFunc>();
  // An undecodable body is answered before any discovery runs.
  if (!posted) co_return c.invalidInput();
  auto find = discMgr(*c.rsrc(), PcieDiscFlags{.hwInfo = true});
  auto mgr = co_await std::move(find);
  // The shim check uses the method named in the body, not the configured one.
  if (auto refused = _shimNotFound(*mgr, posted->discMethod, *c.rsrc()))
    co_return std::move(*refused);
  auto r = co_await setPcieFuncInfo(*mgr, c.rsrc(), posted);
  // No record means the change succeeded silently, so the answer is the function read again with
  // the same manager. Any returned record, error or information, is answered as it stands.
  if (!r) r = co_await mgr->getPcieFunc(c.rsrc());
  co_return c.answer<JsonPcieFunc>(r);
}

// 4. Locate beacon.
asio::awaitable<HttpResponse> RestServerPcie::postLocateBeacon(PcieCall c) {
  auto posted = c.body<JsonPcieFunc>();
  if (!posted) co_return c.invalidInput();
  auto find = discMgr(*c.rsrc(), PcieDiscFlags{.hwInfo = true});
  auto mgr = co_await std::move(find);
  if (auto refused = _shimNotFound(*mgr, posted->discMethod, *c.rsrc()))
    co_return std::move(*refused);
  // The beacon action takes no manager. Here the manager serves only the shim check and the
  // re-read.
  auto r = co_await _actLocateBeacon(c.rsrc(), posted);
  if (!r) r = co_await mgr->getPcieFunc(c.rsrc());
  co_return c.answer<JsonPcieFunc>(r);
}

namespace {

// The function record of a firmware-update form ("JsonData") and its image ("FileData"). A
// large image stays in its temporary file and is mapped, not read into memory.
struct FlashForm {
  std::shared_ptr<JsonPcieFunc> func;
  std::optional<std::string> imageBytes;  // a small image, read into memory
  // A large upload that stayed in its temporary file is mapped here.
  std::optional<MappedFile> imageFile;
  std::optional<std::string> fileName;  // as the form names it, its last path segment
  // The mapped file wins over in-memory bytes. With neither, the result is absent, which
  // _actFlashUpdate reports as no flash file. The view borrows from this form, so the form must
  // outlive every use of it.
  std::optional<std::string_view> image() const {
    if (imageFile) return imageFile->bytes();
    if (imageBytes) return std::string_view(*imageBytes);
    return std::nullopt;
  }
};

FlashForm readFlashForm(HttpRequest& req, size_t uploadLimit) {
  FlashForm out;
  // Any MultipartError, including a failed mapping, clears `func`. postFlash then answers invalid
  // input before it looks at any image field.
  try {
    MultipartLimits lim;
    lim.uploadBytes = uploadLimit;
    lim.tmpDir = hostEnv().tmpDir;
    // When no form is returned, `out` stays empty and the request is answered as invalid input.
    if (auto form = RequestExt::getMultipartForm(req, lim)) {
      const auto* jd = form->restJsonData();
      // A missing "JsonData" element, or one that is not a string, leaves `func` null.
      auto text = jd ? jd->asString() : std::nullopt;
      if (text) out.func = decodeBody<JsonPcieFunc>(*text);
      if (const auto* fd = form->restDataFile()) {
        out.fileName = fd->fileName();
        if (fd->inFile()) {
          out.imageFile = MappedFile::open(fd->filePath());
          // Throwing here lands in the catch below, which clears the record.
          if (!out.imageFile) throw MultipartError("Reading the upload failed");
        } else {
          out.imageBytes = fd->data();
        }
      }
    }
  } catch (const MultipartError&) {
    out.func.reset();
  }
  return out;
}

}  // namespace

// 5. Firmware update from a multipart form; answered with the whole collection read afresh.
asio::awaitable<HttpResponse> RestServerPcie::postFlash(PcieCall c) {
  // The upload is capped by the core's uploadBody limit.
  auto form = readFlashForm(c.req(), core.limits.uploadBody);
  if (!form.func) co_return c.invalidInput();
  // The audit facts are recorded before discovery and before the action's checks, so a refused
  // update still logs its file. A form without a file name logs an empty one.
  if (auto image = form.image()) {
    // What the audit trail records of the image: its name, size and digest.
    c.req().auditFacts.emplace_back("File", form.fileName.value_or(""));
    c.req().auditFacts.emplace_back("Size", std::to_string(image->size()));
    c.req().auditFacts.emplace_back("Sha256", sha256Hex(*image));
  }
  // allInfo is used because a successful answer is the collection read afresh.
  auto find = discMgr(*c.rsrc(), PcieDiscFlags{.allInfo = true});
  auto mgr = co_await std::move(find);
  if (auto refused = _shimNotFound(*mgr, form.func->discMethod, *c.rsrc()))
    co_return std::move(*refused);
  auto r = co_await _actFlashUpdate(*mgr, c.rsrc(), form.func, form.image());
  // An error record that is not a pelk function record is answered alone; for example, the default
  // backend's "Unsupported adapter type.". A pelk record, even one with errors, or no record at
  // all, leads to the collection read again with `r`'s statuses merged.
  if (r && !asPelkRecord<JsonPcieFunc>(r) && r->hasAnyErrorSts())
    co_return c.answer<JsonPcieFuncCollection>(r);
  auto data = co_await mgr->getPcieData();
  data->mergeSts(r);
  co_return c.ok(*data);
}

// 6. One port.
asio::awaitable<HttpResponse> RestServerPcie::getPort(PcieCall c) {
  auto find = discMgr(*c.rsrc(), PcieDiscFlags{.portInfo = true});
  auto mgr = co_await std::move(find);
  auto r = co_await mgr->getPciePort(c.rsrc());
  co_return c.answer<JsonPciePort>(r);
}

// 7. Port settings; adapter restarts the change needs run after the answer.
asio::awaitable<HttpResponse> RestServerPcie::postPort(PcieCall c) {
  auto posted = c.body<JsonPciePort>();
  if (!posted) co_return c.invalidInput();
  auto find = discMgr(*c.rsrc(), PcieDiscFlags{.portInfo = true});
  // The manager is converted to shared ownership so pcieStartDeferred can keep it alive after this
  // coroutine has returned its answer.
  std::shared_ptr<PcieDiscMgr> mgr = co_await std::move(find);
  if (auto refused = _shimNotFound(*mgr, posted->discMethod, *c.rsrc()))
    co_return std::move(*refused);
  auto r = co_await setPciePortInfo(*mgr, c.rsrc(), posted);
  if (!r) r = co_await mgr->getPciePort(c.rsrc());
  auto rsp = c.answer<JsonPciePort>(r);
  // The restarts are started only when setPciePortInfo left some on the manager.
  if (!mgr->deferredRestarts.empty())
    pcieStartDeferred(std::move(mgr), co_await asio::this_coro::executor);
  co_return rsp;
}

// 8. One phy.
asio::awaitable<HttpResponse> RestServerPcie::getPhy(PcieCall c) {
  auto find = discMgr(*c.rsrc(), PcieDiscFlags{.phyInfo = true});
  auto mgr = co_await std::move(find);
  // getPciePhy takes the resource by reference, and its awaitable is named before being awaited.
  auto read = mgr->getPciePhy(*c.rsrc());
  auto r = co_await std::move(read);
  co_return c.answer<JsonPciePhy>(r);
}

// 9. Statistics reset; the native library answers for the function, no discovery.
asio::awaitable<HttpResponse> RestServerPcie::postPhyResetStats(PcieCall c) {
  auto posted = c.body<JsonPciePhy>();
  if (!posted) co_return c.invalidInput();
  // There is no manager here, so no shim check is made, whatever method the body names.
  auto reset = resetPhyStats(*c.rsrc(), *posted);
  auto r = co_await std::move(reset);
  co_return c.answer<JsonPciePhy>(r);
}

// 10. One connector.
asio::awaitable<HttpResponse> RestServerPcie::getConn(PcieCall c) {
  // Default flags are used: the connector needs none of the extra reads.
  auto find = discMgr(*c.rsrc());
  auto mgr = co_await std::move(find);
  auto read = mgr->getPcieConn(*c.rsrc());
  auto r = co_await std::move(read);
  co_return c.answer<JsonPcieConn>(r);
}

// ---- registration -----------------------------------------------------------------------------

HttpHandler RestServerPcie::route(RestHandlerMember<RestServerPcie, RestRsrcPcie> handler) {
  // Every route validates through _validateRequest: first the system level, then the PCIe level.
  return restRoute(*this, &RestServerPcie::_validateRequest, handler);
}

void RestServerPcie::addRestPcieDataHandlers() {
  // Both `parent_` and the two route flags come from initPcie, so this must run after it.
  if (!parent_) throw std::logic_error("PCIe routes registered before initPcie");

  // The system record lists the PCIe functions.
  parent_->addJsonBuilder(
      [this](std::shared_ptr<JsonCmptrSystem> rec,
             std::shared_ptr<RestRsrcSystem> rsrc) -> asio::awaitable<std::optional<HttpResponse>> {
        // The builder always yields no response, so it only adds functions to the system record
        // and never replaces the system answer.
        auto add = addPcieFunctionsTo(*rec, *rsrc);
        co_await std::move(add);
        co_return std::nullopt;
      });

  // The function template comes from the provider with no name, so it is built on the parent's
  // default resource.
  auto func = provider().buildRsrc(std::nullopt);
  auto coll = parent_->buildRsrc(std::nullopt)->copy(std::string(RestRsrcPcie::kNodeName));

  // GET routes are registered unconditionally. Each POST route below depends on `pcieCfgEnabled`.
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions", *coll, route(&RestServerPcie::getFuncs));
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>", *func, route(&RestServerPcie::getFunc));
  if (pcieCfgEnabled) {
    // Function settings need Administrator, and the beacon needs only Operator.
    core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>", Role::Administrator, *func, route(&RestServerPcie::postFunc));
    core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/LocateBeacon", Role::Operator, *func->copy(std::string("LocateBeacon")),
                            route(&RestServerPcie::postLocateBeacon));
    // The flash route needs both flags and is registered with an upload body.
    if (pcieFlashEnabled)
      core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/FlashManagement", Role::Administrator,
                              *func->copy(std::string("FlashManagement")),
                              route(&RestServerPcie::postFlash), RouteBody::upload);
  }
  // The port, phy and connector resources are all transforms of the function template.
  const auto port = func->transform(RestRsrcTypePcie::port);
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Ports/<portId>", *port, route(&RestServerPcie::getPort));
  if (pcieCfgEnabled)
    core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Ports/<portId>", Role::Administrator, *port, route(&RestServerPcie::postPort));
  const auto phy = func->transform(RestRsrcTypePcie::phy);
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Phys/<phyId>", *phy, route(&RestServerPcie::getPhy));
  // The statistics reset needs only Operator, like the beacon.
  if (pcieCfgEnabled)
    core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Phys/<phyId>/ResetStats", Role::Operator, *phy->copy(std::string("ResetStats")),
                            route(&RestServerPcie::postPhyResetStats));
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Connectors/<connId>", *func->transform(RestRsrcTypePcie::conn),
                         route(&RestServerPcie::getConn));
}

}  // namespace orv
