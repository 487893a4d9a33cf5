/*
 * Serves the multipath directors of a system and their path sets over REST, calling the native
 * library directly on the coroutine that handles each request. initMp must run first and sets the
 * parent system provider once; the director provider is then created on first use and shares this
 * object's builder lists. Each route handler validates through the system provider, the director
 * provider or _procPsRequest, decodes the posted body when there is one, calls one operation and
 * turns the result into a response with core.restRspOf. Director and path-set records get builders
 * run over them, and path sets also get a status issue before their builders.
 */
#include "storage/rest_server_mp.h"

#include <stdexcept>
#include <utility>

#include "storage/storage_build.h"
#include "system/rest_server_cmptr_sys.h"

namespace orv {

// Only the core is bound. Every use of parent() throws std::logic_error until initMp has run.
RestServerMp::RestServerMp(RestServer& c) : core(c) {}

RestServerMp::~RestServerMp() = default;

asio::awaitable<void> RestServerMp::initMp(RestProviderSystem& parent) {
  // A second call throws rather than switching the layer to another system provider after
  // resources were built through the first.
  if (parent_ != nullptr) throw std::logic_error("The multipath layer's parent provider is already set");
  parent_ = &parent;
  co_return;
}

RestProviderSystem& RestServerMp::parent() {
  if (parent_ == nullptr) throw std::logic_error("The multipath layer is used before initMp");
  return *parent_;
}

// ---- provider -------------------------------------------------------------------------------

RestProviderMpd& RestServerMp::provider() {
  // The provider is created on first call. Its callbacks capture this, and director builders added
  // to it are kept in mpdBuilders_.
  if (!provider_) {
    provider_ = std::make_unique<RestProviderMpd>(
        [this](const std::optional<std::string>& sn) { return _buildRsrc(sn); },
        [this](const HttpRequest& req) { return _validateRequest(req); },
        [this](RestProviderMpd::Builder b) { mpdBuilders_.add(std::move(b)); });
  }
  return *provider_;
}

std::shared_ptr<RestRsrcMpd> RestServerMp::_buildRsrc(const std::optional<std::string>& subNode) {
  return RestRsrcMpd::fromParent(parent().buildRsrc(subNode));
}

// The director-level validation is built field by field. The resource is wrapped one level below
// the system resource, and the system's error is carried over unchanged.
RestProviderMpd::Validation RestServerMp::_validateRequest(const HttpRequest& req) {
  auto sv = parent().validateRequest(req);
  RestProviderMpd::Validation v;
  v.rsrc = RestRsrcMpd::fromParent(std::move(sv.rsrc));
  v.error = std::move(sv.error);
  return v;
}

// The same lift one level further, through provider(), so director validation, and with it system
// validation, runs first.
RestServerMp::PsValidation RestServerMp::_validatePsRequest(const HttpRequest& req) {
  auto mv = provider().validateRequest(req);
  PsValidation v;
  v.rsrc = RestRsrcPathSet::fromParent(std::move(mv.rsrc));
  v.error = std::move(mv.error);
  return v;
}

asio::awaitable<HttpResponse> RestServerMp::_procPsRequest(
    HttpRequest& req, std::function<asio::awaitable<HttpResponse>(std::shared_ptr<RestRsrcPathSet>)> body) {
  auto v = _validatePsRequest(req);
  // On a validation error the stored response is returned and body never runs.
  if (v.error) co_return std::move(*v.error);
  // subNode is cleared so body receives the path-set resource without a trailing node from the
  // route it came in on.
  v.rsrc->subNode.reset();
  co_return co_await body(std::move(v.rsrc));
}

// ---- operations -----------------------------------------------------------------------------

void RestServerMp::addMpDirectorsTo(JsonCmptrSystem& system, const RestRsrcSystem& sysRsrc) const {
  // A query that leaves out the director collection skips the library call entirely.
  if (sysRsrc.queryPresent() && !sysRsrc.queryCollection(kSysCollectionMpd)) return;
  // The list is read synchronously. Status entries are merged whether or not it is a collection.
  JsonDataPtr res = pelkMpdDiscList(sysRsrc.toString(), pelkPaths);
  system.mergeSts(res);
  if (auto coll = std::dynamic_pointer_cast<JsonMpDirectorCollection>(res)) system.mpDirectors = std::move(coll);
}

asio::awaitable<JsonDataPtr> RestServerMp::getMpdMembers(std::shared_ptr<RestRsrcSystem> system) {
  JsonDataPtr res = pelkMpdDiscList(system->toString(), pelkPaths);
  auto coll = std::dynamic_pointer_cast<JsonMpDirectorCollection>(res);
  // Non-collection results, such as error records, are returned without expansion.
  if (!coll) co_return res;
  // Each member is turned into a full director record through getMpDirector, so the director
  // builders run for every member.
  co_await mpdExpandMembers(*coll, *system, [this](std::shared_ptr<RestRsrcMpd> mpd) { return getMpDirector(std::move(mpd)); });
  co_return coll;
}

asio::awaitable<JsonDataPtr> RestServerMp::getMpDirector(std::shared_ptr<RestRsrcMpd> mpd) {
  JsonDataPtr res = pelkMpdGetInfo(mpd->toString(), mpRsrcId(*mpd), pelkPaths);
  // Builders run only when the library returned a director record, with stopOnResponse false so
  // that each one runs.
  if (auto dir = std::dynamic_pointer_cast<JsonMpDirector>(res)) {
    co_await mpdBuilders_.run(dir, mpd, /*stopOnResponse=*/false);
  }
  co_return res;
}

asio::awaitable<JsonDataPtr> RestServerMp::getMpPathSetList(std::shared_ptr<RestRsrcMpd> mpd) {
  JsonDataPtr res = pelkMpPsDiscList(mpd->toString(), mpRsrcId(*mpd), pelkPaths);
  auto coll = std::dynamic_pointer_cast<JsonMpPathSetCollection>(res);
  // Errors and collections with null members come back unchanged.
  if (!coll || !coll->members) co_return res;
  // Members are processed in turn. Each gets a path-set resource from its url, then a status issue
  // and the path-set builders.
  for (const auto& member : *coll->members) {
    auto psRsrc = RestRsrcPathSet::fromParent(provider().buildRsrc(member->url));
    co_await _getMpPsAddlData(std::move(psRsrc), member);
  }
  co_return coll;
}

asio::awaitable<JsonDataPtr> RestServerMp::getMpPathSet(std::shared_ptr<RestRsrcPathSet> ps) {
  // The director id comes from the path set's director ancestor, and the path-set id from ps.
  JsonDataPtr res = pelkMpPsGetInfo(ps->toString(), mpRsrcId(RestRsrcMpd::of(*ps)), mpRsrcId(*ps), pelkPaths);
  if (auto rec = std::dynamic_pointer_cast<JsonMpPathSet>(res)) co_await _getMpPsAddlData(ps, rec);
  co_return res;
}

asio::awaitable<void> RestServerMp::_getMpPsAddlData(std::shared_ptr<RestRsrcPathSet> ps,
                                                     std::shared_ptr<JsonMpPathSet> record) {
  // The status issue is added first, so the builders see it.
  mpPsAddStatusIssue(*record);
  co_await psBuilders_.run(std::move(record), std::move(ps), /*stopOnResponse=*/false);
}

asio::awaitable<JsonDataPtr> RestServerMp::setMpPathSet(std::shared_ptr<RestRsrcPathSet> ps,
                                                        std::shared_ptr<JsonMpPathSet> record) {
  // This is the one library call here that is awaited.
  co_return co_await pelkMpPsSetInfo(ps->toString(), mpRsrcId(RestRsrcMpd::of(*ps)), mpRsrcId(*ps),
                                     std::move(record), pelkPaths);
}

JsonDataPtr RestServerMp::_actMpdRescan(const RestRsrcMpd& mpd, const JsonMpDirector& record) const {
  // A posted rescan action that is not an acceptable start command yields an error record, which
  // is returned in place of calling the library.
  if (auto err = mpCheckAction(record.rescan, JsonActionCmd::start, "Rescan is not supported.",
                               "Unsupported rescan command."))
    return err;
  return pelkMpdRescan(mpd.toString(), mpRsrcId(mpd), pelkPaths);
}

JsonDataPtr RestServerMp::_actMpCfgFileSave(const RestRsrcMpd& mpd, const JsonMpDirector& record) const {
  // The same gate, accepting only save from the configuration field.
  if (auto err = mpCheckAction(record.configuration, JsonActionCmd::save, "Saving configuration is not supported.",
                               "Unsupported configuration command."))
    return err;
  return pelkMpCfgFileSave(mpd.toString(), mpRsrcId(mpd), pelkPaths);
}

JsonDataPtr RestServerMp::_actMpPsResetStats(const RestRsrcPathSet& ps, const JsonMpPathSet& record) const {
  // The same gate, accepting only reset from the resetStats field.
  if (auto err = mpCheckAction(record.resetStats, JsonActionCmd::reset, "Resetting statistics is not supported.",
                               "Unsupported statistics reset command."))
    return err;
  return pelkMpPsResetStats(ps.toString(), mpRsrcId(RestRsrcMpd::of(ps)), mpRsrcId(ps), pelkPaths);
}

JsonDataPtr RestServerMp::_actMpPsConfiguration(const RestRsrcPathSet& ps, const JsonMpPathSet& record) const {
  // The check validates the record and picks the command. Save commits; any other command it lets
  // through deletes.
  MpPsCfgCheck check = mpCheckPsConfiguration(record);
  if (check.error) return check.error;
  // The three strings are built once, before the branch, so both branches use them.
  const std::string path = ps.toString(), mpdId = mpRsrcId(RestRsrcMpd::of(ps)), psId = mpRsrcId(ps);
  if (check.command == JsonActionCmd::save) return pelkMpPsCommitCfg(path, mpdId, psId, pelkPaths);
  return pelkMpPsDeleteCfg(path, mpdId, psId, pelkPaths);
}

// ---- routes ---------------------------------------------------------------------------------

void RestServerMp::addRestMpDataHandlers() {
  // This system builder fills in the director collection on each system record. std::nullopt means
  // it never answers on its own.
  parent().addJsonBuilder([this](std::shared_ptr<JsonCmptrSystem> system,
                                 std::shared_ptr<RestRsrcSystem> rsrc) -> asio::awaitable<std::optional<HttpResponse>> {
    if (system && rsrc) addMpDirectorsTo(*system, *rsrc);
    co_return std::nullopt;
  });

  auto mpdTmpl = provider().buildRsrc(std::nullopt);

  // The collection route is validated by the system provider, and the response is built against
  // the system resource.
  core.addRestGetHandler(*parent().buildRsrc(std::nullopt)->copy("MpDirectors"), [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await parent().procRequest(
        req, [this](std::shared_ptr<RestRsrcSystem> system) -> asio::awaitable<HttpResponse> {
          auto res = co_await getMpdMembers(system);
          co_return core.restRspOf<JsonMpDirectorCollection>(*system, res);
        });
  });

  // The director route uses the director provider's validation and answers with the director
  // record or its error.
  core.addRestGetHandler(*mpdTmpl, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await provider().procRequest(
        req, [this](std::shared_ptr<RestRsrcMpd> mpd) -> asio::awaitable<HttpResponse> {
          auto res = co_await getMpDirector(mpd);
          co_return core.restRspOf<JsonMpDirector>(*mpd, res);
        });
  });

  // The two director actions: the posted director record names the command.
  using MpdAction = JsonDataPtr (RestServerMp::*)(const RestRsrcMpd&, const JsonMpDirector&) const;
  // Builds one POST handler per action member function. The inner lambda holds req by reference,
  // which holds because the inner coroutine is awaited inside the outer handler while req is still
  // alive.
  auto mpdAction = [this](MpdAction act) {
    return [this, act](HttpRequest& req) -> asio::awaitable<HttpResponse> {
      co_return co_await provider().procRequest(
          req, [this, act, &req](std::shared_ptr<RestRsrcMpd> mpd) -> asio::awaitable<HttpResponse> {
            auto record = mpDecodeBody<JsonMpDirector>(req.body);
            // An undecodable body answers with an error string before the action is called.
            if (!record) co_return core.restRspErrorStr(*mpd, "Invalid input data.");
            // The action runs synchronously, and its record or error record goes straight into the
            // response.
            co_return core.restRspOf<JsonMpDirector>(*mpd, (this->*act)(*mpd, *record));
          });
    };
  };
  core.addRestPostHandler(*mpdTmpl->copy("Rescan"), mpdAction(&RestServerMp::_actMpdRescan));
  core.addRestPostHandler(*mpdTmpl->copy("Configuration"), mpdAction(&RestServerMp::_actMpCfgFileSave));

  // The path-set list is answered against the director resource.
  core.addRestGetHandler(*mpdTmpl->copy("PathSets"), [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await provider().procRequest(
        req, [this](std::shared_ptr<RestRsrcMpd> mpd) -> asio::awaitable<HttpResponse> {
          auto res = co_await getMpPathSetList(mpd);
          co_return core.restRspOf<JsonMpPathSetCollection>(*mpd, res);
        });
  });

  // Passing true registers the read route, the write route and both path-set actions.
  _addRestMpPathSetHandlers(*mpdTmpl, /*withPost=*/true);
}

// The GET route is always registered; the POST and the two actions are registered only when
// withPost is set.
void RestServerMp::_addRestMpPathSetHandlers(const RestRsrcMpd& mpdTmpl, bool withPost) {
  // The template wraps a plain copy of the director template, so it has no extra node.
  auto psTmpl = RestRsrcPathSet::fromParent(mpdTmpl.copy());

  core.addRestGetHandler(*psTmpl, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await _procPsRequest(
        req, [this](std::shared_ptr<RestRsrcPathSet> ps) -> asio::awaitable<HttpResponse> {
          auto res = co_await getMpPathSet(ps);
          co_return core.restRspOf<JsonMpPathSet>(*ps, res);
        });
  });
  if (!withPost) return;

  // The write route decodes the posted record, and an undecodable body answers with an error
  // string before the library is called.
  core.addRestPostHandler(*psTmpl, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    co_return co_await _procPsRequest(
        req, [this, &req](std::shared_ptr<RestRsrcPathSet> ps) -> asio::awaitable<HttpResponse> {
          auto record = mpDecodeBody<JsonMpPathSet>(req.body);
          if (!record) co_return core.restRspErrorStr(*ps, "Invalid input data.");
          auto res = co_await setMpPathSet(ps, std::move(record));
          co_return core.restRspOf<JsonMpPathSet>(*ps, res);
        });
  });

  // The two path-set actions; the configuration answers 200 for a path set that is gone.
  using PsAction = JsonDataPtr (RestServerMp::*)(const RestRsrcPathSet&, const JsonMpPathSet&) const;
  // The notFoundOk flag chosen at registration is carried into restRspOf for every response of
  // that route.
  auto psAction = [this](PsAction act, bool notFoundOk) {
    return [this, act, notFoundOk](HttpRequest& req) -> asio::awaitable<HttpResponse> {
      co_return co_await _procPsRequest(
          req, [this, act, notFoundOk, &req](std::shared_ptr<RestRsrcPathSet> ps) -> asio::awaitable<HttpResponse> {
            auto record = mpDecodeBody<JsonMpPathSet>(req.body);
            if (!record) co_return core.restRspErrorStr(*ps, "Invalid input data.");
            co_return core.restRspOf<JsonMpPathSet>(*ps, (this->*act)(*ps, *record), notFoundOk);
          });
    };
  };
  core.addRestPostHandler(*psTmpl->copy("ResetStats"), psAction(&RestServerMp::_actMpPsResetStats, false));
  // Only the configuration action sets notFoundOk, so deleting a path set that is then gone
  // answers 200.
  core.addRestPostHandler(*psTmpl->copy("Configuration"), psAction(&RestServerMp::_actMpPsConfiguration, true));
}

}  // namespace orv
