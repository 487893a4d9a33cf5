/*
 * Gives the REST storage layer its storage targets and logical units, which sit below the PCIe
 * functions and their ports. initStorage must run first: it stores the PCIe provider, and parent()
 * throws until it has. provider() then builds the storage-target provider on first use, and its
 * build and validate callbacks pass through the PCIe provider. The logical-unit level is validated
 * through that provider in turn. addRestStorageHandlers sets the query level, adds a builder that
 * links adapter records to their targets and registers four GET routes. Each route validates its
 * level, then asks the native library for the record on every request.
 */
#include "storage/rest_server_storage.h"

#include <stdexcept>
#include <utility>

#include "storage/storage_build.h"

namespace orv {

RestServerStorage::RestServerStorage(RestServer& c) : core(c) {}

RestServerStorage::~RestServerStorage() = default;

// Throws before writing, so a second call leaves the first parent in place.
asio::awaitable<void> RestServerStorage::initStorage(RestProviderPcie& parent) {
  if (parent_ != nullptr) throw std::logic_error("The storage layer's parent provider is already set");
  parent_ = &parent;
  co_return;
}

// Every path that needs the PCIe level goes through here, so any use before initStorage fails with
// std::logic_error rather than a null dereference.
RestProviderPcie& RestServerStorage::parent() {
  if (parent_ == nullptr) throw std::logic_error("The storage layer is used before initStorage");
  return *parent_;
}

// ---- provider -------------------------------------------------------------------------------

RestProviderStorTarg& RestServerStorage::provider() {
  // Created once and kept for the object's lifetime. The three callbacks capture this, which the
  // owning unique_ptr keeps alive as long as the provider. Builders handed to the provider go into
  // storTargBuilders_.
  if (!provider_) {
    provider_ = std::make_unique<RestProviderStorTarg>(
        [this](const std::optional<std::string>& sn) { return _buildRsrc(sn); },
        [this](const HttpRequest& req) { return _validateRequest(req); },
        [this](RestProviderStorTarg::Builder b) { storTargBuilders_.add(std::move(b)); });
  }
  return *provider_;
}

// Builds the PCIe resource for the sub-node, then takes it as the target level of the chain.
std::shared_ptr<RestRsrcStorTarg> RestServerStorage::_buildRsrc(const std::optional<std::string>& subNode) {
  return RestRsrcStorTarg::fromParent(parent().buildRsrc(subNode));
}

// Runs the full PCIe validation and lifts its resource to the target level. A PCIe-level error is
// passed through unchanged as the answer.
RestProviderStorTarg::Validation RestServerStorage::_validateRequest(const HttpRequest& req) {
  auto pv = parent().validateRequest(req);
  RestProviderStorTarg::Validation v;
  v.rsrc = RestRsrcStorTarg::fromParent(std::move(pv.rsrc));
  v.error = std::move(pv.error);
  return v;
}

// Chains two levels: the provider's validation, which already covers the PCIe level, then the unit
// level.
RestServerStorage::LuValidation RestServerStorage::_validateLuRequest(const HttpRequest& req) {
  auto tv = provider().validateRequest(req);
  LuValidation v;
  v.rsrc = RestRsrcStorLu::fromParent(std::move(tv.rsrc));
  v.error = std::move(tv.error);
  return v;
}

// On a validation error the body never runs and the error response is returned.
asio::awaitable<HttpResponse> RestServerStorage::_procLuRequest(
    HttpRequest& req, std::function<asio::awaitable<HttpResponse>(std::shared_ptr<RestRsrcStorLu>)> body) {
  auto v = _validateLuRequest(req);
  if (v.error) co_return std::move(*v.error);
  // The sub-node is cleared before the body sees the resource.
  v.rsrc->subNode.reset();
  co_return co_await body(std::move(v.rsrc));
}

// ---- reads ----------------------------------------------------------------------------------

JsonDataPtr RestServerStorage::getStorTargets(const RestRsrcPcie& rsrc) const {
  // storPortNum gives -1 for the function-level route and the element number for a port route, so
  // this one call serves both collection routes.
  return pelkStorDiscList(rsrc.funcId(), rsrc.toString(), storQueryLevel, storPortNum(rsrc), pelkPaths);
}

JsonDataPtr RestServerStorage::getStorTarget(const RestRsrcStorTarg& targ) const {
  // The function id comes from the PCIe level of the target's chain.
  const auto& pcie = RestRsrcPcie::of(targ);
  return pelkStorTargGetInfo(pcie.funcId(), storPortNum(targ), storQueryLevel, targ.toString(),
                             storTargetNum(targ), pelkPaths);
}

JsonDataPtr RestServerStorage::getStorLu(const RestRsrcStorLu& lu) const {
  const auto& pcie = RestRsrcPcie::of(lu);
  return pelkStorLuGetInfo(pcie.funcId(), storLuNum(lu), lu.toString(), storPortNum(lu), storQueryLevel,
                           storTargetNum(lu), pelkPaths);
}

// ---- routes ---------------------------------------------------------------------------------

void RestServerStorage::addRestStorageHandlers() {
  // Reads made before this run pass the default level, 0.
  storQueryLevel = kPelkStorQueryLevel;

  // Adapter records link to their storage targets.
  parent().addJsonBuilder([](std::shared_ptr<JsonPcieFunc> func,
                             std::shared_ptr<RestRsrcPcie> rsrc) -> asio::awaitable<std::optional<HttpResponse>> {
    // Answers nullopt, so this builder only adds the link and never supplies a response.
    if (func && rsrc) storAddTargetsLink(*func, *rsrc);
    co_return std::nullopt;
  });

  // Route templates: the function itself, a port, a target below a port, and a unit built through
  // the provider on the same "port" base.
  auto funcTmpl = parent().buildRsrc(std::nullopt);
  auto portTmpl = parent().buildRsrc("port");
  auto targTmpl = RestRsrcStorTarg::fromParent(parent().buildRsrc("port"));
  auto luTmpl = RestRsrcStorLu::fromParent(provider().buildRsrc("port"));

  // The two collections: every target of a function, and the targets seen through one port.
  auto collection = [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    // Shared by the function and port collection routes; only PCIe validation applies.
    co_return co_await parent().procRequest(
        req, [this](std::shared_ptr<RestRsrcPcie> rsrc) -> asio::awaitable<HttpResponse> {
          co_return core.restRspOf<JsonStorageTargCollection>(*rsrc, getStorTargets(*rsrc));
        });
  };
  core.addRestGetHandler(*funcTmpl->copy("StorageTargets"), collection);
  core.addRestGetHandler(*portTmpl->copy("StorageTargets"), collection);

  // Validated through the provider, so a target request passes the PCIe checks first.
  core.addRestGetHandler(*targTmpl, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await provider().procRequest(
        req, [this](std::shared_ptr<RestRsrcStorTarg> targ) -> asio::awaitable<HttpResponse> {
          co_return core.restRspOf<JsonStorageTarg>(*targ, getStorTarget(*targ));
        });
  });

  // Goes through _procLuRequest, which validates PCIe, then target, then unit.
  core.addRestGetHandler(*luTmpl, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await _procLuRequest(
        req, [this](std::shared_ptr<RestRsrcStorLu> lu) -> asio::awaitable<HttpResponse> {
          co_return core.restRspOf<JsonStorageLu>(*lu, getStorLu(*lu));
        });
  });
}

}  // namespace orv
