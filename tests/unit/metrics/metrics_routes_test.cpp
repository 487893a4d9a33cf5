/*
 * Drives the metrics route through the server's full request handler, with a fake collection
 * source so that scrapes can be counted. The fixture sets up one server in a fixed order:
 * authentication, the root handler, the metrics handlers, then the preflight routes. It also swaps
 * the real fetch for two listed functions, and one of them is refused. The tests check that
 * credentials and the login throttle guard the route before any collection pass. They also check
 * that the Accept header picks between the text and OpenMetrics formats, and that scrapes which
 * overlap or fall within the cache time share one pass.
 */
#include "metrics/metrics_routes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rest/rest_response.h"
#include "support/run_co.h"

namespace orv {
namespace {

// Builds a Basic authorization value; the encoded length is four characters per started group of
// three bytes, so "prom:good" (9 bytes) gives 12 characters and "prom:bad" (8 bytes) also gives
// 12, the last of them padding.
std::string basic(std::string_view userPass) {
  std::string out(4 * ((userPass.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(userPass.data()),
                  static_cast<int>(userPass.size()));
  return "Basic " + out;
}

// Returns the value of the first header whose name matches exactly, case included, so the names
// the tests ask for must be spelled as the handler stores them.
std::optional<std::string> header(const HttpResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

class MetricsRoutesTest : public ::testing::Test {
 protected:
  // The credential callback counts every check and accepts only user prom with password good. The
  // 60 second cache time keeps every scrape of a test after the first on the same result, unless
  // the test changes it.
  MetricsRoutesTest() : server(gProdRestCfg(), OsProps{}), metrics(server) {
    server.initAuthentication(
        server.providerRoot(),
        [this](std::string, std::string user, std::string pw) -> asio::awaitable<bool> {
          ++credChecks;
          co_return user == "prom" && pw == "good";
        },
        {"tok-key1", "registration-secret-28-chars", "srv7"});
    server.addAuthentication();
    server.addRestRootHandler();
    MetricsSource source;
    source.sysPath = "/api/v1/Systems/srv7";
    metrics.initMetrics(std::move(source), std::chrono::seconds(60));
    // Routes collection through the fake below, so each pass shows up in passes.
    metrics.setFetch([this] { return fetch(); });
    metrics.addRestMetricsHandlers();
    server.addPreflightRoutes();
  }

  // The fake library: one function, counted passes; function "B" is refused.
  MetricsFetch fetch() {
    MetricsFetch f;
    // Each listing counts as one pass and names functions A and B.
    f.listFuncs = [this] {
      ++passes;
      auto coll = std::make_shared<JsonPcieFuncCollection>(std::string("/x"));
      for (const char* id : {"A", "B"})
        coll->addMember(std::make_shared<JsonPcieFunc>(id, std::string("/x/") + id));
      return coll;
    };
    f.getFunc = [](const JsonPcieFunc& listed) -> JsonDataPtr {
      // B comes back as a status instead of a record, which the route must count as a collection
      // error and leave out of the output.
      if (listed.id == "B") return restStsCreate("Adapter B not found.");
      auto full = std::make_shared<JsonPcieFunc>(*listed.id, listed.url);
      // The quotes test label escaping: they must appear as \" inside the model label of A's line.
      full->modelName = "Model \"X\"";
      return full;
    };
    return f;
  }

  HttpRequest request(std::string method, HeaderList headers) {
    HttpRequest req;
    req.method = std::move(method);
    // Target and path are both the metrics route, and every request built here carries the same
    // remote address.
    req.target = req.path = "/metrics";
    req.headers = std::move(headers);
    req.remoteAddress = "127.0.0.1";
    return req;
  }

  HttpResponse get(HeaderList headers) {
    auto req = request("GET", std::move(headers));
    // Runs the handler coroutine to completion and returns its response.
    return test::runCo(server.handle(req));
  }

  RestServerAuth server;
  RestServerMetrics metrics;
  // credChecks counts calls of the credential callback; passes counts listings made by the fake
  // source.
  int credChecks = 0;
  int passes = 0;
};

TEST_F(MetricsRoutesTest, CredentialsAsForTheApi) {
  auto none = get({});
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(header(none, "www-authenticate"), "Basic realm=\"Orvane Storage\"");
  EXPECT_EQ(get({{"authorization", basic("prom:bad")}}).status, 401);
  EXPECT_EQ(get({{"authorization", "Bearer not-a-token"}}).status, 401);
  EXPECT_EQ(passes, 0) << "no discovery pass for a refused scrape";

  auto ok = get({{"authorization", basic("prom:good")}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(header(ok, "content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(ok.body.find("orvanes_function_info{function=\"A\",model=\"Model \\\"X\\\"\""),
            std::string::npos)
      << ok.body;
  // Function B was refused by the library: left out, counted, and the scrape still answers.
  EXPECT_EQ(ok.body.find("function=\"B\""), std::string::npos);
  // Exactly one error, from B, in the function scope.
  EXPECT_NE(ok.body.find("orvanes_collect_errors_total{scope=\"function\"} 1\n"),
            std::string::npos);

  // Preflight needs no credentials and names the methods.
  auto pre = request("OPTIONS", {});
  auto rsp = test::runCo(server.handle(pre));
  EXPECT_EQ(rsp.status, 200);
  EXPECT_EQ(header(rsp, "Allow"), "OPTIONS, GET");
  EXPECT_TRUE(server.routeTableProblems().empty());
}

TEST_F(MetricsRoutesTest, FailedScrapesCountInTheLoginThrottle) {
  // Each refused login counts toward the throttle; after kMaxFailures of them, further logins are
  // refused.
  for (int i = 0; i < AuthThrottle::kMaxFailures; ++i)
    EXPECT_EQ(get({{"authorization", basic("prom:bad")}}).status, 401);
  // The count is saved so the next request can be shown to skip the credential check entirely.
  const int checks = credChecks;
  // Locked out: even the right password is refused without a check.
  EXPECT_EQ(get({{"authorization", basic("prom:good")}}).status, 401);
  EXPECT_EQ(credChecks, checks);
}

TEST_F(MetricsRoutesTest, OpenMetricsWhenTheScraperAsksForIt) {
  // OpenMetrics carries the implicit weight 1 here against 0.5 for text, so it wins.
  auto rsp = get({{"authorization", basic("prom:good")},
                  {"accept", "application/openmetrics-text;version=1.0.0,text/plain;q=0.5"}});
  EXPECT_EQ(rsp.status, 200);
  EXPECT_EQ(header(rsp, "content-type"),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
  // Guards the substr below, which would throw on a body shorter than six bytes.
  ASSERT_GE(rsp.body.size(), 6u);
  EXPECT_EQ(rsp.body.substr(rsp.body.size() - 6), "# EOF\n");
  // In OpenMetrics the TYPE line names the counter family without the _total suffix that its
  // sample carries; one pass has run so far.
  EXPECT_NE(
      rsp.body.find("# TYPE orvanes_collect_passes counter\norvanes_collect_passes_total 1\n"),
      std::string::npos);
  EXPECT_NE(rsp.body.find("# TYPE orvanes_collect_duration_seconds gauge\n"
                          "# UNIT orvanes_collect_duration_seconds seconds\n"),
            std::string::npos);
  EXPECT_NE(rsp.body.find("# TYPE orvanes_function info\norvanes_function_info{function=\"A\","),
            std::string::npos);

  // A scraper that prefers the text format gets it, though it would take OpenMetrics too.
  auto text =
      get({{"authorization", basic("prom:good")},
           {"accept", "text/plain;version=0.0.4;q=0.5,application/openmetrics-text;q=0.4"}});
  // Text at weight 0.5 outranks OpenMetrics at 0.4, and the text format carries neither the EOF
  // marker nor UNIT lines.
  EXPECT_EQ(header(text, "content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(text.body.find("# EOF"), std::string::npos);
  EXPECT_EQ(text.body.find("# UNIT"), std::string::npos);
}

// Scrapes while a pass runs share it; scrapes within the cache time share its result.
TEST_F(MetricsRoutesTest, OnePassForScrapesThatOverlapOrFollowWithinTheCacheTime) {
  asio::io_context io;
  int runs = 0;
  // The pass "takes" 50 ms on a timer, as a pass on another thread would: the worker is free.
  metrics.setPassRunner([&](std::function<MetricsPass()> task) -> asio::awaitable<MetricsPass> {
    ++runs;
    asio::steady_timer t(io, std::chrono::milliseconds(50));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return task();
  });
  std::vector<HttpResponse> answers;
  // Three copies of one authorized request, kept in a vector that lives until io.run returns.
  std::vector<HttpRequest> reqs(3, request("GET", {{"authorization", basic("prom:good")}}));
  for (auto& req : reqs)
    asio::co_spawn(io, server.handle(req), [&](std::exception_ptr e, HttpResponse r) {
      ASSERT_FALSE(e);
      answers.push_back(std::move(r));
    });
  // Returns once the timer has fired and all three handlers have finished.
  io.run();
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& a : answers) EXPECT_EQ(a.status, 200);
  // One runner call and one listing served all three overlapping scrapes.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(passes, 1);
  // Within the cache time: the same result, no new pass.
  EXPECT_EQ(get({{"authorization", basic("prom:good")}}).status, 200);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(metrics.totals().passes, 1u);

  // Without a cache time every scrape that finds no pass running makes one.
  metrics.initMetrics(MetricsSource{}, std::chrono::milliseconds(0));
  metrics.setPassRunner([&](std::function<MetricsPass()> task) -> asio::awaitable<MetricsPass> {
    ++runs;
    co_return task();
  });
  get({{"authorization", basic("prom:good")}});
  get({{"authorization", basic("prom:good")}});
  // One pass from before plus one for each of the two scrapes: 1 + 2 = 3.
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace orv
