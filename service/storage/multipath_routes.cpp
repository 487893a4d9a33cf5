// Multipath routes, in registration order (S = /api/v<apiVersion>/Systems/<sysId>):
//
// method pattern                                                  handler              level
// GET    S/MpDirectors                                            getDirectors         system
// GET    S/MpDirectors/<mpdId>                                    getDirector          director
// POST   S/MpDirectors/<mpdId>/Rescan                             postRescan           director
// POST   S/MpDirectors/<mpdId>/Configuration                      postCfgFileSave      director
// GET    S/MpDirectors/<mpdId>/PathSets                           getPathSets          director
// GET    S/MpDirectors/<mpdId>/PathSets/<pathSetId>               getPathSet           path set
// POST   S/MpDirectors/<mpdId>/PathSets/<pathSetId>               postPathSet          path set
// POST   S/MpDirectors/<mpdId>/PathSets/<pathSetId>/ResetStats    postPsResetStats     path set
// POST   S/MpDirectors/<mpdId>/PathSets/<pathSetId>/Configuration postPsConfiguration  path set
#include "storage/multipath_routes.h"

#include "native/native_thread.h"

#include <stdexcept>
#include <utility>

#include "storage/storage_build.h"
#include "system/system_routes.h"

namespace orv {

// Binds only the core reference. parent_ stays null until initMp, so provider(), route
// registration and every operation that reaches parent() throw std::logic_error if they are called
// earlier.
RestServerMp::RestServerMp(RestServer& c) : core(c) {}

RestServerMp::~RestServerMp() = default;

// This coroutine finishes without suspending and only records the pointer. parent_ is a raw
// pointer that is never cleared here, so the system provider must outlive this object.
asio::awaitable<void> RestServerMp::initMp(RestProviderSystem& parent) {
  // A second call throws instead of replacing the pointer. Resources, validations and builders set
  // up earlier therefore keep resolving through one system provider.
  if (parent_ != nullptr)
    throw std::logic_error("The multipath layer's parent provider is already set");
  parent_ = &parent;
  co_return;
}

RestProviderSystem& RestServerMp::parent() {
  // Every path from routes and operations to the system layer goes through this accessor. Using
  // the layer before initMp therefore fails with std::logic_error instead of dereferencing null.
  if (parent_ == nullptr) throw std::logic_error("The multipath layer is used before initMp");
  return *parent_;
}

// ---- provider -------------------------------------------------------------------------------

RestProviderMpd& RestServerMp::provider() {
  // The provider is built on first call. Its three callbacks capture this, so it must not outlive
  // this object. Director builders that other code registers with the provider land in
  // mpdBuilders_, which getMpDirector runs.
  if (!provider_) {
    provider_ = std::make_unique<RestProviderMpd>(
        [this](const std::optional<std::string>& sn) { return _buildRsrc(sn); },
        [this](const HttpRequest& req) { return _validateRequest(req); },
        [this](RestProviderMpd::Builder b) { mpdBuilders_.add(std::move(b)); });
  }
  return *provider_;
}

// A director resource is the system resource for subNode, wrapped one level down. With
// std::nullopt this yields the template that the director routes are registered with.
std::shared_ptr<RestRsrcMpd> RestServerMp::_buildRsrc(const std::optional<std::string>& subNode) {
  return RestRsrcMpd::fromParent(parent().buildRsrc(subNode));
}

// Only the collection route uses this, because its resource is the system itself and no director
// id is in the path.
RestValidation<RestRsrcSystem> RestServerMp::_validateSysRequest(const HttpRequest& req) {
  return parent().validateRequest(req);
}

RestValidation<RestRsrcMpd> RestServerMp::_validateRequest(const HttpRequest& req) {
  // restValidateBelow lifts the system validation to the director level; nothing is checked beyond
  // the system's own validation.
  return restValidateBelow<RestRsrcMpd>(parent().validateRequest(req), req);
}

RestValidation<RestRsrcPathSet> RestServerMp::_validatePsRequest(const HttpRequest& req) {
  // This goes through provider() rather than calling _validateRequest directly, so the provider is
  // created if needed. Validation runs system, then director, then path set.
  return restValidateBelow<RestRsrcPathSet>(provider().validateRequest(req), req);
}

asio::awaitable<HttpResponse> RestServerMp::_procPsRequest(HttpRequest& req,
                                                           RestBody<RestRsrcPathSet> body) {
  // A validation error reaches restProcValidated together with body, which decides whether body
  // runs. The routes registered here go through restRoute instead.
  return restProcValidated<RestRsrcPathSet>(_validatePsRequest(req), std::move(body));
}

// ---- operations -----------------------------------------------------------------------------

asio::awaitable<void> RestServerMp::addMpDirectorsTo(JsonCmptrSystem& system,
                                                     const RestRsrcSystem& sysRsrc) const {
  // A request whose query leaves out the director collection gets no native call and an untouched
  // system record. With no query at all, the collection is always read.
  if (sysRsrc.queryPresent() && !sysRsrc.queryCollection(kSysCollectionMpd)) co_return;
  // A library that cannot be used leaves its status entry in the system record.
  auto op = nativeRun(restNativeJob([path = sysRsrc.toString(), paths = pelkPaths] {
    return pelkMpdDiscList(path, paths);
  }));
  JsonDataPtr res = co_await std::move(op);
  // Status entries are merged whatever res holds, so a failed read still shows in the system
  // record. Only a real collection replaces mpDirectors.
  system.mergeSts(res);
  if (auto coll = std::dynamic_pointer_cast<JsonMpDirectorCollection>(res))
    system.mpDirectors = std::move(coll);
}

// The collection is read, then each member is expanded into a full director record through
// getMpDirector, so the director builders also run once per member.
asio::awaitable<JsonDataPtr> RestServerMp::getMpdMembers(std::shared_ptr<RestRsrcSystem> system) {
  auto op = nativeRun([path = system->toString(), paths = pelkPaths] {
    return pelkMpdDiscList(path, paths);
  });
  JsonDataPtr res = co_await std::move(op);
  auto coll = std::dynamic_pointer_cast<JsonMpDirectorCollection>(res);
  // A result that is not a collection, such as an error record, is returned as it is, and no
  // expansion takes place.
  if (!coll) co_return res;
  co_await mpdExpandMembers(*coll, *system, [this](std::shared_ptr<RestRsrcMpd> mpd) {
    return getMpDirector(std::move(mpd));
  });
  co_return coll;
}

asio::awaitable<JsonDataPtr> RestServerMp::getMpDirector(std::shared_ptr<RestRsrcMpd> mpd) {
  // The resource path goes to the library along with the id taken from the director resource,
  // which names the director.
  auto op = nativeRun([path = mpd->toString(), id = mpRsrcId(*mpd), paths = pelkPaths] {
    return pelkMpdGetInfo(path, id, paths);
  });
  JsonDataPtr res = co_await std::move(op);
  // Builders run only on a real director record, with stopOnResponse false so that each one runs.
  // Error records pass through unchanged.
  if (auto dir = std::dynamic_pointer_cast<JsonMpDirector>(res)) {
    co_await mpdBuilders_.run(dir, mpd, /*stopOnResponse=*/false);
  }
  co_return res;
}

asio::awaitable<JsonDataPtr> RestServerMp::getMpPathSetList(std::shared_ptr<RestRsrcMpd> mpd) {
  auto op = nativeRun([path = mpd->toString(), id = mpRsrcId(*mpd), paths = pelkPaths] {
    return pelkMpPsDiscList(path, id, paths);
  });
  JsonDataPtr res = co_await std::move(op);
  auto coll = std::dynamic_pointer_cast<JsonMpPathSetCollection>(res);
  // Error results and collections without members are returned unchanged.
  if (!coll || !coll->members) co_return res;
  // Members are handled one after another. Each gets its own path-set resource built from its url
  // under the director provider, then the status issue and the path-set builders.
  for (const auto& member : *coll->members) {
    auto psRsrc = RestRsrcPathSet::fromParent(provider().buildRsrc(member->url));
    co_await _getMpPsAddlData(std::move(psRsrc), member);
  }
  co_return coll;
}

asio::awaitable<JsonDataPtr> RestServerMp::getMpPathSet(std::shared_ptr<RestRsrcPathSet> ps) {
  // The director id comes from the path set's director ancestor through RestRsrcMpd::of, and the
  // path-set id comes from ps itself.
  auto op = nativeRun([path = ps->toString(), mpdId = mpRsrcId(RestRsrcMpd::of(*ps)),
                       psId = mpRsrcId(*ps), paths = pelkPaths] {
    return pelkMpPsGetInfo(path, mpdId, psId, paths);
  });
  JsonDataPtr res = co_await std::move(op);
  if (auto rec = std::dynamic_pointer_cast<JsonMpPathSet>(res)) co_await _getMpPsAddlData(ps, rec);
  co_return res;
}

asio::awaitable<void> RestServerMp::_getMpPsAddlData(std::shared_ptr<RestRsrcPathSet> ps,
                                                     std::shared_ptr<JsonMpPathSet> record) {
  // The issue is added before the builders run, so they already see it on the record.
  mpPsAddStatusIssue(*record);
  co_await psBuilders_.run(std::move(record), std::move(ps), /*stopOnResponse=*/false);
}

asio::awaitable<JsonDataPtr> RestServerMp::setMpPathSet(std::shared_ptr<RestRsrcPathSet> ps,
                                                        std::shared_ptr<JsonMpPathSet> record) {
  // pelkMpPsSetInfo is awaited directly here rather than wrapped in nativeRun like the other
  // library calls.
  co_return co_await pelkMpPsSetInfo(ps->toString(), mpRsrcId(RestRsrcMpd::of(*ps)), mpRsrcId(*ps),
                                     std::move(record), pelkPaths);
}

asio::awaitable<JsonDataPtr> RestServerMp::_actMpdRescan(const RestRsrcMpd& mpd,
                                                         const JsonMpDirector& record) const {
  // mpCheckAction turns a posted rescan action that is not an acceptable start command into an
  // error record built from one of the two messages. That record becomes the answer and the
  // library is not called.
  if (auto err = mpCheckAction(record.rescan, JsonActionCmd::start, "Rescan is not supported.",
                               "Unsupported rescan command."))
    co_return err;
  auto op = nativeRun([path = mpd.toString(), id = mpRsrcId(mpd), paths = pelkPaths] {
    return pelkMpdRescan(path, id, paths);
  });
  co_return co_await std::move(op);
}

asio::awaitable<JsonDataPtr> RestServerMp::_actMpCfgFileSave(const RestRsrcMpd& mpd,
                                                             const JsonMpDirector& record) const {
  // The same gate as rescan, with save as the only command accepted from the configuration field.
  if (auto err = mpCheckAction(record.configuration, JsonActionCmd::save,
                               "Saving configuration is not supported.",
                               "Unsupported configuration command."))
    co_return err;
  auto op = nativeRun([path = mpd.toString(), id = mpRsrcId(mpd), paths = pelkPaths] {
    return pelkMpCfgFileSave(path, id, paths);
  });
  co_return co_await std::move(op);
}

asio::awaitable<JsonDataPtr> RestServerMp::_actMpPsResetStats(const RestRsrcPathSet& ps,
                                                              const JsonMpPathSet& record) const {
  // The same gate, with reset as the only command accepted from the resetStats field.
  if (auto err = mpCheckAction(record.resetStats, JsonActionCmd::reset,
                               "Resetting statistics is not supported.",
                               "Unsupported statistics reset command."))
    co_return err;
  auto op = nativeRun([path = ps.toString(), mpdId = mpRsrcId(RestRsrcMpd::of(ps)),
                       psId = mpRsrcId(ps), paths = pelkPaths] {
    return pelkMpPsResetStats(path, mpdId, psId, paths);
  });
  co_return co_await std::move(op);
}

asio::awaitable<JsonDataPtr> RestServerMp::_actMpPsConfiguration(const RestRsrcPathSet& ps,
                                                                 const JsonMpPathSet& record) const {
  // mpCheckPsConfiguration both validates the record and picks the command. Only save commits; any
  // other command it lets through deletes the configuration.
  MpPsCfgCheck check = mpCheckPsConfiguration(record);
  if (check.error) co_return check.error;
  auto op = nativeRun([path = ps.toString(), mpdId = mpRsrcId(RestRsrcMpd::of(ps)),
                       psId = mpRsrcId(ps), save = check.command == JsonActionCmd::save,
                       paths = pelkPaths] {
    if (save) return pelkMpPsCommitCfg(path, mpdId, psId, paths);
    return pelkMpPsDeleteCfg(path, mpdId, psId, paths);
  });
  co_return co_await std::move(op);
}

// ---- handlers -------------------------------------------------------------------------------

asio::awaitable<HttpResponse> RestServerMp::getDirectors(RestCall<RestRsrcSystem> c) {
  // The answer is typed as a director collection. An error record from the read passes through
  // c.answer unchanged in kind.
  auto res = co_await getMpdMembers(c.rsrc());
  co_return c.answer<JsonMpDirectorCollection>(res);
}

asio::awaitable<HttpResponse> RestServerMp::getDirector(RestCall<RestRsrcMpd> c) {
  auto res = co_await getMpDirector(c.rsrc());
  co_return c.answer<JsonMpDirector>(res);
}

asio::awaitable<HttpResponse> RestServerMp::postRescan(RestCall<RestRsrcMpd> c) {
  auto posted = c.body<JsonMpDirector>();
  // A body that does not decode as a director record answers with invalidInput before any action
  // or library call.
  if (!posted) co_return c.invalidInput();
  auto act = _actMpdRescan(*c.rsrc(), *posted);
  auto res = co_await std::move(act);
  co_return c.answer<JsonMpDirector>(res);
}

asio::awaitable<HttpResponse> RestServerMp::postCfgFileSave(RestCall<RestRsrcMpd> c) {
  auto posted = c.body<JsonMpDirector>();
  if (!posted) co_return c.invalidInput();
  auto act = _actMpCfgFileSave(*c.rsrc(), *posted);
  auto res = co_await std::move(act);
  co_return c.answer<JsonMpDirector>(res);
}

asio::awaitable<HttpResponse> RestServerMp::getPathSets(RestCall<RestRsrcMpd> c) {
  auto res = co_await getMpPathSetList(c.rsrc());
  co_return c.answer<JsonMpPathSetCollection>(res);
}

asio::awaitable<HttpResponse> RestServerMp::getPathSet(RestCall<RestRsrcPathSet> c) {
  auto res = co_await getMpPathSet(c.rsrc());
  co_return c.answer<JsonMpPathSet>(res);
}

asio::awaitable<HttpResponse> RestServerMp::postPathSet(RestCall<RestRsrcPathSet> c) {
  auto posted = c.body<JsonMpPathSet>();
  if (!posted) co_return c.invalidInput();
  // The whole decoded record pointer is handed on, and the library result becomes the answer.
  auto res = co_await setMpPathSet(c.rsrc(), posted);
  co_return c.answer<JsonMpPathSet>(res);
}

asio::awaitable<HttpResponse> RestServerMp::postPsResetStats(RestCall<RestRsrcPathSet> c) {
  auto posted = c.body<JsonMpPathSet>();
  if (!posted) co_return c.invalidInput();
  auto act = _actMpPsResetStats(*c.rsrc(), *posted);
  auto res = co_await std::move(act);
  co_return c.answer<JsonMpPathSet>(res);
}

// A path set that is gone after a delete answers 200.
asio::awaitable<HttpResponse> RestServerMp::postPsConfiguration(RestCall<RestRsrcPathSet> c) {
  auto posted = c.body<JsonMpPathSet>();
  if (!posted) co_return c.invalidInput();
  auto act = _actMpPsConfiguration(*c.rsrc(), *posted);
  auto res = co_await std::move(act);
  // notFoundOk lets a not-found result after a delete answer 200, as noted above.
  co_return c.answer<JsonMpPathSet>(res, /*notFoundOk=*/true);
}

// ---- registration ---------------------------------------------------------------------------

void RestServerMp::addRestMpDataHandlers() {
  // This registers a system builder, so every system record built through the parent also gets the
  // director collection. It returns std::nullopt, so this builder never supplies a response of its
  // own.
  parent().addJsonBuilder(
      [this](std::shared_ptr<JsonCmptrSystem> system,
             std::shared_ptr<RestRsrcSystem> rsrc) -> asio::awaitable<std::optional<HttpResponse>> {
        // A call with a null record or resource does nothing instead of dereferencing it.
        if (!system || !rsrc) co_return std::nullopt;
        auto add = addMpDirectorsTo(*system, *rsrc);
        co_await std::move(add);
        co_return std::nullopt;
      });

  // This is the director template from a null subnode. Each director route derives its own
  // template by copying it with one added node.
  auto mpdTmpl = provider().buildRsrc(std::nullopt);
  // Binds a member handler to director-level validation, so every director route validates system
  // first, then director.
  auto mpd = [this](RestHandlerMember<RestServerMp, RestRsrcMpd> h) {
    return restRoute(*this, &RestServerMp::_validateRequest, h);
  };
  // The collection route is validated at system level, because the path ends at the collection
  // rather than at a director.
  core.addRestGetHandler(
      "/api/v<apiVersion>/Systems/<sysId>/MpDirectors", *parent().buildRsrc(std::nullopt)->copy("MpDirectors"),
      restRoute(*this, &RestServerMp::_validateSysRequest, &RestServerMp::getDirectors));
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/MpDirectors/<mpdId>", *mpdTmpl, mpd(&RestServerMp::getDirector));
  // Rescan needs the Operator role, while saving the configuration file needs Administrator.
  core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/MpDirectors/<mpdId>/Rescan", Role::Operator, *mpdTmpl->copy("Rescan"),
                          mpd(&RestServerMp::postRescan));
  core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/MpDirectors/<mpdId>/Configuration", Role::Administrator, *mpdTmpl->copy("Configuration"),
                          mpd(&RestServerMp::postCfgFileSave));
  core.addRestGetHandler("/api/v<apiVersion>/Systems/<sysId>/MpDirectors/<mpdId>/PathSets", *mpdTmpl->copy("PathSets"),
                         mpd(&RestServerMp::getPathSets));

  // The path-set template wraps a plain copy of the director template, so it carries no extra node
  // of its own.
  auto psTmpl = RestRsrcPathSet::fromParent(mpdTmpl->copy());
  auto ps = [this](RestHandlerMember<RestServerMp, RestRsrcPathSet> h) {
    // Binds a member handler to path-set validation, which chains system, director and path set.
    return restRoute(*this, &RestServerMp::_validatePsRequest, h);
  };
  const std::string_view psPattern = "/api/v<apiVersion>/Systems/<sysId>/MpDirectors/<mpdId>/PathSets/<pathSetId>";
  core.addRestGetHandler(psPattern, *psTmpl, ps(&RestServerMp::getPathSet));
  // GET and POST share one pattern and template. Only POST, which writes the record, needs the
  // Administrator role.
  core.addRestPostHandler(psPattern, Role::Administrator, *psTmpl, ps(&RestServerMp::postPathSet));
  // Resetting statistics needs Operator; changing the path-set configuration needs Administrator.
  core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/MpDirectors/<mpdId>/PathSets/<pathSetId>/ResetStats", Role::Operator,
                          *psTmpl->copy("ResetStats"), ps(&RestServerMp::postPsResetStats));
  core.addRestPostHandler("/api/v<apiVersion>/Systems/<sysId>/MpDirectors/<mpdId>/PathSets/<pathSetId>/Configuration", Role::Administrator,
                          *psTmpl->copy("Configuration"), ps(&RestServerMp::postPsConfiguration));
}

}  // namespace orv
