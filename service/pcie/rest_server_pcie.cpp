/*
 * Adds the PCIe function layer to a REST server. It registers GET and POST routes for functions
 * and their ports, phys and connectors, and it fills the function list of the system record.
 * initPcie must run before routes are added: it records the parent system provider, turns on the
 * configuration and flash routes, and takes the configuration snapshot that later discovery
 * managers are built from. Each request is validated through the provider, which wraps the
 * parent's result as a PCIe resource, and then gets a fresh discovery manager with the flags that
 * route asks for. Write actions choose a path from the posted function's discovery method: the
 * native adapter library for tarvikDriver, or the replaceable osActions_ object for sysfs and
 * powerShell.
 */
#include "pcie/rest_server_pcie.h"

#include <boost/asio/this_coro.hpp>
#include <stdexcept>
#include <string_view>

#include "host/host_env.h"
#include "records/settings_records.h"
#include "rest/request_ext.h"

namespace orv {

namespace {

// A JSON request body decoded into the route's record; null when it is not JSON, not an object
// or not decodable.
template <class T>
std::shared_ptr<T> decodeBody(std::string_view text) {
  // Parsing with exceptions turned off gives a discarded value instead of throwing, so malformed
  // text becomes a null record rather than an exception leaving the coroutine.
  Json j = Json::parse(text, nullptr, false);
  // Arrays, strings and numbers are refused here, so tryFromJson only ever sees a JSON object.
  if (j.is_discarded() || !j.is_object()) return nullptr;
  return T::tryFromJson(j);
}

std::string paramTypeText(JsonParamType t) {
  // Prefixes the enumerator's name text with the type name, so error messages read like a
  // qualified enum value.
  return "JsonParamType." + std::string(enumName(t));
}

}  // namespace

// ---- operating-system actions: defaults -------------------------------------------------------

asio::awaitable<JsonDataPtr> PcieOsActions::setFuncInfo(PcieDiscMgr&, std::shared_ptr<RestRsrcPcie>,
                                                        std::shared_ptr<JsonPcieFunc>) {
  // The default applies nothing and returns null, which the function POST handler treats as
  // success and answers with freshly discovered data.
  co_return nullptr;
}

asio::awaitable<JsonDataPtr> PcieOsActions::flashUpdate(PcieDiscMgr&, std::shared_ptr<RestRsrcPcie>,
                                                        std::shared_ptr<JsonPcieFunc>,
                                                        std::string) {
  // Unless osActions_ is replaced, every sysfs or powerShell flash request ends here with this
  // status.
  co_return restStsCreate("Unsupported adapter type.");
}

asio::awaitable<JsonDataPtr> PcieOsActions::setPortInfo(PcieDiscMgr&, std::shared_ptr<RestRsrcPcie>,
                                                        std::shared_ptr<JsonPciePort> port) {
  // Only a changed parameter is refused, and the first one found is named in the message. Null
  // entries are skipped, and a port with no parameter list or only unchanged values returns null,
  // which counts as success.
  if (port->parameters)
    for (const auto& p : *port->parameters)
      if (p && p->isChanged())
        co_return restStsCreate("Saving " + p->friendlyName + " (" + paramTypeText(p->paramType) +
                                ") is not implemented.");
  co_return nullptr;
}

// ---- the layer --------------------------------------------------------------------------------

RestServerPcie::RestServerPcie(RestServer& c)
    : core(c), osActions_(std::make_shared<PcieOsActions>()) {}

RestServerPcie::~RestServerPcie() = default;

// The provider is built on first use and then cached. Building it does not read parent_; only the
// callbacks do, so they throw logic_error if they run before initPcie. The callbacks capture this,
// so the provider must not outlive this object.
RestProviderPcie& RestServerPcie::provider() {
  if (provider_) return *provider_;
  auto parent = [this]() -> RestProviderSystem& {
    if (!parent_) throw std::logic_error("PCIe provider used before initPcie");
    return *parent_;
  };
  provider_ = std::make_unique<RestProviderPcie>(
      [this, parent](const std::optional<std::string>& text) -> std::shared_ptr<RestRsrcPcie> {
        // A nullopt text compares unequal to each of these strings and falls through to the
        // parent. These three names produce a template of that sub-element type, made by
        // transforming the function-level resource instead of passing the text on to the parent.
        if (text == "port" || text == "phy" || text == "connector") {
          auto tmpl = RestRsrcPcie::fromParent(parent().buildRsrc(std::nullopt));
          auto type = *text == "port"  ? RestRsrcTypePcie::port
                      : *text == "phy" ? RestRsrcTypePcie::phy
                                       : RestRsrcTypePcie::conn;
          return tmpl->transform(type);
        }
        return RestRsrcPcie::fromParent(parent().buildRsrc(text));
      },
      [parent](const HttpRequest& req) {
        // Validation is left to the system provider; its resource is wrapped as a PCIe resource
        // and its error is passed on unchanged.
        auto v = parent().validateRequest(req);
        return RestProviderPcie::Validation{RestRsrcPcie::fromParent(v.rsrc), std::move(v.error)};
      },
      [this](RestProviderPcie::Builder b) {
        // Builders registered through the provider take a function and a resource; this adapts
        // each one to the three-argument builder form by ignoring the discovery manager.
        addFuncBuilder([b = std::move(b)](std::shared_ptr<JsonPcieFunc> f,
                                          std::shared_ptr<RestRsrcPcie> r,
                                          PcieDiscMgr&) { return b(std::move(f), std::move(r)); });
      });
  return *provider_;
}

std::unique_ptr<PcieDiscMgr> RestServerPcie::discMgr(const RestRsrc& rsrc, PcieDiscFlags flags) {
  // The manager gets its own system resource object with subNode cleared, so discovery starts at
  // the system and not at the requested PCIe sub-path.
  auto sys = std::make_shared<RestRsrcSystem>(RestRsrcSystem::of(rsrc));
  sys->subNode.reset();
  // Every manager is built from cfgSnapshotPcie and discCfg as they stand when it is created; the
  // flags choose how much detail discovery collects.
  return std::make_unique<PcieDiscMgr>(cfgSnapshotPcie, discCfg, std::move(sys), core.osProps,
                                       flags);
}

asio::awaitable<void> RestServerPcie::initPcie(RestProviderSystem& parent,
                                               std::shared_ptr<RestRsrcSystem> sysV1) {
  // A second call throws. parent_ is a raw pointer, so the parent provider must outlive this
  // object.
  if (parent_) throw std::logic_error("PCIe parent provider set twice");
  parent_ = &parent;
  // Both flags are set unconditionally, and addRestPcieDataHandlers reads them while registering
  // routes. Routes added before this point would therefore lack the POST handlers.
  pcieCfgEnabled = true;
  pcieFlashEnabled = true;
  // This must come before discMgr, because each manager is built from discCfg.
  discCfg.discMethod = hostEnv().discMethod;
  auto mgr = discMgr(*sysV1, PcieDiscFlags{.hwInfo = true});
  // The snapshot is filled once here using hardware info. Later managers reuse it and nothing in
  // this layer refreshes it.
  getCfgSnapshotPcie(cfgSnapshotPcie, *mgr);
  co_return;
}

void RestServerPcie::addPcieFunctionsTo(JsonCmptrSystem& system, const RestRsrcSystem& sysRsrc) {
  // If the system request has a query that does not name the "adap" collection, functions are left
  // out. With no query at all they are always added.
  if (sysRsrc.queryPresent() && !sysRsrc.queryCollection("adap")) return;
  auto mgr = discMgr(sysRsrc);
  auto funcs = mgr->getPcieFuncs();
  // The collection URL is the discovered system resource with the PCIe node name appended.
  auto coll = std::make_shared<JsonPcieFuncCollection>(
      mgr->sysRsrc->copy(std::string(RestRsrcPcie::kNodeName))->toString());
  // An absent member list leaves the collection empty instead of failing.
  if (funcs->members)
    for (const auto& f : *funcs->members) coll->addMember(f);
  system.pcieFunctions = coll;
  // Discovery statuses are merged into the system record, so errors still show when no members
  // were found.
  system.mergeSts(funcs);
}

std::optional<HttpResponse> RestServerPcie::_shimNotFound(PcieDiscMgr& mgr,
                                                          std::optional<JsonPcieDiscMethod> method,
                                                          const RestRsrcPcie& rsrc) {
  // Returns no refusal when there is no method or the method is tarvikDriver; those requests go on
  // without this lookup.
  if (!method || *method == JsonPcieDiscMethod::tarvikDriver) return std::nullopt;
  // For any other method, a NIC must be found for the function under that method; otherwise the
  // answer is an error with the pcieNotFound status id.
  if (mgr.nicFindByFunc(rsrc, *method)) return std::nullopt;
  return core.restRspErrorStr(rsrc, rsrc.elemName() + " was not found.", JsonStsId::pcieNotFound);
}

// ---- actions ----------------------------------------------------------------------------------

asio::awaitable<JsonDataPtr> RestServerPcie::setPcieFuncInfo(PcieDiscMgr& mgr,
                                                             std::shared_ptr<RestRsrcPcie> rsrc,
                                                             std::shared_ptr<JsonPcieFunc> func) {
  // There are three outcomes. The native library handles tarvikDriver and its exceptions become a
  // status. sysfs and powerShell go to osActions_. Any other method returns null, which the caller
  // answers with re-read data.
  const auto method = func->discMethod;
  if (method == JsonPcieDiscMethod::tarvikDriver) {
    try {
      co_return co_await pelkAdapSetInfo(rsrc->toString(), discCfg.discMethod, rsrc->funcId(), func,
                                         discCfg.pelkPaths);
    } catch (const std::exception& e) {
      co_return restStsCreate(std::string("Native adapter tool failed: ") + e.what());
    }
  }
  if (method != JsonPcieDiscMethod::sysfs && method != JsonPcieDiscMethod::powerShell)
    co_return nullptr;
  co_return co_await osActions_->setFuncInfo(mgr, rsrc, func);
}

asio::awaitable<JsonDataPtr> RestServerPcie::_actLocateBeacon(std::shared_ptr<RestRsrcPcie> rsrc,
                                                              std::shared_ptr<JsonPcieFunc> func) {
  // The checks run in this order. For example, a posted "stop" on a sysfs function passes the
  // first two checks and fails with "Unsupported adapter type."
  if (!func->locateBeacon) co_return restStsCreate("Locate beacon is not supported.");
  const auto cmd = func->locateBeacon->command;
  if (cmd != JsonActionCmd::start && cmd != JsonActionCmd::stop)
    co_return restStsCreate("Unsupported locate beacon command.");
  if (func->discMethod != JsonPcieDiscMethod::tarvikDriver)
    co_return restStsCreate("Unsupported adapter type.");
  try {
    // The library call is synchronous; the boolean is true for start and false for stop.
    co_return pelkAdapLocateBeacon(rsrc->toString(), discCfg.discMethod, rsrc->funcId(),
                                   cmd == JsonActionCmd::start, discCfg.pelkPaths);
  } catch (const std::exception& e) {
    co_return restStsCreate(std::string("Native adapter library failed: ") + e.what());
  }
}

asio::awaitable<JsonDataPtr> RestServerPcie::_actFlashUpdate(PcieDiscMgr& mgr,
                                                             std::shared_ptr<RestRsrcPcie> rsrc,
                                                             std::shared_ptr<JsonPcieFunc> func,
                                                             std::optional<std::string> image) {
  // A missing flash block is reported before a missing image, and both are reported before the
  // command is checked.
  if (!func->flashMgt) co_return restStsCreate("Flash updates are not supported.");
  if (!image) co_return restStsCreate("No flash file found in request.");
  if (func->flashMgt->command != JsonActionCmd::upload)
    co_return restStsCreate("Unsupported flash command.");
  const auto method = func->discMethod;
  if (method == JsonPcieDiscMethod::tarvikDriver) {
    try {
      // The image bytes are viewed in place as a span, not copied. The string lives in the image
      // parameter for the whole call.
      const auto* bytes = reinterpret_cast<const uint8_t*>(image->data());
      co_return pelkAdapUpdFlash(rsrc->toString(), discCfg.discMethod, rsrc->funcId(),
                                 std::span<const uint8_t>(bytes, image->size()), discCfg.pelkPaths);
    } catch (const std::exception& e) {
      co_return restStsCreate(std::string("Native adapter library failed: ") + e.what());
    }
  }
  if (method != JsonPcieDiscMethod::sysfs && method != JsonPcieDiscMethod::powerShell)
    co_return restStsCreate("Unsupported adapter type.");
  // The image string is moved into the OS action.
  co_return co_await osActions_->flashUpdate(mgr, rsrc, func, std::move(*image));
}

asio::awaitable<JsonDataPtr> RestServerPcie::setPciePortInfo(PcieDiscMgr& mgr,
                                                             std::shared_ptr<RestRsrcPcie> rsrc,
                                                             std::shared_ptr<JsonPciePort> port) {
  // A port resource without an element number is refused before the OS action runs.
  if (!rsrc->elemNum()) co_return restStsCreate(rsrc->elemName() + " is unsupported.");
  co_return co_await osActions_->setPortInfo(mgr, rsrc, port);
}

HttpResponse RestServerPcie::resetPhyStats(const RestRsrcPcie& rsrc, const JsonPciePhy& phy) {
  // The checks run in order: a resetStats block, then a numeric phy element, then the reset
  // command.
  if (!phy.resetStats) return core.restRspErrorStr(rsrc, "Invalid input data.");
  auto num = rsrc.elemNum();
  if (!num) return core.restRspErrorStr(rsrc, "PHY " + rsrc.elemId + " is unsupported.");
  if (phy.resetStats->command != JsonActionCmd::reset)
    return core.restRspErrorStr(rsrc, "Invalid command specified.");
  JsonDataPtr r;
  try {
    // A synchronous library call made with no discovery manager; the phy number is passed
    // separately from the resource text.
    r = pelkAdapPhyResetStats(rsrc.copy(std::string())->toString(), discCfg.discMethod,
                              rsrc.funcId(), *num, discCfg.pelkPaths);
  } catch (const std::exception& e) {
    r = restStsCreate(std::string("Native adapter library failed: ") + e.what());
  }
  // Both the library's result and the exception status are answered through restRspOf for a phy
  // record.
  return core.restRspOf<JsonPciePhy>(rsrc, r);
}

// ---- routes -----------------------------------------------------------------------------------
//
//  #  method  pattern (P = /api/v<apiVersion>/Systems/<sysId>/PcieFunctions)   registered
//  1  GET     P                                                             always
//  2  GET     P/<pcieId>                                                    always
//  3  POST    P/<pcieId>                                                    pcieCfgEnabled
//  4  POST    P/<pcieId>/LocateBeacon                                       pcieCfgEnabled
//  5  POST    P/<pcieId>/FlashManagement (multipart)                        + pcieFlashEnabled
//  6  GET     P/<pcieId>/Ports/<portId>                                     always
//  7  POST    P/<pcieId>/Ports/<portId>                                     pcieCfgEnabled
//  8  GET     P/<pcieId>/Phys/<phyId>                                       always
//  9  POST    P/<pcieId>/Phys/<phyId>/ResetStats                            pcieCfgEnabled
// 10  GET     P/<pcieId>/Connectors/<connId>                                always

void RestServerPcie::addRestPcieDataHandlers() {
  // Registration reads parent_ and the flags set by initPcie, so calling this first is refused.
  if (!parent_) throw std::logic_error("PCIe routes registered before initPcie");

  // The system record lists the PCIe functions.
  parent_->addJsonBuilder(
      [this](std::shared_ptr<JsonCmptrSystem> rec,
             std::shared_ptr<RestRsrcSystem> rsrc) -> asio::awaitable<std::optional<HttpResponse>> {
        // Returns nullopt so that building the system record goes on normally after the function
        // list is added.
        addPcieFunctionsTo(*rec, *rsrc);
        co_return std::nullopt;
      });

  auto& prov = provider();
  // func is the template resource of one function; coll is the parent's system resource with the
  // PCIe node name appended.
  auto func = prov.buildRsrc(std::nullopt);
  auto coll = parent_->buildRsrc(std::nullopt)->copy(std::string(RestRsrcPcie::kNodeName));

  // 1. The collection with every function read in full.
  core.addRestGetHandler(*coll, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await provider().procRequest(
        req, [this](auto rsrc) -> asio::awaitable<HttpResponse> {
          // The collection GET asks for allInfo, while the single-function GET below asks for
          // hwInfo.
          auto mgr = discMgr(*rsrc, PcieDiscFlags{.allInfo = true});
          auto data = co_await mgr->getPcieData();
          auto collRsrc = mgr->sysRsrc->copy(std::string(RestRsrcPcie::kNodeName));
          co_return core.restRspOf<JsonPcieFuncCollection>(*collRsrc, data);
        });
  });

  // 2. One function.
  core.addRestGetHandler(*func, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await provider().procRequest(
        req, [this](auto rsrc) -> asio::awaitable<HttpResponse> {
          auto mgr = discMgr(*rsrc, PcieDiscFlags{.hwInfo = true});
          auto r = co_await mgr->getPcieFunc(rsrc);
          co_return core.restRspOf<JsonPcieFunc>(*rsrc, r);
        });
  });

  if (pcieCfgEnabled) {
    // 3. Function settings.
    core.addRestPostHandler(*func, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
      co_return co_await provider().procRequest(
          req, [this, &req](auto rsrc) -> asio::awaitable<HttpResponse> {
            auto posted = decodeBody<JsonPcieFunc>(req.body);
            if (!posted) co_return core.restRspErrorStr(*rsrc, "Invalid input data.");
            auto mgr = discMgr(*rsrc, PcieDiscFlags{.hwInfo = true});
            // The NIC check runs after decoding because it uses the posted discovery method, not a
            // discovered one.
            if (auto refused = _shimNotFound(*mgr, posted->discMethod, *rsrc))
              co_return std::move(*refused);
            auto r = co_await setPcieFuncInfo(*mgr, rsrc, posted);
            // A null result from the action means success; the function is re-read with the same
            // manager and returned.
            if (!r) r = co_await mgr->getPcieFunc(rsrc);
            co_return core.restRspOf<JsonPcieFunc>(*rsrc, r);
          });
    });

    // 4. Locate beacon.
    auto beacon = func->copy(std::string("LocateBeacon"));
    core.addRestPostHandler(*beacon, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
      co_return co_await provider().procRequest(
          req, [this, &req](auto rsrc) -> asio::awaitable<HttpResponse> {
            // Errors and the answer are addressed at the LocateBeacon URL, while discovery and the
            // re-read use the function resource.
            auto at = rsrc->copy(std::string("LocateBeacon"));
            auto posted = decodeBody<JsonPcieFunc>(req.body);
            if (!posted) co_return core.restRspErrorStr(*at, "Invalid input data.");
            auto mgr = discMgr(*rsrc, PcieDiscFlags{.hwInfo = true});
            if (auto refused = _shimNotFound(*mgr, posted->discMethod, *at))
              co_return std::move(*refused);
            auto r = co_await _actLocateBeacon(rsrc, posted);
            if (!r) r = co_await mgr->getPcieFunc(rsrc);
            co_return core.restRspOf<JsonPcieFunc>(*at, r);
          });
    });

    // 5. Firmware update from a multipart form.
    if (pcieFlashEnabled) {
      auto flash = func->copy(std::string("FlashManagement"));
      core.addRestPostHandler(
          *flash,
          [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
            co_return co_await provider().procRequest(
                req, [this, &req](auto rsrc) -> asio::awaitable<HttpResponse> {
                  auto at = rsrc->copy(std::string("FlashManagement"));
                  std::shared_ptr<JsonPcieFunc> posted;
                  std::optional<std::string> image;
                  try {
                    // Upload limits come from the core body limit and the host temporary folder.
                    MultipartLimits lim;
                    lim.uploadBytes = core.limits.uploadBody;
                    lim.tmpDir = hostEnv().tmpDir;
                    if (auto form = RequestExt::getMultipartForm(req, lim)) {
                      const auto* jd = form->restJsonData();
                      // The form's JSON part is decoded like a plain body. The file part is
                      // optional here; a missing image is reported later by _actFlashUpdate, after
                      // the NIC check.
                      auto text = jd ? jd->asString() : std::nullopt;
                      if (text) posted = decodeBody<JsonPcieFunc>(*text);
                      if (const auto* fd = form->restDataFile()) image = fd->data();
                    }
                  } catch (const MultipartError&) {
                    // Any multipart error leaves posted null and so becomes "Invalid input data."
                    posted.reset();
                  }
                  if (!posted) co_return core.restRspErrorStr(*at, "Invalid input data.");
                  auto mgr = discMgr(*rsrc, PcieDiscFlags{.allInfo = true});
                  if (auto refused = _shimNotFound(*mgr, posted->discMethod, *at))
                    co_return std::move(*refused);
                  auto r = co_await _actFlashUpdate(*mgr, rsrc, posted, std::move(image));
                  // When the result is null, is a function record from the native library, or
                  // holds no error status, the answer is the whole collection re-read with r's
                  // statuses merged in. Only an error-bearing result of another kind is answered
                  // as itself.
                  if (!r || asPelkRecord<JsonPcieFunc>(r) || !r->hasAnyErrorSts()) {
                    auto data = co_await mgr->getPcieData();
                    data->mergeSts(r);
                    co_return core.restRspOk(*at, *data);
                  }
                  co_return core.restRspOf<JsonPcieFuncCollection>(*at, r);
                });
          },
          RouteBody::upload);
    }
  }

  // The port, phy and connector templates are all transformed from the same function template, so
  // their routes sit under a function's path.
  auto port = func->transform(RestRsrcTypePcie::port);
  _addRestPciePortHandlers(*port);
  auto phy = func->transform(RestRsrcTypePcie::phy);
  _addRestPciePhyHandlers(*phy);
  auto conn = func->transform(RestRsrcTypePcie::conn);
  _addRestPcieConnHandlers(*conn);
}

void RestServerPcie::_addRestPciePortHandlers(const RestRsrcPcie& port) {
  // 6. One port.
  core.addRestGetHandler(port, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await provider().procRequest(
        req, [this](auto rsrc) -> asio::awaitable<HttpResponse> {
          auto mgr = discMgr(*rsrc, PcieDiscFlags{.portInfo = true});
          auto r = co_await mgr->getPciePort(rsrc);
          co_return core.restRspOf<JsonPciePort>(*rsrc, r);
        });
  });
  // GET routes are always registered; POST routes only when configuration is enabled.
  if (!pcieCfgEnabled) return;
  // 7. Port settings; adapter restarts the change needs run after the answer.
  core.addRestPostHandler(port, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await provider().procRequest(
        req, [this, &req](auto rsrc) -> asio::awaitable<HttpResponse> {
          auto posted = decodeBody<JsonPciePort>(req.body);
          if (!posted) co_return core.restRspErrorStr(*rsrc, "Invalid input data.");
          // Converting the unique_ptr to a shared_ptr lets the manager be handed to
          // pcieStartDeferred and outlive this coroutine.
          std::shared_ptr<PcieDiscMgr> mgr = discMgr(*rsrc, PcieDiscFlags{.portInfo = true});
          if (auto refused = _shimNotFound(*mgr, posted->discMethod, *rsrc))
            co_return std::move(*refused);
          auto r = co_await setPciePortInfo(*mgr, rsrc, posted);
          if (!r) r = co_await mgr->getPciePort(rsrc);
          // The response is built before the deferred restarts start, so it shows the state before
          // any restart.
          auto rsp = core.restRspOf<JsonPciePort>(*rsrc, r);
          // The manager is moved away here, so mgr must not be used after this line.
          if (!mgr->deferredRestarts.empty())
            pcieStartDeferred(std::move(mgr), co_await asio::this_coro::executor);
          co_return rsp;
        });
  });
}

void RestServerPcie::_addRestPciePhyHandlers(const RestRsrcPcie& phy) {
  // 8. One phy.
  core.addRestGetHandler(phy, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await provider().procRequest(
        req, [this](auto rsrc) -> asio::awaitable<HttpResponse> {
          auto mgr = discMgr(*rsrc, PcieDiscFlags{.phyInfo = true});
          // Phy discovery is called without co_await, unlike the port and function reads.
          auto r = mgr->getPciePhy(*rsrc);
          co_return core.restRspOf<JsonPciePhy>(*rsrc, r);
        });
  });
  if (!pcieCfgEnabled) return;
  // 9. Statistics reset; the native library answers for the function, no discovery.
  core.addRestPostHandler(*phy.copy(std::string("ResetStats")),
                          [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
                            co_return co_await provider().procRequest(
                                req, [this, &req](auto rsrc) -> asio::awaitable<HttpResponse> {
                                  auto at = rsrc->copy(std::string("ResetStats"));
                                  auto posted = decodeBody<JsonPciePhy>(req.body);
                                  if (!posted)
                                    co_return core.restRspErrorStr(*at, "Invalid input data.");
                                  // Resetting statistics uses no discovery manager and no NIC
                                  // check.
                                  co_return resetPhyStats(*at, *posted);
                                });
                          });
}

void RestServerPcie::_addRestPcieConnHandlers(const RestRsrcPcie& conn) {
  // 10. One connector.
  core.addRestGetHandler(conn, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await provider().procRequest(req,
                                              [this](auto rsrc) -> asio::awaitable<HttpResponse> {
                                                // Connector discovery uses the manager's default
                                                // flags.
                                                auto mgr = discMgr(*rsrc);
                                                auto r = mgr->getPcieConn(*rsrc);
                                                co_return core.restRspOf<JsonPcieConn>(*rsrc, r);
                                              });
  });
}

}  // namespace orv
