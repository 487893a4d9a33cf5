#include "rest/rest_server.h"

#include <exception>
#include <iostream>

namespace orv {

const RestConfig& gProdRestCfg() {
  static const RestConfig cfg = [] {
    RestConfig c;
    c.apiVersionMin = 1.0;
    c.apiVersionMax = 1.0;
    c.port = 40501;
    c.version = std::make_shared<JsonVersion>(1, 0, 14, 3, "6f1591867828", "1.00.14");
    return c;
  }();
  return cfg;
}

namespace {

// What the HTTP layer reports when a handler or middleware throws.
void logHandlerError(const std::string& what) {
  std::string text = "Error thrown by handler.\n" + what + "\n";
  std::cerr << text << std::flush;
}

HttpResponse internalError() {
  return HttpResponse::text(500, "Internal Server Error");
}

asio::awaitable<HttpResponse> preflightAnswer(std::string methods, HttpRequest& req) {
  HttpResponse rsp;
  rsp.status = 200;
  rsp.headers.emplace_back("Allow", methods);
  for (auto& h : httpHdrCors(methods, req.header("origin"))) rsp.headers.push_back(std::move(h));
  co_return rsp;
}

}  // namespace

RestServer::RestServer(RestConfig cfg) : RestServer(std::move(cfg), OsProps::read()) {}

RestServer::RestServer(RestConfig cfg, OsProps os)
    : config(std::move(cfg)), osProps(std::move(os)) {}

RestServer::~RestServer() = default;

RestProviderRoot& RestServer::providerRoot() {
  if (!providerRoot_) {
    providerRoot_ = std::make_unique<RestProviderRoot>(
        [](const std::optional<std::string>& path) { return RestRsrcRoot::fromParent(path); },
        [this](const HttpRequest& req) { return _validateRequest(req); },
        [this](RestRootBuilder b) {
          rootBuilders.add(std::move(b));
          rootBodies_.clear();  // the record lists more from now on
        },
        [this](HttpRequest& req, RestProviderRoot::Body body) {
          return _procRequest(req, std::move(body));
        });
  }
  return *providerRoot_;
}

asio::awaitable<void> RestServer::initServer() {
  co_return;
}

// ---- registration ---------------------------------------------------------------------------

void RestServer::addRestGetHandler(std::string_view pattern, const RestRsrc& rsrc,
                                   HttpHandler handler) {
  addRoute("GET", pattern, rsrc, std::move(handler), RouteBody::json);
}

void RestServer::addRestPostHandler(std::string_view pattern, const RestRsrc& rsrc,
                                    HttpHandler handler, RouteBody body) {
  addRoute("POST", pattern, rsrc, std::move(handler), body);
}

void RestServer::addRoute(std::string_view method, std::string_view pattern, const RestRsrc& rsrc,
                          HttpHandler handler, RouteBody body) {
  if (const std::string made = rsrc.toString(); made != pattern) {
    patternProblems_.push_back(std::string(method) + " " + std::string(pattern) +
                               ": its resource's pattern is " + made);
  }
  router.add(std::string(method), std::string(pattern), std::move(handler), body);
  routeMethods.add(std::string(pattern), method);
}

void RestServer::addRestRootHandler() {
  auto root = providerRoot().buildRsrc(std::nullopt);
  addRestGetHandler("/api/v<apiVersion>", *root, [this](HttpRequest& req) { return getRoot(req); });
}

void RestServer::addPreflightRoutes() {
  // Copy first: the OPTIONS routes are not themselves listed in routeMethods.
  const auto entries = routeMethods.entries();
  for (const auto& entry : entries) {
    router.add("OPTIONS", entry.first,
               [methods = entry.second](HttpRequest& req) { return preflightAnswer(methods, req); });
  }
}

std::vector<std::string> RestServer::routeTableProblems() const {
  bool preflight = false;
  for (const auto& r : router.routes())
    if (r.method == "OPTIONS") preflight = true;
  auto problems = orv::routeTableProblems(router, routeMethods, preflight);
  problems.insert(problems.end(), patternProblems_.begin(), patternProblems_.end());
  return problems;
}

// ---- serving --------------------------------------------------------------------------------

asio::awaitable<std::optional<HttpResponse>> RestServer::admit(HttpRequest& req) {
  // Matched once: the body limit, the middleware and the handler all use this match.
  router.match(req);
  for (size_t i = 0; i < pipeline.size(); ++i) {
    std::optional<HttpResponse> rsp;
    std::string error;
    bool failed = false;
    try {
      rsp = co_await pipeline[i](req);
    } catch (const std::exception& e) {
      failed = true;
      error = e.what();
    } catch (...) {
      failed = true;
      error = "unknown exception";
    }
    if (failed) {
      logHandlerError(error);
      co_return internalError();
    }
    if (rsp) {
      applyCorsOrigins(req, *rsp);
      co_return rsp;
    }
  }
  co_return std::nullopt;
}

asio::awaitable<HttpResponse> RestServer::dispatch(HttpRequest& req) {
  std::optional<HttpResponse> rsp;
  std::string error;
  try {
    rsp = co_await router.route(req);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  if (!rsp) {
    logHandlerError(error);
    co_return internalError();
  }
  applyCorsOrigins(req, *rsp);
  co_return std::move(*rsp);
}

asio::awaitable<HttpResponse> RestServer::handle(HttpRequest& req) {
  auto early = co_await admit(req);
  if (early) co_return std::move(*early);
  co_return co_await dispatch(req);
}

size_t RestServer::bodyLimit(const HttpRequest& req) const {
  return bodyToFile(req) ? limits.uploadBody : limits.jsonBody;
}

bool RestServer::bodyToFile(const HttpRequest& req) const {
  const Route* r = req.routeMatched ? req.route : router.find(req.method, req.path);
  return r != nullptr && r->body == RouteBody::upload;
}

HttpResponse RestServer::uploadRefused(const HttpRequest& req, bool busy) const {
  auto root = RestRsrcRoot::fromRequest(req.path, req.routeValues);
  if (auto origin = req.header("origin")) root->origin = std::string(*origin);
  HttpResponse rsp = restRspErrorStr(*root, busy ? "Another firmware update is in progress."
                                                 : "Failed to save firmware file for update.");
  // The methods are those of the route the request was meant for.
  const Route* r = req.routeMatched ? req.route : router.find(req.method, req.path);
  const std::string* methods = r ? routeMethods.find(r->pattern.text()) : nullptr;
  for (auto& [name, value] : rsp.headers)
    if (methods && name == "access-control-allow-methods") value = *methods;
  applyCorsOrigins(req, rsp);
  return rsp;
}

void RestServer::applyCorsOrigins(const HttpRequest& req, HttpResponse& rsp) const {
  if (!corsOrigins) return;
  auto origin = req.header("origin");
  if (origin) {
    for (const auto& allowed : *corsOrigins)
      if (allowed == *origin) return;
  }
  std::erase_if(rsp.headers, [](const auto& h) { return h.first.starts_with("access-control-"); });
}

// ---- the API root -------------------------------------------------------------------------

RestProviderRoot::Validation RestServer::_validateRequest(const HttpRequest& req) const {
  RestProviderRoot::Validation v;
  v.rsrc = RestRsrcRoot::fromRequest(req.path, req.routeValues);
  auto& root = *v.rsrc;
  if (auto origin = req.header("origin")) root.origin = std::string(*origin);
  QueryParamMap query;
  for (const auto& [k, val] : req.query) query[k].push_back(val);
  root.queryParams.emplace(std::move(query));

  if (!root.id) return v;
  auto version = RestRsrcRoot::parseVersion(*root.id);
  if (!version || *version < config.apiVersionMin || *version > config.apiVersionMax) {
    v.error = restRspErrorStr(root, "API version " + *root.id + " is not supported.",
                              JsonStsId::apiNotFound);
  }
  return v;
}

asio::awaitable<HttpResponse> RestServer::_procRequest(HttpRequest& req,
                                                       RestProviderRoot::Body body) {
  auto v = _validateRequest(req);
  if (v.error) co_return std::move(*v.error);
  v.rsrc->subNode.reset();
  co_return co_await body(std::move(v.rsrc));
}

// Encoded root records kept, one per spelling of a supported version ("v1", "v1.0", ...).
constexpr size_t kRootBodiesKept = 8;

asio::awaitable<HttpResponse> RestServer::getRoot(HttpRequest& req) {
  // The root provider's procRequest (_procRequest), without the indirections of the provider.
  auto v = _validateRequest(req);
  if (v.error) co_return std::move(*v.error);
  std::shared_ptr<RestRsrcRoot> root = std::move(v.rsrc);
  root->subNode.reset();
  std::string key = root->toString();
  if (auto kept = rootBodies_.find(key); kept != rootBodies_.end())
    co_return restRspOkEncoded(routeMethods, *root, kept->second);
  auto record = std::make_shared<JsonRoot>(key, config.product.productName, config.version);
  record->queryParams = QueryParamMap{};
  if (!rootBuilders.empty()) {
    if (auto rsp = co_await rootBuilders.run(record, root)) co_return std::move(*rsp);
  }
  std::string body = jsonEncode(record->toJson());
  // Only supported versions get here; a few spellings of them are kept at most.
  if (rootBodies_.size() < kRootBodiesKept) rootBodies_.emplace(std::move(key), body);
  co_return restRspOkEncoded(routeMethods, *root, std::move(body));
}

}  // namespace orv
