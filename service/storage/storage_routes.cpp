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

#include "storage/storage_build.h"

namespace orv {

RestServerStorage::RestServerStorage(RestServer& c) : core(c) {}

RestServerStorage::~RestServerStorage() = default;

asio::awaitable<void> RestServerStorage::initStorage(RestProviderPcie& parent) {
  if (parent_ != nullptr)
    throw std::logic_error("The storage layer's parent provider is already set");
  parent_ = &parent;
  co_return;
}

RestProviderPcie& RestServerStorage::parent() {
  if (parent_ == nullptr) throw std::logic_error("The storage layer is used before initStorage");
  return *parent_;
}

// ---- provider and validation ------------------------------------------------------------------

RestProviderStorTarg& RestServerStorage::provider() {
  if (!provider_) {
    provider_ = std::make_unique<RestProviderStorTarg>(
        [this](const std::optional<std::string>& sn) { return _buildRsrc(sn); },
        [this](const HttpRequest& req) { return _validateRequest(req); },
        [this](RestProviderStorTarg::Builder b) { storTargBuilders_.add(std::move(b)); });
  }
  return *provider_;
}

std::shared_ptr<RestRsrcStorTarg> RestServerStorage::_buildRsrc(
    const std::optional<std::string>& subNode) {
  return RestRsrcStorTarg::fromParent(parent().buildRsrc(subNode));
}

RestValidation<RestRsrcPcie> RestServerStorage::_validatePcieRequest(const HttpRequest& req) {
  return parent().validateRequest(req);
}

RestValidation<RestRsrcStorTarg> RestServerStorage::_validateRequest(const HttpRequest& req) {
  return restValidateBelow<RestRsrcStorTarg>(parent().validateRequest(req));
}

RestValidation<RestRsrcStorLu> RestServerStorage::_validateLuRequest(const HttpRequest& req) {
  return restValidateBelow<RestRsrcStorLu>(provider().validateRequest(req));
}

asio::awaitable<HttpResponse> RestServerStorage::_procLuRequest(HttpRequest& req,
                                                                RestBody<RestRsrcStorLu> body) {
  return restProcValidated<RestRsrcStorLu>(_validateLuRequest(req), std::move(body));
}

// ---- reads ----------------------------------------------------------------------------------

JsonDataPtr RestServerStorage::getStorTargets(const RestRsrcPcie& rsrc) const {
  return pelkStorDiscList(rsrc.funcId(), rsrc.toString(), storQueryLevel, storPortNum(rsrc),
                          pelkPaths);
}

JsonDataPtr RestServerStorage::getStorTarget(const RestRsrcStorTarg& targ) const {
  const auto& pcie = RestRsrcPcie::of(targ);
  return pelkStorTargGetInfo(pcie.funcId(), storPortNum(targ), storQueryLevel, targ.toString(),
                             storTargetNum(targ), pelkPaths);
}

JsonDataPtr RestServerStorage::getStorLu(const RestRsrcStorLu& lu) const {
  const auto& pcie = RestRsrcPcie::of(lu);
  return pelkStorLuGetInfo(pcie.funcId(), storLuNum(lu), lu.toString(), storPortNum(lu),
                           storQueryLevel, storTargetNum(lu), pelkPaths);
}

// ---- handlers -------------------------------------------------------------------------------

asio::awaitable<HttpResponse> RestServerStorage::getTargets(RestCall<RestRsrcPcie> c) {
  co_return c.answer<JsonStorageTargCollection>(getStorTargets(*c.rsrc()));
}

asio::awaitable<HttpResponse> RestServerStorage::getTarget(RestCall<RestRsrcStorTarg> c) {
  co_return c.answer<JsonStorageTarg>(getStorTarget(*c.rsrc()));
}

asio::awaitable<HttpResponse> RestServerStorage::getLu(RestCall<RestRsrcStorLu> c) {
  co_return c.answer<JsonStorageLu>(getStorLu(*c.rsrc()));
}

// ---- registration ---------------------------------------------------------------------------

void RestServerStorage::addRestStorageHandlers() {
  storQueryLevel = kPelkStorQueryLevel;

  // Adapter records link to their storage targets.
  parent().addJsonBuilder(
      [](std::shared_ptr<JsonPcieFunc> func,
         std::shared_ptr<RestRsrcPcie> rsrc) -> asio::awaitable<std::optional<HttpResponse>> {
        if (func && rsrc) storAddTargetsLink(*func, *rsrc);
        co_return std::nullopt;
      });

  auto funcTmpl = parent().buildRsrc(std::nullopt);
  auto portTmpl = parent().buildRsrc("port");
  auto targTmpl = RestRsrcStorTarg::fromParent(parent().buildRsrc("port"));
  auto luTmpl = RestRsrcStorLu::fromParent(provider().buildRsrc("port"));

  auto targets =
      restRoute(*this, &RestServerStorage::_validatePcieRequest, &RestServerStorage::getTargets);
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/StorageTargets", *funcTmpl->copy("StorageTargets"), targets);
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Ports/<portId>/StorageTargets", *portTmpl->copy("StorageTargets"),
                         targets);
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Ports/<portId>/StorageTargets/<targId>", *targTmpl,
                         restRoute(*this, &RestServerStorage::_validateRequest,
                                   &RestServerStorage::getTarget));
  core.addRestGetHandler(
      "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Ports/<portId>/StorageTargets/<targId>/LogicalUnits/<luId>", *luTmpl,
      restRoute(*this, &RestServerStorage::_validateLuRequest, &RestServerStorage::getLu));
}

}  // namespace orv
