#pragma once
// The core of the REST API: router, methods per pattern, middleware pipeline, the API root's
// provider and handler, and the response functions every family answers with.
//
// Resource families are layers derived from RestServer; they register their routes during
// start-up. Once serving, the object belongs to one web-server worker and its maps are only read.
//
// Request flow: the worker reads the header and calls admit() (the pipeline: authentication may
// answer, e.g. 401); then reads at most bodyLimit() bytes of body and calls dispatch() (router,
// handler, provider validation, record, response).
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/logger.h"
#include "host/os_props.h"
#include "records/core_records.h"
#include "rest/access.h"
#include "rest/audit_trail.h"
#include "rest/http_types.h"
#include "rest/limits.h"
#include "rest/rest_provider.h"
#include "rest/rest_response.h"
#include "rest/router.h"
#include "rest/rsrc_path.h"

namespace orv {

// Product identity.
struct ProdConfig {
  std::string productId = "orvanes";           // native credential check, client registration
  std::string productName = "Orvane Storage";  // root record, realm, registration, discovery
};

// Product configuration.
struct RestConfig {
  double apiVersionMin = 1.0;
  double apiVersionMax = 1.0;
  int port = 40501;
  ProdConfig product;
  std::shared_ptr<JsonVersion> version;
};

// The product configuration of this service (version 1.00.14), created on first use.
const RestConfig& gProdRestCfg();

// Runs after the request header is read and before the body is read. A response ends the
// request with it; nullopt passes the request on.
using HttpMiddleware = std::function<asio::awaitable<std::optional<HttpResponse>>(HttpRequest&)>;

using RestProviderRoot = RestProviderBasic<RestRsrcRoot, JsonRoot>;
using RestRootBuilder = RestJsonBuilder<JsonRoot, RestRsrcRoot>;

class RestServer : public LoggerMixin, public WebService {
 public:
  // Stores the configuration and reads the operating-system facts.
  explicit RestServer(RestConfig cfg);
  // The same with given facts (tests, tools).
  RestServer(RestConfig cfg, OsProps os);
  RestServer(const RestServer&) = delete;
  RestServer& operator=(const RestServer&) = delete;
  virtual ~RestServer();

  // ---- state ------------------------------------------------------------------------------
  RestConfig config;
  OsProps osProps;
  ServerLimits limits;
  // What the API root lists. A builder gives the same for the same API version every time (it
  // lists what the service offers, which does not change while it runs): the root record is
  // encoded once per version and kept (rootBodies_).
  RestJsonBuilderList<JsonRoot, RestRsrcRoot> rootBuilders;
  // Origins whose cross-origin requests get the CORS headers ("CorsOrigins" of config.json).
  // Absent: every request gets them, echoing its origin (or "*" without one).
  std::optional<std::vector<std::string>> corsOrigins;
  RouteMethods routeMethods;
  Router router;
  std::vector<HttpMiddleware> pipeline;
  // Which user has which role; shared with whoever reloads it (SIGHUP on the main worker).
  std::shared_ptr<RoleTable> roles = std::make_shared<RoleTable>();
  // Where changes, sign-ins and refusals are recorded; null: nowhere.
  std::shared_ptr<AuditTrail> audit;

  // The API root's provider, created on first use.
  RestProviderRoot& providerRoot();

  // Start-up hook of the core; nothing to do.
  asio::awaitable<void> initServer();

  // ---- registration -----------------------------------------------------------------------
  // Registers `handler` for GET (also answering HEAD) / POST under `pattern`, written literally
  // where a family registers it, with the role a user needs for it, and records the method in
  // routeMethods. `rsrc` is the template resource the handler answers for: its text form must be
  // the pattern (a difference is a problem of the route table, so the two cannot drift apart).
  // A GET registered without a role needs ReadOnly.
  void addRestGetHandler(std::string_view pattern, const RestRsrc& rsrc, HttpHandler handler);
  void addRestGetHandler(std::string_view pattern, Role privilege, const RestRsrc& rsrc,
                         HttpHandler handler);
  void addRestPostHandler(std::string_view pattern, Role privilege, const RestRsrc& rsrc,
                          HttpHandler handler, RouteBody body = RouteBody::json);
  // GET /api/v<apiVersion>: the root record.
  void addRestRootHandler();
  // An OPTIONS route for every pattern of routeMethods, in order: 200, no body, "Allow" and the
  // CORS headers with the request's origin; then links each settings POST to the GET of its
  // record (entity tags, conditional writes, the audit's changes). Done once when serving starts.
  void addPreflightRoutes();
  // Problems of the route table (see routeTableProblems); empty when sound.
  std::vector<std::string> routeTableProblems() const;

  // ---- serving ----------------------------------------------------------------------------
  void addMiddleware(HttpMiddleware m) { pipeline.push_back(std::move(m)); }
  // Matches the request's route (once, kept in the request), then runs the pipeline in order;
  // the first response ends it. A throwing middleware answers 500.
  asio::awaitable<std::optional<HttpResponse>> admit(HttpRequest& req) override;
  // Routes a request whose body has been read. 404 "Route not found" when nothing matches; an
  // exception escaping the handler answers 500 "Internal Server Error" (and is logged).
  // A GET of a record that a POST changes answers with the record's entity tag ("ETag"). A POST
  // that changes a record runs alone among such POSTs of the worker: with "If-Match" it is
  // refused with 412 when the record's tag is no longer the one given, and it is recorded in the
  // audit trail with the record's values that changed.
  asio::awaitable<HttpResponse> dispatch(HttpRequest& req) override;
  // For a signed-in request (user and role set): absent when the role suffices for the matched
  // route, else the 403 answer (recorded in the audit trail).
  std::optional<HttpResponse> checkPrivilege(const HttpRequest& req);
  // An answer with `status` and one error status entry, for the request's route (its methods,
  // the CORS headers) before any family has validated it.
  HttpResponse statusAnswer(const HttpRequest& req, int status, std::string message,
                            std::optional<JsonStsId> id) const;
  // statusAnswer for a request refused before its handler ran (403, 412), recorded in the audit
  // trail as refused with the same status and message.
  HttpResponse refusedAnswer(const HttpRequest& req, int status, std::string message,
                             JsonStsId id) const;
  // Records `e` in the audit trail, if there is one.
  void auditRecord(AuditEntry e) const {
    if (audit) audit->record(std::move(e));
  }
  // The answers of GET .../Systems/<sysId>/Session (the signed-in user and role) and
  // .../AuditLog (audit entries newest first; query skip, top (at most kAuditPageMax), user,
  // path: a path prefix) for a validated resource.
  HttpResponse sessionAnswer(const HttpRequest& req, const RestRsrc& rsrc) const;
  HttpResponse auditLogAnswer(const HttpRequest& req, const RestRsrc& rsrc) const;
  // An audit entry of the request (time, user, role, address, method, path).
  static AuditEntry auditEntryOf(const HttpRequest& req, std::string event);
  // admit, then dispatch: the whole request in one call (in-process callers, tests).
  asio::awaitable<HttpResponse> handle(HttpRequest& req);
  // Body limit of the request: upload routes get the upload limit, everything else the JSON one.
  size_t bodyLimit(const HttpRequest& req) const override;
  // Upload routes read their body into a file.
  bool bodyToFile(const HttpRequest& req) const override;
  // 500 with one error status entry: another upload is being served, or the upload's file
  // cannot be written.
  HttpResponse uploadRefused(const HttpRequest& req, bool busy) const override;
  // With corsOrigins set, removes the CORS headers from an answer to a request whose origin is
  // not listed (or that has none).
  void applyCorsOrigins(const HttpRequest& req, HttpResponse& rsp) const;

  // ---- root provider operations -----------------------------------------------------------
  RestProviderRoot::Validation _validateRequest(const HttpRequest& req) const;
  asio::awaitable<HttpResponse> _procRequest(HttpRequest& req, RestProviderRoot::Body body);
  // The root GET handler.
  asio::awaitable<HttpResponse> getRoot(HttpRequest& req);
  // The encoded root record by the root's path ("/api/v1"), for the versions asked for so far.
  std::map<std::string, std::string> rootBodies_;

  // ---- responses (see rest_response.h) ----------------------------------------------------
  HttpResponse restRspOk(const RestRsrc& rsrc, JsonData& data) const {
    return orv::restRspOk(routeMethods, rsrc, data);
  }
  HttpResponse restRspError(const RestRsrc& rsrc, JsonData& data) const {
    return orv::restRspError(routeMethods, rsrc, data);
  }
  HttpResponse restRspErrorStr(const RestRsrc& rsrc, std::string message,
                               std::optional<JsonStsId> id = std::nullopt) const {
    return orv::restRspErrorStr(routeMethods, rsrc, std::move(message), id);
  }
  template <class T>
  HttpResponse restRspOf(const RestRsrc& rsrc, const std::shared_ptr<JsonData>& data,
                         bool notFoundOk = false) const {
    return orv::restRspOf<T>(routeMethods, rsrc, data, notFoundOk);
  }
  HeaderList restRsrcCors(const RestRsrc& rsrc) const {
    return orv::restRsrcCors(routeMethods, rsrc);
  }
  static std::optional<std::string> getRsrcOrigin(const RestRsrc& rsrc) {
    return orv::getRsrcOrigin(rsrc);
  }

 private:
  void addRoute(std::string_view method, std::string_view pattern, const RestRsrc& rsrc,
                HttpHandler handler, RouteBody body, std::optional<Role> privilege);
  // Registrations whose literal pattern is not the text form of their template resource.
  std::vector<std::string> patternProblems_;
  std::unique_ptr<RestProviderRoot> providerRoot_;

  struct RecordRead;
  // The record a settings POST changes, read through its GET route as the request's user.
  asio::awaitable<std::optional<RecordRead>> readRecord(const HttpRequest& req, const Route& get);
  asio::awaitable<HttpResponse> dispatchChange(HttpRequest& req, const Route& route);
  asio::awaitable<HttpResponse> routeGuarded(HttpRequest& req);
  // Settings POSTs of this worker, one at a time.
  struct WriteGate;
  std::shared_ptr<WriteGate> writeGate_;
};

}  // namespace orv
