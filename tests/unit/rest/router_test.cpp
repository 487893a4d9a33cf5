/*
 * Unit tests for the routing pieces: RoutePattern matching and the offsets it records,
 * routeValueOf, Router dispatch, RouteMethods and routeTableProblems. Handlers built by answer
 * echo the values the router passed, so the body shows which route matched and what it captured.
 * Dispatch is checked for first match in registration order, HEAD served by GET routes and a
 * plain-text 404 for no match. The route table checks cover duplicates, missing handlers, missing
 * roles, and listed patterns that have no route.
 */
#include "rest/router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/run_co.h"

namespace orv {
namespace {

using test::runCo;

// Answers its tag followed by the placeholder values the router handed to it.
HttpHandler answer(std::string tag) {
  // The tag is captured by value, so the handler keeps it after answer returns.
  return [tag](HttpRequest& req) -> asio::awaitable<HttpResponse> {
    std::string body = tag;
    for (const auto& v : req.routeValues) body += "|" + std::string(v.name) + "=" + v.value;
    co_return HttpResponse::text(200, body);
  };
}

// "name=value@end" for each value, for comparing matches in one line.
std::vector<std::string> described(const RouteValues& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(std::string(v.name) + "=" + v.value + "@" + std::to_string(v.end));
  return out;
}

// Routes directly with no headers, bypassing the server's pipeline.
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
    std::vector<std::string> values;  // name=value@offset just past the value's segment
  };
  // The end offset is just past the value's segment: "/api/v1" is 7 characters long, and
  // "/api/v1/Systems/srv7" is 20. In "/a/f.tar.gz" both values share one segment and end at 11,
  // with the literal "." taking the last dot. "/a/-end" fails because a placeholder needs at least
  // one character.
  const Case cases[] = {
      {"/api/v<apiVersion>", "/api/v1", true, {"apiVersion=1@7"}},
      {"/api/v<apiVersion>", "/api/vx", true, {"apiVersion=x@7"}},
      {"/api/v<apiVersion>", "/api/v", false, {}},           // placeholder needs a character
      {"/api/v<apiVersion>", "/api/1", false, {}},           // literal prefix required
      {"/api/v<apiVersion>", "/api/v1/", false, {}},         // trailing slash is another segment
      {"/api/v<apiVersion>", "/api/v1/Systems", false, {}},  // placeholder never spans "/"
      {"/api/v<apiVersion>/Systems/<sysId>", "/api/v1/Systems/srv7", true,
       {"apiVersion=1@7", "sysId=srv7@20"}},
      {"/api/v<apiVersion>/Systems/<sysId>/Report", "/api/v1/Systems/srv7/Report", true,
       {"apiVersion=1@7", "sysId=srv7@20"}},
      {"/api/v<apiVersion>/Systems/<sysId>", "/api/v1/Systems//srv7", false, {}},
      {"/api/v<apiVersion>/Systems/<sysId>", "/api/v1/systems/srv7", false, {}},  // case matters
      {"/a/<x>.<y>", "/a/f.tar.gz", true, {"x=f.tar@11", "y=gz@11"}},
      {"/a/<x>-end", "/a/-end", false, {}},
      {"/a/b", "/a/b", true, {}},
  };
  for (const auto& c : cases) {
    RoutePattern p(c.pattern);
    RouteValues values;
    EXPECT_EQ(p.match(c.path, &values), c.match) << c.pattern << " vs " << c.path;
    EXPECT_EQ(described(values), c.values) << c.pattern << " vs " << c.path;
  }
}

TEST(RoutePattern, ValueOfAPlaceholderAndThePathBelowIt) {
  RoutePattern p("/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/ResetStats");
  const std::string path = "/api/v1/Systems/srv7/PcieFunctions/0a/ResetStats";
  RouteValues values;
  ASSERT_TRUE(p.match(path, &values));
  // Names are accepted with or without angle brackets. rest is the path after the value's segment,
  // without its leading slash.
  auto sys = routeValueOf(values, path, "<sysId>");
  ASSERT_TRUE(sys);
  EXPECT_EQ(sys->value, "srv7");
  EXPECT_EQ(sys->rest, "PcieFunctions/0a/ResetStats");
  auto pcie = routeValueOf(values, path, "pcieId");
  ASSERT_TRUE(pcie);
  EXPECT_EQ(pcie->rest, "ResetStats");
  EXPECT_FALSE(routeValueOf(values, path, "<portId>"));
  // The last segment's value has nothing below it.
  RouteValues last;
  ASSERT_TRUE(RoutePattern("/api/v<apiVersion>").match("/api/v2", &last));
  EXPECT_EQ(routeValueOf(last, "/api/v2", "apiVersion")->rest, "");
}

TEST(Router, FirstMatchInRegistrationOrder) {
  Router r;
  r.add("GET", "/api/v<v>/Systems/<id>", answer("wild"));
  r.add("GET", "/api/v<v>/Systems/fixed", answer("fixed"));
  r.add("POST", "/api/v<v>/Systems/<id>", answer("post"));
  // The wildcard route was registered first, so it wins even over an exact literal.
  EXPECT_EQ(call(r, "GET", "/api/v1/Systems/fixed").body, "wild|v=1|id=fixed");
  EXPECT_EQ(call(r, "POST", "/api/v1/Systems/a").body, "post|v=1|id=a");
  EXPECT_EQ(call(r, "GET", "/api/v1/Other/a").body, "Route not found");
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
  // HEAD only falls back to GET routes.
  EXPECT_EQ(call(p, "HEAD", "/x").status, 404);
}

TEST(Router, NoMatchIs404PlainText) {
  Router r;
  r.add("GET", "/x", answer("get"));
  // An unregistered method on a known path, OPTIONS included, is also a 404.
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
  // Each entry's text starts with OPTIONS, then adds methods in the order they were added;
  // patterns keep the order of their first add.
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
  // The last argument asks for an OPTIONS route for every listed pattern.
  EXPECT_TRUE(routeTableProblems(r, m, false).empty());
  // Preflight expected but missing.
  EXPECT_EQ(routeTableProblems(r, m, true), std::vector<std::string>{"OPTIONS /a: listed but not routed"});
  r.add("OPTIONS", "/a", answer("o"));
  EXPECT_TRUE(routeTableProblems(r, m, true).empty());
  // Duplicate pattern for one method, a route without handler, a listed method without route, a
  // route that may change something without a declared role.
  r.add("GET", "/a", answer("again"));
  r.add("POST", "/b", nullptr, RouteBody::json, Role::Operator);
  r.add("POST", "/d", answer("d"));
  m.add("/c", "POST");
  // Problems with routes come first, in registration order, followed by listed patterns that have
  // no route. POST /b declares a role but has no handler, and POST /d has a handler but no role.
  auto problems = routeTableProblems(r, m, false);
  EXPECT_EQ(problems, (std::vector<std::string>{"GET /a: registered twice", "POST /b: no handler",
                                                "POST /d: may change something but declares no role",
                                                "POST /c: listed but not routed"}));
}

}  // namespace
}  // namespace orv
