#include "rest/router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/run_co.h"

namespace orv {
namespace {

using test::runCo;

// Answers its tag followed by the placeholder values of the route that the request reached.
HttpHandler answer(std::string tag) {
  return [tag](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    std::string body = tag;
    std::vector<std::string> params;
    if (req.route != nullptr && req.route->pattern.match(req.path, &params)) {
      for (const auto& p : params) body += "|" + p;
    }
    co_return HttpResponse::text(200, body);
  };
}

HttpResponse call(const Router& r, std::string method, std::string path) {
  HttpRequest req;
  req.method = std::move(method);
  req.path = std::move(path);
  return runCo(r.route(req));
}

TEST(RoutePattern, Matching) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
    std::vector<std::string> params;
  };
  const Case cases[] = {
      {"/api/v<apiVersion>", "/api/v1", true, {"1"}},
      {"/api/v<apiVersion>", "/api/vx", true, {"x"}},
      {"/api/v<apiVersion>", "/api/v", false, {}},           // placeholder needs a character
      {"/api/v<apiVersion>", "/api/1", false, {}},           // literal prefix required
      {"/api/v<apiVersion>", "/api/v1/", false, {}},         // trailing slash is another segment
      {"/api/v<apiVersion>", "/api/v1/Systems", false, {}},  // placeholder never spans "/"
      {"/api/v<apiVersion>/Systems/<sysId>", "/api/v1/Systems/srv7", true, {"1", "srv7"}},
      {"/api/v<apiVersion>/Systems/<sysId>", "/api/v1/Systems//srv7", false, {}},
      {"/api/v<apiVersion>/Systems/<sysId>", "/api/v1/systems/srv7", false, {}},  // case matters
      {"/a/<x>.<y>", "/a/f.tar.gz", true, {"f.tar", "gz"}},
      {"/a/<x>-end", "/a/-end", false, {}},
      {"/a/b", "/a/b", true, {}},
  };
  for (const auto& c : cases) {
    RoutePattern p(c.pattern);
    std::vector<std::string> params;
    EXPECT_EQ(p.match(c.path, &params), c.match) << c.pattern << " vs " << c.path;
    EXPECT_EQ(params, c.params) << c.pattern << " vs " << c.path;
  }
}

TEST(Router, FirstMatchInRegistrationOrder) {
  Router r;
  r.add("GET", "/api/v<v>/Systems/<id>", answer("wild"));
  r.add("GET", "/api/v<v>/Systems/fixed", answer("fixed"));
  r.add("POST", "/api/v<v>/Systems/<id>", answer("post"));
  EXPECT_EQ(call(r, "GET", "/api/v1/Systems/fixed").body, "wild|1|fixed");
  EXPECT_EQ(call(r, "POST", "/api/v1/Systems/a").body, "post|1|a");
}

TEST(Router, HeadAnswersLikeGetWithoutBody) {
  Router r;
  r.add("GET", "/x/<id>", answer("get"));
  auto get = call(r, "GET", "/x/1");
  auto head = call(r, "HEAD", "/x/1");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_EQ(head.body, "");
  // POST routes do not answer HEAD.
  Router p;
  p.add("POST", "/x", answer("post"));
  EXPECT_EQ(call(p, "HEAD", "/x").status, 404);
}

TEST(Router, NoMatchIs404PlainText) {
  Router r;
  r.add("GET", "/x", answer("get"));
  for (auto [method, path] : {std::pair{"GET", "/y"}, std::pair{"POST", "/x"}, std::pair{"OPTIONS", "/x"}}) {
    auto rsp = call(r, method, path);
    EXPECT_EQ(rsp.status, 404);
    EXPECT_EQ(rsp.body, "Route not found");
    ASSERT_FALSE(rsp.headers.empty());
    EXPECT_EQ(rsp.headers[0].first, "content-type");
    EXPECT_TRUE(rsp.headers[0].second.starts_with("text/plain"));
  }
}

TEST(RouteMethods, AccumulatesInOrder) {
  RouteMethods m;
  m.add("/b", "GET");
  m.add("/a", "POST");
  m.add("/b", "POST");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.entries()[0], (std::pair<std::string, std::string>{"/b", "OPTIONS, GET, POST"}));
  EXPECT_EQ(m.entries()[1], (std::pair<std::string, std::string>{"/a", "OPTIONS, POST"}));
  EXPECT_EQ(*m.find("/a"), "OPTIONS, POST");
  EXPECT_EQ(m.find("/c"), nullptr);
}

TEST(RouteTable, ProblemsAreFound) {
  Router r;
  RouteMethods m;
  r.add("GET", "/a", answer("a"));
  m.add("/a", "GET");
  EXPECT_TRUE(routeTableProblems(r, m, false).empty());
  // Preflight expected but missing.
  EXPECT_EQ(routeTableProblems(r, m, true), std::vector<std::string>{"OPTIONS /a: listed but not routed"});
  r.add("OPTIONS", "/a", answer("o"));
  EXPECT_TRUE(routeTableProblems(r, m, true).empty());
  // Duplicate pattern for one method, a route without handler, a listed method without route.
  r.add("GET", "/a", answer("again"));
  r.add("POST", "/b", nullptr);
  m.add("/c", "POST");
  auto problems = routeTableProblems(r, m, false);
  EXPECT_EQ(problems, (std::vector<std::string>{"GET /a: registered twice", "POST /b: no handler",
                                                "POST /c: listed but not routed"}));
}

}  // namespace
}  // namespace orv
