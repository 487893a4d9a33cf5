// Storage routes, in registration order (all GET; F = /api/v<apiVersion>/Systems/<sysId>/
// PcieFunctions/<pcieId>):
//
//  method  pattern                                                           handler     level
//  GET     F/StorageTargets                                                  getTargets  PCIe
//  GET     F/Ports/<portId>/StorageTargets                                   getTargets  PCIe
//  GET     F/Ports/<portId>/StorageTargets/<targId>                          getTarget   target
//  GET     F/Ports/<portId>/StorageTargets/<targId>/LogicalUnits/<luId>      getLu       unit
#include "storage/storage_routes.h"

#include <stdexcept>
#include <utility>

#include "native/native_thread.h"
#include "storage/storage_build.h"

namespace orv {

RestServerStorage::RestServerStorage(RestServer& c) : core(c) {}

RestServerStorage::~RestServerStorage() = default;

// Throws before writing, so the first parent stays in place.
asio::awaitable<void> RestServerStorage::initStorage(RestProviderPcie& parent) {
  if (parent_ != nullptr)
    throw std::logic_error("The storage layer's parent provider is already set");
  parent_ = &parent;
  co_return;
}

// Used by every path that needs the PCIe level, so any use before initStorage throws
// std::logic_error.
RestProviderPcie& RestServerStorage::parent() {
  if (parent_ == nullptr) throw std::logic_error("The storage layer is used before initStorage");
  return *parent_;
}

// ---- provider and validation ------------------------------------------------------------------

RestProviderStorTarg& RestServerStorage::provider() {
  // Built once on first use. The callbacks capture this, and this object owns the provider.
  // Builders passed in are only stored in storTargBuilders_.
  if (!provider_) {
    provider_ = std::make_unique<RestProviderStorTarg>(
        [this](const std::optional<std::string>& sn) { return _buildRsrc(sn); },
        [this](const HttpRequest& req) { return _validateRequest(req); },
        [this](RestProviderStorTarg::Builder b) { storTargBuilders_.add(std::move(b)); });
  }
  return *provider_;
}

// Builds the PCIe resource for the sub-node, then takes it as the target level.
std::shared_ptr<RestRsrcStorTarg> RestServerStorage::_buildRsrc(
    const std::optional<std::string>& subNode) {
  return RestRsrcStorTarg::fromParent(parent().buildRsrc(subNode));
}

// The function and port collection routes need no level of their own, so they use the PCIe
// validation directly.
RestValidation<RestRsrcPcie> RestServerStorage::_validatePcieRequest(const HttpRequest& req) {
  return parent().validateRequest(req);
}

// Wraps the PCIe validation into the target type; a PCIe-level error carries through.
RestValidation<RestRsrcStorTarg> RestServerStorage::_validateRequest(const HttpRequest& req) {
  return restValidateBelow<RestRsrcStorTarg>(parent().validateRequest(req), req);
}

// Builds on the provider's validation, which already runs the PCIe and target steps, so a unit
// request passes all three levels.
RestValidation<RestRsrcStorLu> RestServerStorage::_validateLuRequest(const HttpRequest& req) {
  return restValidateBelow<RestRsrcStorLu>(provider().validateRequest(req), req);
}

asio::awaitable<HttpResponse> RestServerStorage::_procLuRequest(HttpRequest& req,
                                                                RestBody<RestRsrcStorLu> body) {
  return restProcValidated<RestRsrcStorLu>(_validateLuRequest(req), std::move(body));
}

// ---- reads ----------------------------------------------------------------------------------

// Each read runs on the native thread with plain values taken from the resource here.
asio::awaitable<JsonDataPtr> RestServerStorage::getStorTargets(const RestRsrcPcie& rsrc) const {
  // Init-captures copy every value now, so the work run by nativeRun holds no reference to rsrc or
  // to this object's members. The port is -1 on the function-level route.
  auto op = nativeRun([id = rsrc.funcId(), path = rsrc.toString(), level = storQueryLevel,
                       port = storPortNum(rsrc), paths = pelkPaths] {
    return pelkStorDiscList(id, path, level, port, paths);
  });
  co_return co_await std::move(op);
}

asio::awaitable<JsonDataPtr> RestServerStorage::getStorTarget(const RestRsrcStorTarg& targ) const {
  // The function id comes from the PCIe level of the target's chain.
  const auto& pcie = RestRsrcPcie::of(targ);
  auto op = nativeRun([id = pcie.funcId(), port = storPortNum(targ), level = storQueryLevel,
                       path = targ.toString(), num = storTargetNum(targ), paths = pelkPaths] {
    return pelkStorTargGetInfo(id, port, level, path, num, paths);
  });
  co_return co_await std::move(op);
}

asio::awaitable<JsonDataPtr> RestServerStorage::getStorLu(const RestRsrcStorLu& lu) const {
  // The unit, port and target numbers are each parsed from their own level of the same chain, and
  // each is -1 when that id is not a decimal number.
  const auto& pcie = RestRsrcPcie::of(lu);
  auto op = nativeRun([id = pcie.funcId(), luNum = storLuNum(lu), path = lu.toString(),
                       port = storPortNum(lu), level = storQueryLevel, targ = storTargetNum(lu),
                       paths = pelkPaths] {
    return pelkStorLuGetInfo(id, luNum, path, port, level, targ, paths);
  });
  co_return co_await std::move(op);
}

// ---- handlers -------------------------------------------------------------------------------

asio::awaitable<HttpResponse> RestServerStorage::getTargets(RestCall<RestRsrcPcie> c) {
  // Shared by the function and port routes. The scope comes only from the resource's port number.
  auto read = getStorTargets(*c.rsrc());
  auto res = co_await std::move(read);
  co_return c.answer<JsonStorageTargCollection>(res);
}

asio::awaitable<HttpResponse> RestServerStorage::getTarget(RestCall<RestRsrcStorTarg> c) {
  auto read = getStorTarget(*c.rsrc());
  auto res = co_await std::move(read);
  co_return c.answer<JsonStorageTarg>(res);
}

asio::awaitable<HttpResponse> RestServerStorage::getLu(RestCall<RestRsrcStorLu> c) {
  auto read = getStorLu(*c.rsrc());
  auto res = co_await std::move(read);
  co_return c.answer<JsonStorageLu>(res);
}

// ---- registration ---------------------------------------------------------------------------

void RestServerStorage::addRestStorageHandlers() {
  // Reads before this run pass the default level, 0.
  storQueryLevel = kPelkStorQueryLevel;

  // Adapter records link to their storage targets.
  parent().addJsonBuilder(
      [](std::shared_ptr<JsonPcieFunc> func,
         std::shared_ptr<RestRsrcPcie> rsrc) -> asio::awaitable<std::optional<HttpResponse>> {
        // Answers nullopt, so this builder adds only the link and never replaces the PCIe answer.
        if (func && rsrc) storAddTargetsLink(*func, *rsrc);
        co_return std::nullopt;
      });

  // Templates: the function, a port, a target below a port, and a unit built through the provider
  // on the same "port" base.
  auto funcTmpl = parent().buildRsrc(std::nullopt);
  auto portTmpl = parent().buildRsrc("port");
  auto targTmpl = RestRsrcStorTarg::fromParent(parent().buildRsrc("port"));
  auto luTmpl = RestRsrcStorLu::fromParent(provider().buildRsrc("port"));

  // One route object pairs the PCIe validation with getTargets and serves both collection patterns
  // below.
  auto targets =
      restRoute(*this, &RestServerStorage::_validatePcieRequest, &RestServerStorage::getTargets);
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/StorageTargets", *funcTmpl->copy("StorageTargets"), targets);
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Ports/<portId>/StorageTargets", *portTmpl->copy("StorageTargets"),
                         targets);
  // The target route uses target validation, so PCIe checks run first.
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Ports/<portId>/StorageTargets/<targId>", *targTmpl,
                         restRoute(*this, &RestServerStorage::_validateRequest,
                                   &RestServerStorage::getTarget));
  // The unit route validates all three levels before getLu runs.
  core.addRestGetHandler(
      "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Ports/<portId>/StorageTargets/<targId>/LogicalUnits/<luId>", *luTmpl,
      restRoute(*this, &RestServerStorage::_validateLuRequest, &RestServerStorage::getLu));
}

}  // namespace orv
