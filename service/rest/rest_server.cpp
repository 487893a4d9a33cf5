/*
 * Runs the REST core: it registers routes with their methods and roles, answers CORS preflights,
 * and serves each request in two steps. admit() runs the middleware pipeline on the header, and
 * dispatch() routes to the handler once the body is read. Settings POSTs linked to a record's GET
 * pass through a write gate, so they run one at a time per server object. Their record is read
 * through that GET before and after the handler, which gives the If-Match check its entity tag and
 * the audit trail its changed values. The API root record is encoded once per version spelling and
 * cached in rootBodies_, which is cleared whenever a root builder is added.
 */
#include "rest/rest_server.h"

#include <openssl/sha.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <map>
#include <exception>
#include <iostream>

namespace orv {

const RestConfig& gProdRestCfg() {
  // The lambda runs once for the function-local static, and every caller gets the same object.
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

// True when a preflight asks for the If-Match header (conditional writes of a cross-origin
// console).
bool asksForIfMatch(const HttpRequest& req) {
  auto asked = req.header("access-control-request-headers");
  if (!asked) return false;
  std::string lower(*asked);
  // Lowered first so "If-Match" and "if-match" both count; the cast through unsigned char keeps
  // tolower defined for bytes above 127.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("if-match") != std::string::npos;
}

asio::awaitable<HttpResponse> preflightAnswer(std::string methods, HttpRequest& req) {
  HttpResponse rsp;
  rsp.status = 200;
  rsp.headers.emplace_back("Allow", methods);
  // The CORS headers echo the request's own origin, or "*" when it has none.
  for (auto& h : httpHdrCors(methods, req.header("origin"))) rsp.headers.push_back(std::move(h));
  // Only a preflight that asks for If-Match gets it added: every other answer keeps its headers.
  if (asksForIfMatch(req)) {
    // Extends the existing value, giving "origin, content-type, authorization, if-match".
    for (auto& [name, value] : rsp.headers)
      if (name == "access-control-allow-headers") value += ", if-match";
  }
  co_return rsp;
}

}  // namespace

RestServer::RestServer(RestConfig cfg) : RestServer(std::move(cfg), OsProps::read()) {}

RestServer::RestServer(RestConfig cfg, OsProps os)
    : config(std::move(cfg)), osProps(std::move(os)) {}

RestServer::~RestServer() = default;

RestProviderRoot& RestServer::providerRoot() {
  if (!providerRoot_) {
    // Built lazily with four callbacks: a root from a parent path, request validation, builder
    // registration and request processing. Three of them capture this, so the provider must not
    // outlive the server.
    providerRoot_ = std::make_unique<RestProviderRoot>(
        [](const std::optional<std::string>& path) { return RestRsrcRoot::fromParent(path); },
        [this](const HttpRequest& req) { return _validateRequest(req); },
        [this](RestRootBuilder b) {
          rootBuilders.add(std::move(b));
          // Cached root bodies were encoded without the new builder, so each version is encoded
          // afresh on its next GET.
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
  // No role is passed, so the router applies its own default for the route.
  addRoute("GET", pattern, rsrc, std::move(handler), RouteBody::json, std::nullopt);
}

void RestServer::addRestGetHandler(std::string_view pattern, Role privilege, const RestRsrc& rsrc,
                                   HttpHandler handler) {
  addRoute("GET", pattern, rsrc, std::move(handler), RouteBody::json, privilege);
}

void RestServer::addRestPostHandler(std::string_view pattern, Role privilege, const RestRsrc& rsrc,
                                    HttpHandler handler, RouteBody body) {
  addRoute("POST", pattern, rsrc, std::move(handler), body, privilege);
}

void RestServer::addRoute(std::string_view method, std::string_view pattern, const RestRsrc& rsrc,
                          HttpHandler handler, RouteBody body, std::optional<Role> privilege) {
  // A mismatch does not stop registration. It is kept for routeTableProblems in the form "GET
  // <pattern>: its resource's pattern is <text form>".
  if (const std::string made = rsrc.toString(); made != pattern) {
    patternProblems_.push_back(std::string(method) + " " + std::string(pattern) +
                               ": its resource's pattern is " + made);
  }
  router.add(std::string(method), std::string(pattern), std::move(handler), body, privilege);
  // restRsrcCors, statusAnswer and the preflight routes all read a pattern's method list from this
  // table.
  routeMethods.add(std::string(pattern), method);
}

void RestServer::addRestRootHandler() {
  // A root with no parent path is the template resource; its text form must equal the pattern
  // registered below.
  auto root = providerRoot().buildRsrc(std::nullopt);
  addRestGetHandler("/api/v<apiVersion>", *root, [this](HttpRequest& req) { return getRoot(req); });
}

void RestServer::addPreflightRoutes() {
  // Copy first: the OPTIONS routes are not themselves listed in routeMethods.
  const auto entries = routeMethods.entries();
  for (const auto& entry : entries) {
    // Each OPTIONS route captures its pattern's method list by value and needs no role.
    router.add("OPTIONS", entry.first,
               [methods = entry.second](HttpRequest& req) { return preflightAnswer(methods, req); },
               RouteBody::json, Role::none);
  }
  // Last: the links point into the finished table.
  router.linkRecords();
}

std::vector<std::string> RestServer::routeTableProblems() const {
  // The table check is told to expect preflight routes as soon as any OPTIONS route exists.
  bool preflight = false;
  for (const auto& r : router.routes())
    if (r.method == "OPTIONS") preflight = true;
  auto problems = orv::routeTableProblems(router, routeMethods, preflight);
  // Registration mismatches come after the table's own problems.
  problems.insert(problems.end(), patternProblems_.begin(), patternProblems_.end());
  return problems;
}

// ---- serving --------------------------------------------------------------------------------

asio::awaitable<std::optional<HttpResponse>> RestServer::admit(HttpRequest& req) {
  // Matched once: the body limit, the middleware and the handler all use this match.
  router.match(req);
  // Middleware runs in registration order; the first one that answers ends the loop, and the rest
  // never run.
  for (size_t i = 0; i < pipeline.size(); ++i) {
    std::optional<HttpResponse> rsp;
    std::string error;
    bool failed = false;
    // Any exception, typed or not, becomes a logged 500 rather than escaping to the worker.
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
      // Early answers get the same origin filtering as routed ones.
      applyCorsOrigins(req, *rsp);
      co_return rsp;
    }
  }
  // nullopt tells the caller to read the body and go on to dispatch.
  co_return std::nullopt;
}

asio::awaitable<HttpResponse> RestServer::dispatch(HttpRequest& req) {
  std::optional<HttpResponse> rsp;
  std::string error;
  try {
    rsp = co_await routeGuarded(req);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  // rsp stays empty only when routeGuarded threw, and the text caught above is what gets logged.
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
  // A route registered with RouteBody::upload gets limits.uploadBody; any other route, or an
  // unmatched path, gets limits.jsonBody.
  return bodyToFile(req) ? limits.uploadBody : limits.jsonBody;
}

bool RestServer::bodyToFile(const HttpRequest& req) const {
  // Uses the match that admit() stored in the request when there is one, and otherwise looks the
  // route up again.
  const Route* r = req.routeMatched ? req.route : router.find(req.method, req.path);
  return r != nullptr && r->body == RouteBody::upload;
}

HttpResponse RestServer::uploadRefused(const HttpRequest& req, bool busy) const {
  // Both cases answer 500; busy only chooses the message.
  return statusAnswer(req, 500,
                      busy ? "Another firmware update is in progress."
                           : "Failed to save firmware file for update.",
                      std::nullopt);
}

void RestServer::applyCorsOrigins(const HttpRequest& req, HttpResponse& rsp) const {
  // Without a list, every answer keeps its CORS headers.
  if (!corsOrigins) return;
  auto origin = req.header("origin");
  if (origin) {
    for (const auto& allowed : *corsOrigins)
      if (allowed == *origin) return;
  }
  // An absent or unlisted origin loses every header starting with access-control-, allow-origin
  // included, so a browser withholds the answer from the page.
  std::erase_if(rsp.headers, [](const auto& h) { return h.first.starts_with("access-control-"); });
}

// ---- the API root -------------------------------------------------------------------------

RestProviderRoot::Validation RestServer::_validateRequest(const HttpRequest& req) const {
  RestProviderRoot::Validation v;
  // The root is built from the matched path and values. The origin and query are stored on it so
  // responses further down the chain can reach them.
  v.rsrc = RestRsrcRoot::fromRequest(req.path, req.routeValues);
  auto& root = *v.rsrc;
  if (auto origin = req.header("origin")) root.origin = std::string(*origin);
  QueryParamMap query;
  // Repeated keys collect every value, so ?a=1&a=2 gives a with ["1", "2"].
  for (const auto& [k, val] : req.query) query[k].push_back(val);
  root.queryParams.emplace(std::move(query));

  // A root without a version id skips the version check.
  if (!root.id) return v;
  auto version = RestRsrcRoot::parseVersion(*root.id);
  // Refused when the id does not parse or lies outside the range. With min and max both 1.0, a
  // version of 2 is answered with apiNotFound.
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
  // The cache key is the root's text form, so each spelling of a version gets its own entry.
  std::string key = root->toString();
  if (auto kept = rootBodies_.find(key); kept != rootBodies_.end())
    co_return restRspOkEncoded(routeMethods, *root, kept->second);
  auto record = std::make_shared<JsonRoot>(key, config.product.productName, config.version);
  record->queryParams = QueryParamMap{};
  if (!rootBuilders.empty()) {
    // A builder may answer the whole request itself; that answer is returned and nothing is
    // cached.
    if (auto rsp = co_await rootBuilders.run(record, root)) co_return std::move(*rsp);
  }
  std::string body = jsonEncode(record->toJson());
  // Only supported versions get here; a few spellings of them are kept at most.
  if (rootBodies_.size() < kRootBodiesKept) rootBodies_.emplace(std::move(key), body);
  co_return restRspOkEncoded(routeMethods, *root, std::move(body));
}

}  // namespace orv

// ---- roles, entity tags, conditional writes, audit ------------------------------------------

namespace orv {

namespace {

using OJson = nlohmann::ordered_json;

// The record without its live readings, which change without anyone changing anything.
OJson settingsOnly(const OJson& j) {
  // Recurses through objects and arrays, dropping live-reading keys at every level, so the tag
  // moves only when settings do.
  if (j.is_object()) {
    OJson out = OJson::object();
    for (const auto& [k, v] : j.items())
      if (!isLiveReading(k)) out[k] = settingsOnly(v);
    return out;
  }
  if (j.is_array()) {
    OJson out = OJson::array();
    for (const auto& v : j) out.push_back(settingsOnly(v));
    return out;
  }
  return j;
}

// A strong entity tag of the record's settings: the first 16 bytes of their SHA-256, in hex.
std::string recordTag(const OJson& record) {
  // Hashes the compact dump of the ordered JSON, so the member order the handler produced is part
  // of the tag.
  const std::string text = settingsOnly(record).dump();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  // 16 bytes give 32 hex digits, and the surrounding double quotes make it a strong entity tag.
  for (int i = 0; i < 16; ++i) {
    tag.push_back(kHex[digest[i] >> 4]);
    tag.push_back(kHex[digest[i] & 0xf]);
  }
  tag.push_back('"');
  return tag;
}

// If-Match: "*" or a comma-separated list of entity tags; strong comparison (a weak tag never
// matches).
bool ifMatchHolds(std::string_view header, const std::optional<std::string>& current) {
  size_t pos = 0;
  // Splits on commas and trims spaces and tabs. A weak item like W/"x" never equals a quoted
  // strong tag.
  while (pos <= header.size()) {
    size_t comma = header.find(',', pos);
    std::string_view item = header.substr(pos, comma == std::string_view::npos ? header.npos : comma - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Without a current tag neither "*" nor any listed tag matches, so the condition fails.
    if (item == "*" && current) return true;
    if (current && item == *current) return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

// The first status message of an answer's body, if it has one.
std::string firstStatusMessage(const HttpResponse& rsp) {
  // Only bodies that start with an object are parsed; with exceptions off, a parse error gives a
  // discarded value that fails the object test.
  if (rsp.body.empty() || rsp.body.front() != '{') return {};
  auto j = OJson::parse(rsp.body, nullptr, false);
  if (!j.is_object()) return {};
  auto st = j.find("Status");
  if (st == j.end() || !st->is_array() || st->empty() || !(*st)[0].is_object()) return {};
  auto m = (*st)[0].find("Message");
  return m != (*st)[0].end() && m->is_string() ? m->get<std::string>() : std::string();
}

std::string memberText(const OJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  // Non-string members are dumped as JSON text, so the number 3 becomes "3".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

struct RestServer::RecordRead {
  OJson json;
  std::string tag;
};

// One holder at a time, the others wait in turn. Used on one thread only.
struct RestServer::WriteGate {
  // held stays true while waiters exist, since leave() hands the gate straight to the next one.
  bool held = false;
  std::deque<std::shared_ptr<asio::steady_timer>> waiting;

  asio::awaitable<void> enter() {
    if (!held) {
      held = true;
      co_return;
    }
    // A timer set never to expire is the wait. leave() cancels it to wake the waiter, and the
    // cancel error lands in ec instead of throwing.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    waiting.push_back(timer);
    boost::system::error_code ec;
    // Woken by leave(), which hands the gate over (it stays held).
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  void leave() {
    // A waiter whose coroutine was destroyed meanwhile holds no timer any more.
    while (!waiting.empty()) {
      auto next = waiting.front();
      waiting.pop_front();
      // A use count of one means only this local copy holds the timer, so its waiter is gone and
      // the next one is tried.
      if (next.use_count() > 1) {
        next->cancel();
        return;
      }
    }
    // No live waiter is left, so the gate opens.
    held = false;
  }
};

AuditEntry RestServer::auditEntryOf(const HttpRequest& req, std::string event) {
  AuditEntry e;
  e.event = std::move(event);
  e.user = req.user;
  // Users without a role leave the role field unset.
  if (req.role != Role::none) e.role = std::string(roleName(req.role));
  e.address = req.remoteAddress;
  e.method = req.method;
  e.path = req.path;
  return e;
}

HttpResponse RestServer::statusAnswer(const HttpRequest& req, int status, std::string message,
                                      std::optional<JsonStsId> id) const {
  // Built straight from the request, since no family has validated it yet.
  auto root = RestRsrcRoot::fromRequest(req.path, req.routeValues);
  if (auto origin = req.header("origin")) root->origin = std::string(*origin);
  HttpResponse rsp = restRspErrorStr(*root, std::move(message), id);
  rsp.status = status;
  const Route* r = req.routeMatched ? req.route : router.find(req.method, req.path);
  const std::string* methods = r ? routeMethods.find(r->pattern.text()) : nullptr;
  for (auto& [name, value] : rsp.headers)
    if (methods && name == "access-control-allow-methods") value = *methods;
  applyCorsOrigins(req, rsp);
  return rsp;
}

std::optional<HttpResponse> RestServer::checkPrivilege(const HttpRequest& req) {
  const Route* r = req.routeMatched ? req.route : router.find(req.method, req.path);
  // Allowed when no route matched or the request's role compares at least as high as the route's
  // need.
  if (r == nullptr || req.role >= r->needs()) return std::nullopt;
  std::string message = "This request needs the " + std::string(roleName(r->needs())) +
                        " role; user \"" + req.user + "\" has the " +
                        std::string(roleName(req.role)) + " role.";
  return refusedAnswer(req, 403, std::move(message), JsonStsId::insufficientPrivilege);
}

HttpResponse RestServer::refusedAnswer(const HttpRequest& req, int status, std::string message,
                                       JsonStsId id) const {
  HttpResponse rsp = statusAnswer(req, status, message, id);
  AuditEntry e = auditEntryOf(req, "refused");
  e.status = status;
  e.message = std::move(message);
  auditRecord(std::move(e));
  return rsp;
}

asio::awaitable<std::optional<RestServer::RecordRead>> RestServer::readRecord(
    const HttpRequest& req, const Route& get) {
  // A fresh GET that keeps only the origin and host headers plus the caller's identity and role,
  // so the record is read as that user would see it.
  HttpRequest g;
  g.method = "GET";
  g.path = req.path;
  // When the POST's pattern differs from the GET's, the last path segment is cut, so a POST to
  // /a/b/c reads /a/b.
  if (req.route != nullptr && get.pattern.text() != req.route->pattern.text())
    g.path = req.path.substr(0, req.path.rfind('/'));
  for (const auto& h : req.headers)
    if (h.first == "origin" || h.first == "host") g.headers.push_back(h);
  g.remoteAddress = req.remoteAddress;
  g.authenticated = req.authenticated;
  g.user = req.user;
  g.role = req.role;
  g.route = &get;
  g.routeMatched = true;
  // A path the GET pattern does not match yields no record.
  if (!get.pattern.match(g.path, &g.routeValues)) co_return std::nullopt;
  std::optional<HttpResponse> rsp;
  try {
    rsp = co_await get.handler(g);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  // Only a 200 with an in-memory JSON body counts; an error, a file body or a thrown exception
  // leaves the record unread.
  if (!rsp || rsp->status != 200 || rsp->bodyFile) co_return std::nullopt;
  auto j = OJson::parse(rsp->body, nullptr, false);
  if (j.is_discarded()) co_return std::nullopt;
  std::string tag = recordTag(j);
  co_return RecordRead{std::move(j), std::move(tag)};
}

asio::awaitable<HttpResponse> RestServer::dispatchChange(HttpRequest& req, const Route& route) {
  // Created on the first change. The local shared_ptr keeps the gate alive until Leave opens it.
  if (!writeGate_) writeGate_ = std::make_shared<WriteGate>();
  auto gate = writeGate_;
  co_await gate->enter();
  // Leave opens the gate however the coroutine ends, whether by returning, by an exception, or by
  // being destroyed while suspended.
  struct Leave {
    std::shared_ptr<WriteGate> g;
    ~Leave() { g->leave(); }
  } leave{gate};

  // Read inside the gate, so no other change can come between this read, the If-Match check and
  // the handler.
  auto before = co_await readRecord(req, *route.record);
  if (auto ifMatch = req.header("if-match")) {
    // An unreadable record has no tag, so any If-Match header is refused with 412.
    if (!ifMatchHolds(*ifMatch, before ? std::optional<std::string>(before->tag) : std::nullopt)) {
      co_return refusedAnswer(
          req, 412, "The resource changed since it was read; read it again and repeat the change.",
          JsonStsId::resourceChanged);
    }
  }
  HttpResponse rsp = co_await route.handler(req);

  AuditEntry e = auditEntryOf(req, "change");
  e.status = rsp.status;
  e.message = firstStatusMessage(rsp);
  std::optional<RecordRead> after;
  // The second read happens only after a successful change with a first read, so the diff compares
  // two real states.
  if (before && rsp.status == 200) {
    after = co_await readRecord(req, *route.record);
    if (after) e.changes = auditDiff(before->json, after->json);
  }
  // The map keeps the first value of a duplicate key, and operator[] below inserts empty strings
  // for missing keys.
  std::map<std::string, std::string> facts(req.auditFacts.begin(), req.auditFacts.end());
  if (facts.contains("File")) {
    AuditFirmware fw;
    fw.file = facts["File"];
    // An empty or non-numeric Size makes from_chars fail and leaves fw.size as it was.
    std::from_chars(facts["Size"].data(), facts["Size"].data() + facts["Size"].size(), fw.size);
    fw.sha256 = facts["Sha256"];
    if (before) fw.versionBefore = memberText(before->json, "FlashVersion");
    if (after) fw.versionAfter = memberText(after->json, "FlashVersion");
    e.firmware = std::move(fw);
  }
  if (facts.contains("Profile")) e.profile = facts["Profile"];
  auditRecord(std::move(e));
  co_return rsp;
}

asio::awaitable<HttpResponse> RestServer::routeGuarded(HttpRequest& req) {
  const Route* r = router.match(req);
  if (r == nullptr) co_return Router::notFound();
  // Signed-in requests to a linked route go through the gate and the audit of changes;
  // unauthenticated ones run the handler directly.
  if (r->record != nullptr && req.authenticated) co_return co_await dispatchChange(req, *r);
  HttpResponse rsp = co_await r->handler(req);
  // Tags only routes flagged for it and only 200 in-memory bodies that parse. The expose header
  // lets cross-origin scripts read the ETag.
  if (r->etag && rsp.status == 200 && !rsp.bodyFile) {
    auto j = OJson::parse(rsp.body, nullptr, false);
    if (!j.is_discarded()) {
      rsp.headers.emplace_back("ETag", recordTag(j));
      rsp.headers.emplace_back("access-control-expose-headers", "ETag");
    }
  }
  // HEAD shares the GET route: the headers, ETag included, stay and only the body is dropped.
  if (req.method == "HEAD") {
    rsp.body.clear();
    rsp.bodyFile.reset();
  }
  // Every other change a handler answered (actions of the lower roles) is recorded too.
  if (req.authenticated && r->method != "GET" && r->method != "OPTIONS" &&
      r->needs() != Role::none) {
    AuditEntry e = auditEntryOf(req, "change");
    e.status = rsp.status;
    e.message = firstStatusMessage(rsp);
    auditRecord(std::move(e));
  }
  co_return rsp;
}

}  // namespace orv

namespace orv {

HttpResponse RestServer::sessionAnswer(const HttpRequest& req, const RestRsrc& rsrc) const {
  HttpResponse rsp = restRspOkEncoded(
      routeMethods, rsrc,
      jsonEncode(Json{{"UserName", req.user}, {"Role", std::string(roleName(req.role))}}));
  return rsp;
}

HttpResponse RestServer::auditLogAnswer(const HttpRequest& req, const RestRsrc& rsrc) const {
  size_t skip = 0;
  size_t top = 50;
  std::string user;
  std::string path;
  for (const auto& [k, v] : req.query) {
    // Accepts only a whole unsigned decimal; "10x" or "-1" fails the request with "Invalid input
    // data." and no page is read.
    auto number = [&v](size_t& out) {
      size_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size()) return false;
      out = n;
      return true;
    };
    if (k == "skip" && !number(skip)) return restRspErrorStr(rsrc, "Invalid input data.");
    if (k == "top" && !number(top)) return restRspErrorStr(rsrc, "Invalid input data.");
    if (k == "user") user = v;
    if (k == "path") path = v;
  }
  // top is capped at kAuditPageMax; skip is passed through unchanged.
  top = std::min(top, kAuditPageMax);
  AuditPage page;
  // Without an audit trail the page stays default-built, which gives an empty entry list.
  if (audit) page = audit->read(skip, top, user, path);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : page.entries) list.push_back(e.toJson());
  nlohmann::ordered_json body;
  body["Entries"] = std::move(list);
  body["Total"] = page.total;
  return restRspOkEncoded(routeMethods, rsrc, jsonEncode(body));
}

}  // namespace orv
