#pragma once
// The storage family of the REST API: the storage targets that the maker's storage adapters see
// and the logical units of a target, below a PCIe function and its ports. The routes are listed
// at the top of storage_routes.cpp.
//
// One object per server, holding a reference to the REST core. It owns the storage-target
// provider and registers the storage routes; every request asks the native library and answers
// with the record it returns (nothing is cached).
//
// Start-up (the integrator's calls, in this order among the other families):
//   co_await storage.initStorage(pcie.provider());   // after the PCIe family
//   storage.addRestStorageHandlers();                // after the PCIe routes
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "native/pelk_ops.h"
#include "records/pcie_records.h"
#include "records/storage_records.h"
#include "rest/rest_handler.h"
#include "rest/rest_provider.h"
#include "rest/rest_server.h"
#include "rest/rsrc_path.h"

namespace orv {

using RestProviderPcie = RestProviderBasic<RestRsrcPcie, JsonPcieFunc>;
using RestProviderStorTarg = RestProviderBasic<RestRsrcStorTarg, JsonStorageTarg>;

class RestServerStorage {
 public:
  explicit RestServerStorage(RestServer& core);
  ~RestServerStorage();
  RestServerStorage(const RestServerStorage&) = delete;
  RestServerStorage& operator=(const RestServerStorage&) = delete;

  // Stores the PCIe provider as the parent; a second call throws std::logic_error.
  asio::awaitable<void> initStorage(RestProviderPcie& parent);
  // Sets the query level, adds the storage-target link to the PCIe function records and
  // registers the four GET routes: the targets of a function, of a port, one target, one unit.
  void addRestStorageHandlers();

  // The storage-target provider (providerStorTarg), created on first use. Needs the parent.
  RestProviderStorTarg& provider();
  RestProviderStorTarg& providerStorTarg() { return provider(); }

  // ---- validation of the three levels the routes name -------------------------------------
  // A function or port: the PCIe provider's validation.
  RestValidation<RestRsrcPcie> _validatePcieRequest(const HttpRequest& req);
  // A target: the PCIe level's validation, then the target level (no check of its own).
  RestValidation<RestRsrcStorTarg> _validateRequest(const HttpRequest& req);
  // A logical unit: the target's validation, then the unit level.
  RestValidation<RestRsrcStorLu> _validateLuRequest(const HttpRequest& req);
  asio::awaitable<HttpResponse> _procLuRequest(HttpRequest& req, RestBody<RestRsrcStorLu> body);
  std::shared_ptr<RestRsrcStorTarg> _buildRsrc(const std::optional<std::string>& subNode);

  // ---- reads (native library) ---------------------------------------------------------------
  // The targets of a function (all its ports) or of one port.
  asio::awaitable<JsonDataPtr> getStorTargets(const RestRsrcPcie& rsrc) const;
  asio::awaitable<JsonDataPtr> getStorTarget(const RestRsrcStorTarg& targ) const;
  asio::awaitable<JsonDataPtr> getStorLu(const RestRsrcStorLu& lu) const;

  // ---- handlers (routes of storage_routes.cpp, in order) ----------------------------------
  // The two collections: every target of a function, or the targets seen through one port.
  asio::awaitable<HttpResponse> getTargets(RestCall<RestRsrcPcie> c);
  asio::awaitable<HttpResponse> getTarget(RestCall<RestRsrcStorTarg> c);
  asio::awaitable<HttpResponse> getLu(RestCall<RestRsrcStorLu> c);

  // ---- state ------------------------------------------------------------------------------
  RestServer& core;
  // Passed to every storage operation; addRestStorageHandlers sets it to kPelkStorQueryLevel.
  int32_t storQueryLevel = 0;
  // Where the native library lies (tests point it at the stand-in).
  PelkPaths pelkPaths = pelkDefaultPaths();

 private:
  RestProviderPcie& parent();

  RestProviderPcie* parent_ = nullptr;
  std::unique_ptr<RestProviderStorTarg> provider_;
  // Builders of storage-target records; none is registered in this service, and the target
  // handler does not run them.
  RestJsonBuilderList<JsonStorageTarg, RestRsrcStorTarg> storTargBuilders_;
};

}  // namespace orv
