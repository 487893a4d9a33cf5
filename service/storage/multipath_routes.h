#pragma once
// The multipath family of the REST API: multipath directors below the system and the path sets
// of each director. The routes are listed at the top of multipath_routes.cpp.
//
// One object per server, holding a reference to the REST core. It owns the director provider,
// adds the director collection to the system record, and registers the director and path-set
// routes. Every operation goes to the native library; the family adds the resource paths, the
// full director records of the collection, and a diagnostic issue for path sets that are not
// online.
//
// Start-up (the integrator's calls, in this order among the other families):
//   co_await mp.initMp(sys.provider());   // after the storage family
//   mp.addRestMpDataHandlers();           // after the storage routes
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "native/pelk_ops.h"
#include "records/storage_records.h"
#include "records/system_records.h"
#include "rest/rest_handler.h"
#include "rest/rest_provider.h"
#include "rest/rest_server.h"
#include "rest/rsrc_path.h"

namespace orv {

using RestProviderSystem = RestProviderBasic<RestRsrcSystem, JsonCmptrSystem>;
using RestProviderMpd = RestProviderBasic<RestRsrcMpd, JsonMpDirector>;

class RestServerMp {
 public:
  explicit RestServerMp(RestServer& core);
  ~RestServerMp();
  RestServerMp(const RestServerMp&) = delete;
  RestServerMp& operator=(const RestServerMp&) = delete;

  // Stores the system provider as the parent; a second call throws std::logic_error.
  asio::awaitable<void> initMp(RestProviderSystem& parent);
  // Adds the system builder and registers the director and path-set routes.
  void addRestMpDataHandlers();

  // The director provider (providerMpd), created on first use. Needs the parent.
  RestProviderMpd& provider();
  RestProviderMpd& providerMpd() { return provider(); }

  // ---- validation of the three levels the routes name -------------------------------------
  // The system: the system provider's validation.
  RestValidation<RestRsrcSystem> _validateSysRequest(const HttpRequest& req);
  // A director: the system's validation, then the director level (no check of its own).
  RestValidation<RestRsrcMpd> _validateRequest(const HttpRequest& req);
  // A path set: the director's validation, then the path-set level.
  RestValidation<RestRsrcPathSet> _validatePsRequest(const HttpRequest& req);
  asio::awaitable<HttpResponse> _procPsRequest(HttpRequest& req, RestBody<RestRsrcPathSet> body);
  std::shared_ptr<RestRsrcMpd> _buildRsrc(const std::optional<std::string>& subNode);
  void addPathSetBuilder(RestJsonBuilder<JsonMpPathSet, RestRsrcPathSet> b) {
    psBuilders_.add(std::move(b));
  }

  // ---- operations -------------------------------------------------------------------------
  // The system builder: adds the director collection (and the status entries of its read) to
  // the system record, unless the request's query leaves "mpd" out.
  void addMpDirectorsTo(JsonCmptrSystem& system, const RestRsrcSystem& sysRsrc) const;
  // The director collection with its links and the full director records.
  asio::awaitable<JsonDataPtr> getMpdMembers(std::shared_ptr<RestRsrcSystem> system);
  asio::awaitable<JsonDataPtr> getMpDirector(std::shared_ptr<RestRsrcMpd> mpd);
  asio::awaitable<JsonDataPtr> getMpPathSetList(std::shared_ptr<RestRsrcMpd> mpd);
  asio::awaitable<JsonDataPtr> getMpPathSet(std::shared_ptr<RestRsrcPathSet> ps);
  asio::awaitable<JsonDataPtr> setMpPathSet(std::shared_ptr<RestRsrcPathSet> ps,
                                            std::shared_ptr<JsonMpPathSet> record);
  JsonDataPtr _actMpdRescan(const RestRsrcMpd& mpd, const JsonMpDirector& record) const;
  JsonDataPtr _actMpCfgFileSave(const RestRsrcMpd& mpd, const JsonMpDirector& record) const;
  JsonDataPtr _actMpPsResetStats(const RestRsrcPathSet& ps, const JsonMpPathSet& record) const;
  JsonDataPtr _actMpPsConfiguration(const RestRsrcPathSet& ps, const JsonMpPathSet& record) const;
  // The status issue of a path set that is not online, then the path-set builders.
  asio::awaitable<void> _getMpPsAddlData(std::shared_ptr<RestRsrcPathSet> ps,
                                         std::shared_ptr<JsonMpPathSet> record);

  // ---- handlers (routes of multipath_routes.cpp, in order) --------------------------------
  asio::awaitable<HttpResponse> getDirectors(RestCall<RestRsrcSystem> c);
  asio::awaitable<HttpResponse> getDirector(RestCall<RestRsrcMpd> c);
  asio::awaitable<HttpResponse> postRescan(RestCall<RestRsrcMpd> c);
  asio::awaitable<HttpResponse> postCfgFileSave(RestCall<RestRsrcMpd> c);
  asio::awaitable<HttpResponse> getPathSets(RestCall<RestRsrcMpd> c);
  asio::awaitable<HttpResponse> getPathSet(RestCall<RestRsrcPathSet> c);
  asio::awaitable<HttpResponse> postPathSet(RestCall<RestRsrcPathSet> c);
  asio::awaitable<HttpResponse> postPsResetStats(RestCall<RestRsrcPathSet> c);
  asio::awaitable<HttpResponse> postPsConfiguration(RestCall<RestRsrcPathSet> c);

  // ---- state ------------------------------------------------------------------------------
  RestServer& core;
  // Where the native library and tool lie (tests point them at the stand-in).
  PelkPaths pelkPaths = pelkDefaultPaths();

 private:
  RestProviderSystem& parent();

  RestProviderSystem* parent_ = nullptr;
  std::unique_ptr<RestProviderMpd> provider_;
  RestJsonBuilderList<JsonMpDirector, RestRsrcMpd> mpdBuilders_;
  RestJsonBuilderList<JsonMpPathSet, RestRsrcPathSet> psBuilders_;
};

}  // namespace orv
