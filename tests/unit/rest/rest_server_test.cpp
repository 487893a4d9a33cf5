/*
 * Unit tests for the REST server core: product configuration, the versioned API root, CORS header
 * rules, preflight and HEAD answers, route table bookkeeping, response builders, root record
 * builders, the middleware pipeline and per-route body limits. The fixture stacks a small system
 * provider on the root provider. Its validator first runs the root's validation, which includes
 * the version check, then rejects every system id but one, so errors from both levels show.
 * addSystemRoutes is called before addPreflightRoutes because preflight routes come from the
 * methods already listed. Requests run to completion through handle() via runCo.
 */
#include "rest/rest_server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/run_co.h"

namespace orv {
namespace {

using test::runCo;

// Target is set equal to path, while body and remote address stay empty. Query pairs are passed
// already split, with duplicates kept in order.
HttpRequest request(std::string method, std::string path, HeaderList headers = {},
                    std::vector<std::pair<std::string, std::string>> query = {}) {
  HttpRequest req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.target = req.path;
  req.headers = std::move(headers);
  req.query = std::move(query);
  return req;
}

// Exact, case-sensitive match on the name; the first occurrence wins.
std::optional<std::string> header(const HttpResponse& rsp, std::string_view name) {
  for (const auto& [k, v] : rsp.headers)
    if (k == name) return v;
  return std::nullopt;
}

// The CORS block in the order the server appends it; several tests compare whole header lists, so
// this order matters.
HeaderList cors(std::string methods, std::string origin) {
  return HeaderList{{"access-control-allow-origin", std::move(origin)},
                    {"access-control-allow-methods", std::move(methods)},
                    {"access-control-allow-headers", "origin, content-type, authorization"},
                    {"access-control-allow-credentials", "true"}};
}

// The exact encoding of the root record: one space of indent per level and no trailing newline,
// which the whole-body comparisons rely on.
const char* const kRootBody =
    "{\n"
    " \"Url\": \"/api/v1\",\n"
    " \"Name\": \"Orvane Storage\",\n"
    " \"Version\": {\n"
    "  \"Major\": 1,\n"
    "  \"Minor\": 0,\n"
    "  \"Patch\": 14,\n"
    "  \"BldType\": 3,\n"
    "  \"Changeset\": \"6f1591867828\",\n"
    "  \"Version\": \"1.00.14\"\n"
    " }\n"
    "}";

// The id is the text after "v" in the path, quoted as given; for example "/api/v3/Systems/other"
// gives "3".
std::string versionError(const std::string& id) {
  return "{\n \"Status\": [\n  {\n   \"Message\": \"API version " + id +
         " is not supported.\",\n   \"Severity\": \"error\",\n   \"Id\": \"apiNotFound\"\n  }\n ]\n}";
}

// A server with the root handler and a small system level on top of the root provider, the way
// a resource family builds on it.
class RestServerTest : public testing::Test {
 protected:
  using SysProvider = RestProviderBasic<RestRsrcSystem, JsonData>;

  RestServerTest() : srv(gProdRestCfg(), OsProps{}) {
    sysProvider = std::make_unique<SysProvider>(
        [this](const std::optional<std::string>& sn) {
          // The system resource is derived from the root resource, so its URL starts with the
          // versioned root.
          return RestRsrcSystem::fromParent(srv.providerRoot().buildRsrc(sn));
        },
        [this](const HttpRequest& req) {
          auto v = srv.providerRoot().validateRequest(req);
          SysProvider::Validation out{RestRsrcSystem::fromParent(v.rsrc), std::move(v.error)};
          // An error from the root is kept unchanged, so the version check wins. Otherwise the id,
          // or the wild id when the path gives none, must be srv7, else the answer is a
          // sysNotFound error naming the id.
          if (!out.error && out.rsrc->id.value_or(out.rsrc->wildId) != "srv7")
            out.error = srv.restRspErrorStr(*out.rsrc, out.rsrc->id.value_or("") + " was not found.",
                                            JsonStsId::sysNotFound);
          return out;
        },
        [](SysProvider::Builder) {});
  }

  HttpResponse run(HttpRequest req) { return runCo(srv.handle(req)); }

  // GET and POST on Systems/<sysId>, POST on Systems/<sysId>/Rescan, POST on an unlisted level.
  void addSystemRoutes() {
    // Built without an id, so its text still holds the placeholders and serves both as the route
    // pattern and as the resource that route answers for.
    auto sys = sysProvider->buildRsrc(std::nullopt);
    // Answers a record with the validated resource's URL and id, so a test can read what the
    // provider resolved from the path.
    auto echoRsrc = [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
      co_return co_await sysProvider->procRequest(req, [this](auto rsrc) -> asio::awaitable<HttpResponse> {
        JsonRsrc rec(rsrc->toString(), rsrc->id);
        co_return srv.restRspOk(*rsrc, rec);
      });
    };
    srv.addRestGetHandler(sys->toString(), *sys, echoRsrc);
    srv.addRestPostHandler(sys->toString(), Role::Administrator, *sys, echoRsrc);
    // Rescan gets its own pattern with the Operator role, while the system level itself requires
    // Administrator for POST.
    srv.addRestPostHandler(sys->copy(std::string("Rescan"))->toString(), Role::Operator, *sys->copy(std::string("Rescan")), echoRsrc);
    // This handler validates at the system level, then clears the sub node of the MpDirectors
    // resource. The answer is therefore made for a level that has no listed methods of its own.
    auto mpd = std::make_shared<RestRsrcMpd>(sysProvider->buildRsrc(std::nullopt), std::string("Rescan"));
    srv.addRestPostHandler(mpd->toString(), Role::Administrator, *mpd, [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
      auto v = sysProvider->validateRequest(req);
      auto mpd = RestRsrcMpd::fromParent(v.rsrc);
      mpd->subNode.reset();
      JsonData empty;
      co_return srv.restRspOk(*mpd, empty);
    });
    // RouteBody::upload marks this body for a file and for the upload size limit, as the
    // bodyToFile and bodyLimit tests check.
    srv.addRestPostHandler(sys->copy(std::string("FlashManagement"))->toString(), Role::Administrator,
                           *sys->copy(std::string("FlashManagement")), echoRsrc, RouteBody::upload);
  }

  RestServer srv;
  std::unique_ptr<SysProvider> sysProvider;
};

TEST_F(RestServerTest, ProductConfiguration) {
  const auto& cfg = gProdRestCfg();
  EXPECT_EQ(cfg.apiVersionMin, 1.0);
  EXPECT_EQ(cfg.apiVersionMax, 1.0);
  EXPECT_EQ(cfg.port, 40501);
  EXPECT_EQ(cfg.product.productId, "orvanes");
  EXPECT_EQ(cfg.product.productName, "Orvane Storage");
  ASSERT_TRUE(cfg.version);
  EXPECT_EQ(cfg.version->toString(), "1.00.14");
  // Each call returns the same configuration object.
  EXPECT_EQ(&cfg, &gProdRestCfg());
}

TEST_F(RestServerTest, RootGetAnswersRootRecord) {
  srv.addRestRootHandler();
  auto rsp = run(request("GET", "/api/v1"));
  EXPECT_EQ(rsp.status, 200);
  EXPECT_EQ(rsp.body, kRootBody);
  HeaderList expected{{"content-type", "application/json"}};
  for (auto& h : cors("OPTIONS, GET", "*")) expected.push_back(h);
  EXPECT_EQ(rsp.headers, expected);
  // The root pattern is the first entry listed, with its version placeholder.
  EXPECT_EQ(srv.routeMethods.entries().at(0).first, "/api/v<apiVersion>");
}

TEST_F(RestServerTest, RootVersionCheck) {
  srv.addRestRootHandler();
  struct Case {
    const char* path;
    int status;
    std::string url;  // accepted: the record's URL; rejected: the id in the message
  };
  // Only versions within the configured minimum and maximum, both 1.0, are accepted, so "1.0" and
  // "1.00" pass while "1.01" and "0.5" fail. Text that is not a plain number fails too. An
  // accepted record keeps the path's own spelling in its Url.
  const Case cases[] = {
      {"/api/v1", 200, "/api/v1"},   {"/api/v1.0", 200, "/api/v1.0"}, {"/api/v1.00", 200, "/api/v1.00"},
      {"/api/v2", 500, "2"},         {"/api/vx", 500, "x"},           {"/api/v0.5", 500, "0.5"},
      {"/api/v1.01", 500, "1.01"},   {"/api/vnan", 500, "nan"},       {"/api/v1e0x", 500, "1e0x"},
  };
  for (const auto& c : cases) {
    auto rsp = run(request("GET", c.path));
    EXPECT_EQ(rsp.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(Json::parse(rsp.body)["Url"], c.url) << c.path;
    } else {
      EXPECT_EQ(rsp.body, versionError(c.url)) << c.path;
      EXPECT_EQ(header(rsp, "content-type"), "application/json");
      // Even the version error carries the methods of the root pattern.
      EXPECT_EQ(header(rsp, "access-control-allow-methods"), "OPTIONS, GET");
    }
  }
}

TEST_F(RestServerTest, CorsOriginEcho) {
  srv.addRestRootHandler();
  // Without a configured origin list, a sent origin is echoed and a missing one becomes "*".
  auto with = run(request("GET", "/api/v1", {{"origin", "https://console.local"}}));
  EXPECT_EQ(header(with, "access-control-allow-origin"), "https://console.local");
  auto without = run(request("GET", "/api/v1"));
  EXPECT_EQ(header(without, "access-control-allow-origin"), "*");
  // Errors carry the same headers.
  auto err = run(request("GET", "/api/v9", {{"origin", "https://o"}}));
  EXPECT_EQ(err.status, 500);
  EXPECT_EQ(header(err, "access-control-allow-origin"), "https://o");
}

TEST_F(RestServerTest, CorsOriginsListEchoesOnlyListedOrigins) {
  srv.addRestRootHandler();
  addSystemRoutes();
  srv.addPreflightRoutes();
  // With a list set, CORS headers appear only for a listed origin. Any other origin, or no origin
  // at all, gets no access-control header at all.
  srv.corsOrigins = std::vector<std::string>{"https://console.local", "https://ops.local"};
  auto hasCors = [](const HttpResponse& rsp) {
    for (const auto& [k, v] : rsp.headers)
      if (k.starts_with("access-control-")) return true;
    return false;
  };
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::optional<std::string> origin;
    bool cors;
  };
  const Case cases[] = {
      {"listed", "GET", "/api/v1", "https://ops.local", true},
      {"listed_error", "GET", "/api/v9", "https://console.local", true},
      {"other_origin", "GET", "/api/v1", "https://evil.example", false},
      {"other_origin_error", "GET", "/api/v9", "https://evil.example", false},
      {"no_origin", "GET", "/api/v1", std::nullopt, false},
      {"listed_preflight", "OPTIONS", "/api/v1/Systems/srv7", "https://console.local", true},
      {"other_preflight", "OPTIONS", "/api/v1/Systems/srv7", "https://evil.example", false},
  };
  for (const auto& c : cases) {
    HeaderList h;
    if (c.origin) h.emplace_back("origin", *c.origin);
    auto rsp = run(request(c.method, c.path, h));
    EXPECT_EQ(hasCors(rsp), c.cors) << c.name;
    if (c.cors) {
      EXPECT_EQ(header(rsp, "access-control-allow-origin"), c.origin) << c.name;
    }
    // Allow is sent on preflight answers whether or not CORS headers survive.
    if (std::string(c.method) == "OPTIONS") {
      EXPECT_EQ(header(rsp, "Allow"), "OPTIONS, GET, POST") << c.name;
    }
  }
  // Refused in the pipeline: the same rule.
  srv.addMiddleware([](HttpRequest&) -> asio::awaitable<std::optional<HttpResponse>> {
    HttpResponse r = HttpResponse::text(401, "Unauthorized");
    for (auto& h : httpHdrCors("OPTIONS", std::nullopt)) r.headers.push_back(h);
    co_return r;
  });
  // The middleware's refusal is filtered by the same rule: its own CORS headers are dropped for an
  // unlisted origin and kept for a listed one.
  EXPECT_FALSE(hasCors(run(request("GET", "/api/v1", {{"origin", "https://evil.example"}}))));
  EXPECT_TRUE(hasCors(run(request("GET", "/api/v1", {{"origin", "https://ops.local"}}))));
}

TEST_F(RestServerTest, UploadRefusalIsAStatusEntryOfTheRoute) {
  addSystemRoutes();
  auto req = request("POST", "/api/v1/Systems/srv7/FlashManagement", {{"origin", "https://ui"}});
  // Only a route registered with an upload body takes its body to a file.
  EXPECT_TRUE(srv.bodyToFile(req));
  EXPECT_FALSE(srv.bodyToFile(request("POST", "/api/v1/Systems/srv7")));
  // The flag picks the message, true for a busy update and false for a failed save. Either way the
  // answer is a 500 status record carrying the route's methods and the request's origin.
  auto busy = srv.uploadRefused(req, true);
  EXPECT_EQ(busy.status, 500);
  EXPECT_NE(busy.body.find("\"Message\": \"Another firmware update is in progress.\""), std::string::npos)
      << busy.body;
  EXPECT_EQ(header(busy, "access-control-allow-methods"), "OPTIONS, POST");
  EXPECT_EQ(header(busy, "access-control-allow-origin"), "https://ui");
  auto failed = srv.uploadRefused(req, false);
  EXPECT_NE(failed.body.find("Failed to save firmware file for update."), std::string::npos);
}

TEST_F(RestServerTest, HeadOnGetRoute) {
  srv.addRestRootHandler();
  auto get = run(request("GET", "/api/v1"));
  auto head = run(request("HEAD", "/api/v1"));
  EXPECT_EQ(head.status, 200);
  // HEAD keeps every header of the GET answer, content-type included, and drops only the body.
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_TRUE(head.body.empty());
}

TEST_F(RestServerTest, PreflightAnswers) {
  srv.addRestRootHandler();
  addSystemRoutes();
  srv.addPreflightRoutes();
  // Any system id matches the preflight pattern without validation. The answer has Allow first,
  // then the CORS block.
  auto rsp = run(request("OPTIONS", "/api/v1/Systems/anything", {{"origin", "https://ui"}}));
  EXPECT_EQ(rsp.status, 200);
  EXPECT_TRUE(rsp.body.empty());
  HeaderList expected{{"Allow", "OPTIONS, GET, POST"}};
  for (auto& h : cors("OPTIONS, GET, POST", "https://ui")) expected.push_back(h);
  EXPECT_EQ(rsp.headers, expected);

  auto root = run(request("OPTIONS", "/api/v1"));
  EXPECT_EQ(header(root, "Allow"), "OPTIONS, GET");
  EXPECT_EQ(header(root, "access-control-allow-origin"), "*");

  // A pattern with no listed methods has no OPTIONS route, so the router's plain 404 answers.
  auto none = run(request("OPTIONS", "/api/v1/Nowhere"));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "Route not found");
}

TEST_F(RestServerTest, RouteTableInvariants) {
  srv.addRestRootHandler();
  addSystemRoutes();
  srv.addPreflightRoutes();
  EXPECT_EQ(srv.routeTableProblems(), std::vector<std::string>{});
  // Every pattern listed has its OPTIONS route, in the order of first registration.
  std::vector<std::string> options;
  // OPTIONS routes are compared with listed patterns in order: index 0 is the root, 1 the system
  // and 2 its Rescan action.
  for (const auto& r : srv.router.routes())
    if (r.method == "OPTIONS") options.push_back(r.pattern.text());
  std::vector<std::string> listed;
  for (const auto& [p, m] : srv.routeMethods.entries()) listed.push_back(p);
  EXPECT_EQ(options, listed);
  EXPECT_EQ(listed.at(1), "/api/v<apiVersion>/Systems/<sysId>");
  EXPECT_EQ(listed.at(2), "/api/v<apiVersion>/Systems/<sysId>/Rescan");
}

TEST_F(RestServerTest, ActionCarriesMethodsOfItsLevel) {
  addSystemRoutes();
  // Sub-node cleared before the body runs: the methods of Systems/<sysId> itself.
  auto rescan = run(request("POST", "/api/v1/Systems/srv7/Rescan"));
  EXPECT_EQ(rescan.status, 200);
  EXPECT_EQ(header(rescan, "access-control-allow-methods"), "OPTIONS, GET, POST");
  // The Url is the system's, not Rescan's, so the body ran with the system-level resource.
  EXPECT_EQ(Json::parse(rescan.body)["Url"], "/api/v1/Systems/srv7");
  // A level with no registration of its own.
  auto mpd = run(request("POST", "/api/v1/Systems/srv7/MpDirectors/3/Rescan"));
  EXPECT_EQ(mpd.status, 200);
  EXPECT_EQ(header(mpd, "access-control-allow-methods"), "OPTIONS");
}

TEST_F(RestServerTest, FamilyValidationErrorsPassThrough) {
  addSystemRoutes();
  // A well-formed but unknown system id gives a 500 with the family's sysNotFound id.
  auto unknown = run(request("GET", "/api/v1/Systems/other"));
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(Json::parse(unknown.body)["Status"][0]["Id"], "sysNotFound");
  // The version check of the root comes first.
  auto version = run(request("GET", "/api/v3/Systems/other"));
  EXPECT_EQ(version.body, versionError("3"));
}

TEST_F(RestServerTest, QueryReachesResource) {
  addSystemRoutes();
  // Repeated keys gather into one list in request order, and other keys are kept. Here
  // "collection" and "x" give two keys, with "collection" first in key order.
  auto sys = sysProvider->validateRequest(
      request("GET", "/api/v1/Systems/srv7", {}, {{"collection", "adap"}, {"x", "1"}, {"collection", "mpd"}}));
  ASSERT_FALSE(sys.error);
  ASSERT_TRUE(RestRsrcRoot::of(*sys.rsrc).queryParams);
  const auto& q = *RestRsrcRoot::of(*sys.rsrc).queryParams;
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.begin()->first, "collection");
  EXPECT_EQ(q.at("collection"), (std::vector<std::string>{"adap", "mpd"}));
  // True because "mpd" is among the collection values.
  EXPECT_TRUE(sys.rsrc->queryCollection("mpd"));
}

TEST_F(RestServerTest, RestRspOf) {
  auto rsrc = RestRsrcRoot::fromParent(std::string("/api/v1"));
  auto info = [](JsonStsSev sev, std::optional<JsonStsId> id) {
    auto d = std::make_shared<JsonData>();
    d->addSts("missing", sev, id);
    return d;
  };
  auto twoInfos = info(JsonStsSev::info, JsonStsId::devNotFound);
  twoInfos->addSts("again", JsonStsSev::info, JsonStsId::devNotFound);
  struct Case {
    const char* name;
    std::shared_ptr<JsonData> data;
    bool notFoundOk;
    int status;
  };
  // A 200 needs a record of the requested type, or, with notFoundOk, a status record with exactly
  // one info entry whose id is devNotFound. Every other case, null included, is a 500. When a
  // record is given, the body is its encoding.
  const Case cases[] = {
      {"record_of_type", std::make_shared<JsonVersion>(1, 0, 0, 0, "c", "1.00.0"), false, 200},
      {"record_of_other_type", std::make_shared<JsonRsrc>("/x"), false, 500},
      {"status_record", restStsCreate("failed"), false, 500},
      {"not_found_info_allowed", info(JsonStsSev::info, JsonStsId::devNotFound), true, 200},
      {"not_found_info_not_allowed", info(JsonStsSev::info, JsonStsId::devNotFound), false, 500},
      {"not_found_as_warning", info(JsonStsSev::warning, JsonStsId::devNotFound), true, 500},
      {"info_with_other_id", info(JsonStsSev::info, JsonStsId::pcieNotFound), true, 500},
      {"info_without_id", info(JsonStsSev::info, std::nullopt), true, 500},
      {"two_entries", twoInfos, true, 500},
      {"no_record", nullptr, true, 500},
  };
  for (const auto& c : cases) {
    auto rsp = srv.restRspOf<JsonVersion>(*rsrc, c.data, c.notFoundOk);
    EXPECT_EQ(rsp.status, c.status) << c.name;
    EXPECT_EQ(header(rsp, "content-type"), "application/json") << c.name;
    if (c.data) {
      EXPECT_EQ(rsp.body, jsonEncode(c.data->toJson())) << c.name;
    }
  }
}

TEST_F(RestServerTest, ErrorStrBody) {
  auto rsrc = RestRsrcRoot::fromParent(std::string("/api/v1"));
  // Without an id argument, the status entry has no "Id" field.
  auto rsp = srv.restRspErrorStr(*rsrc, "Invalid input data.");
  EXPECT_EQ(rsp.status, 500);
  EXPECT_EQ(rsp.body, "{\n \"Status\": [\n  {\n   \"Message\": \"Invalid input data.\",\n   \"Severity\": \"error\"\n  }\n ]\n}");
}

TEST_F(RestServerTest, RootBuilders) {
  srv.addRestRootHandler();
  std::vector<std::string> calls;
  srv.providerRoot().addJsonBuilder(
      [&](std::shared_ptr<JsonRoot> rec, std::shared_ptr<RestRsrcRoot> root) -> asio::awaitable<std::optional<HttpResponse>> {
        calls.push_back("systems");
        rec->systems = std::make_shared<JsonSystemCollection>(root->toString() + "/Systems");
        rec->systems->addUrl(std::make_shared<JsonSystemRsrc>(root->toString() + "/Systems/srv7", "srv7"));
        co_return std::nullopt;
      });
  auto rsp = run(request("GET", "/api/v1"));
  EXPECT_EQ(rsp.status, 200);
  auto body = Json::parse(rsp.body);
  EXPECT_EQ(body["Systems"]["Url"], "/api/v1/Systems");
  EXPECT_EQ(body["Systems"]["Urls"][0]["Id"], "srv7");

  // A builder that answers replaces the record; later builders do not run.
  srv.providerRoot().addJsonBuilder(
      [&](std::shared_ptr<JsonRoot>, std::shared_ptr<RestRsrcRoot> root) -> asio::awaitable<std::optional<HttpResponse>> {
        calls.push_back("answer");
        co_return srv.restRspErrorStr(*root, "busy");
      });
  srv.providerRoot().addJsonBuilder(
      [&](std::shared_ptr<JsonRoot>, std::shared_ptr<RestRsrcRoot>) -> asio::awaitable<std::optional<HttpResponse>> {
        calls.push_back("late");
        co_return std::nullopt;
      });
  // Adding builders drops the kept record, so "systems" runs again, then "answer" replaces the
  // record and "late" never runs.
  calls.clear();
  auto replaced = run(request("GET", "/api/v1"));
  EXPECT_EQ(replaced.status, 500);
  EXPECT_EQ(Json::parse(replaced.body)["Status"][0]["Message"], "busy");
  EXPECT_EQ(calls, (std::vector<std::string>{"systems", "answer"}));
}

// The root record is encoded once per version and kept; the answer's headers are still the
// request's own (the origin echoed), and a builder added later is in the next answer.
TEST_F(RestServerTest, RootRecordKeptPerVersion) {
  srv.addRestRootHandler();
  int runs = 0;
  srv.providerRoot().addJsonBuilder(
      [&](std::shared_ptr<JsonRoot> rec, std::shared_ptr<RestRsrcRoot> root) -> asio::awaitable<std::optional<HttpResponse>> {
        ++runs;
        rec->systems = std::make_shared<JsonSystemCollection>(root->toString() + "/Systems");
        co_return std::nullopt;
      });
  auto first = run(request("GET", "/api/v1"));
  auto second = run(request("GET", "/api/v1", {{"origin", "https://console.example"}}));
  // The second request is served from the kept encoding, so the builder ran only once.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(header(first, "access-control-allow-origin"), "*");
  EXPECT_EQ(header(second, "access-control-allow-origin"), "https://console.example");
  EXPECT_EQ(header(second, "content-type"), "application/json");

  srv.providerRoot().addJsonBuilder(
      [&](std::shared_ptr<JsonRoot> rec, std::shared_ptr<RestRsrcRoot>) -> asio::awaitable<std::optional<HttpResponse>> {
        rec->systems->addUrl(std::make_shared<JsonSystemRsrc>("/api/v1/Systems/late", "late"));
        co_return std::nullopt;
      });
  auto later = run(request("GET", "/api/v1"));
  EXPECT_EQ(Json::parse(later.body)["Systems"]["Urls"][0]["Id"], "late");
  // Adding a builder discarded the kept record, so both builders ran for this answer.
  EXPECT_EQ(runs, 2);
}

TEST_F(RestServerTest, AddingBuilderWhileBuildersRunIsAnError) {
  srv.addRestRootHandler();
  srv.providerRoot().addJsonBuilder(
      [this](std::shared_ptr<JsonRoot>, std::shared_ptr<RestRsrcRoot>) -> asio::awaitable<std::optional<HttpResponse>> {
        srv.providerRoot().addJsonBuilder(nullptr);
        co_return std::nullopt;
      });
  testing::internal::CaptureStderr();
  auto rsp = run(request("GET", "/api/v1"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rsp.status, 500);
  // The nested add is refused: an error goes to stderr, the request answers 500, and the list
  // keeps its one builder.
  EXPECT_EQ(srv.rootBuilders.size(), 1u);
}

TEST_F(RestServerTest, HandlerExceptionIs500) {
  auto root = std::make_shared<RestRsrcRoot>(std::nullopt, std::string("Boom"));
  srv.addRestGetHandler(root->toString(), *root, [](HttpRequest&) -> asio::awaitable<HttpResponse> {
    throw std::runtime_error("disk on fire");
    co_return HttpResponse{};
  });
  testing::internal::CaptureStderr();
  auto rsp = run(request("GET", "/api/v1/Boom"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rsp.status, 500);
  EXPECT_EQ(rsp.body, "Internal Server Error");
  EXPECT_TRUE(header(rsp, "content-type")->starts_with("text/plain"));
  // An exception from a handler is logged as a fixed line followed by its message, and answered as
  // plain-text 500.
  EXPECT_EQ(err, "Error thrown by handler.\ndisk on fire\n");
}

TEST_F(RestServerTest, PipelineRunsBeforeRouter) {
  srv.addRestRootHandler();
  std::vector<std::string> seen;
  srv.addMiddleware([&](HttpRequest& req) -> asio::awaitable<std::optional<HttpResponse>> {
    seen.push_back("first " + req.path);
    co_return std::nullopt;
  });
  srv.addMiddleware([&](HttpRequest& req) -> asio::awaitable<std::optional<HttpResponse>> {
    seen.push_back("second");
    if (req.header("authorization")) co_return std::nullopt;
    co_return HttpResponse::text(401, "Unauthorized");
  });
  auto refused = run(request("GET", "/api/v1"));
  EXPECT_EQ(refused.status, 401);
  // The capitalized header name still passes the second middleware, because header lookup ignores
  // case.
  auto admitted = run(request("GET", "/api/v1", {{"Authorization", "Basic x"}}));
  EXPECT_EQ(admitted.status, 200);
  // Each request runs the middlewares in the order added, and the second's refusal stops routing.
  EXPECT_EQ(seen, (std::vector<std::string>{"first /api/v1", "second", "first /api/v1", "second"}));

  // admit alone: passes or answers, without routing.
  auto req = request("GET", "/nowhere", {{"authorization", "Bearer t"}});
  // admit runs only the pipeline. Both middlewares pass here, so there is no answer, even though
  // the path has no route.
  EXPECT_FALSE(runCo(srv.admit(req)).has_value());
}

TEST_F(RestServerTest, ThrowingMiddlewareIs500) {
  srv.addMiddleware([](HttpRequest&) -> asio::awaitable<std::optional<HttpResponse>> {
    throw std::runtime_error("bad middleware");
    co_return std::nullopt;
  });
  testing::internal::CaptureStderr();
  auto rsp = run(request("GET", "/api/v1"));
  // A throwing middleware is logged and answered exactly like a throwing handler.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error thrown by handler.\nbad middleware\n");
  EXPECT_EQ(rsp.status, 500);
  EXPECT_EQ(rsp.body, "Internal Server Error");
}

TEST_F(RestServerTest, BodyLimitByRoute) {
  addSystemRoutes();
  srv.limits.jsonBody = 10;
  srv.limits.uploadBody = 1000;
  EXPECT_EQ(srv.bodyLimit(request("POST", "/api/v1/Systems/srv7/FlashManagement")), 1000u);
  EXPECT_EQ(srv.bodyLimit(request("POST", "/api/v1/Systems/srv7")), 10u);
  // Upload routes get uploadBody, and every other path, unrouted ones included, gets jsonBody.
  EXPECT_EQ(srv.bodyLimit(request("POST", "/api/v1/Unknown")), 10u);
}

TEST(RestHeaders, CorsAndGzip) {
  // A missing origin gives "*" in the CORS block.
  EXPECT_EQ(httpHdrCors("OPTIONS, GET", std::nullopt), cors("OPTIONS, GET", "*"));
  EXPECT_EQ(httpHdrCors("OPTIONS", "https://x"), cors("OPTIONS", "https://x"));
  EXPECT_EQ(httpHdrGzip(12345),
            (HeaderList{{"content-type", "application/gzip"}, {"content-length", "12345"}}));
}

TEST(HttpTypes, HeaderLookupIgnoresCase) {
  HttpRequest req;
  req.headers = {{"origin", "a"}, {"Origin", "b"}, {"x-y", ""}};
  // Lookup ignores case and the first match wins; an empty value is present, unlike a missing
  // header.
  EXPECT_EQ(req.header("ORIGIN"), "a");
  EXPECT_EQ(req.header("x-y"), "");
  EXPECT_FALSE(req.header("x").has_value());
}

}  // namespace
}  // namespace orv
