// The whole server's route table, built in-process as start-up builds it (families initialised,
// routes registered, preflight routes added; nothing listens): the routes in order, family by
// family, no route hidden behind an earlier one, an OPTIONS route for every pattern with the
// methods registered for it, and a handler for every route.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/svc_server.h"
#include "host/host_name.h"
#include "support/run_co.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class RouteTable : public testing::Test {
 protected:
  RouteTable() {
    std::string tmpl = (fs::temp_directory_path() / "orv-routes-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    fs::create_directories(dir / "etc");
    oldEnv = hostEnv();
    HostEnv env = oldEnv;
    env.etcDir = (dir / "etc").string();
    env.tmpDir = dir.string();
    env.stateDir = (dir / "state").string();
    setHostEnv(env);
    // The native library is not there: initialisation takes its snapshots without it.
    server = std::make_shared<SvcServer>(
        gProdRestCfg(), env,
        Secrets{"p12-password-of-the-test", std::string(64, 'k'), std::string(64, 's')});
    test::runCo(server->initFamilies());
    server->registerRoutes();
    server->addPreflightRoutes();
  }
  ~RouteTable() override {
    server.reset();
    setHostEnv(oldEnv);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::vector<std::string> table(bool withOptions) const {
    std::vector<std::string> out;
    for (const auto& r : server->router.routes())
      if (withOptions == (r.method == "OPTIONS")) out.push_back(r.method + " " + r.pattern.text());
    return out;
  }

  fs::path dir;
  HostEnv oldEnv;
  std::shared_ptr<SvcServer> server;
};

const std::string A = "/api/v<apiVersion>";
const std::string S = A + "/Systems/<sysId>";
const std::string P = S + "/PcieFunctions";
const std::string F = P + "/<pcieId>";
const std::string M = S + "/MpDirectors";

TEST_F(RouteTable, RoutesInFamilyOrder) {
  const std::vector<std::string> expected = {
      // Authentication.
      "GET " + A + "/AuthGrant",
      "POST " + A + "/RegisterClient",
      "POST " + A + "/AuthGrant",
      // The API root.
      "GET " + A,
      // The system.
      "GET " + S + "/Report",
      "POST " + S + "/Report",
      "POST " + S + "/Diagnostics",
      "GET " + S,
      "GET " + S + "/Session",
      "GET " + S + "/AuditLog",
      // Tuning profiles.
      "POST " + S + "/Profiles",
      "POST " + P,
      // PCIe functions.
      "GET " + P,
      "GET " + F,
      "POST " + F,
      "POST " + F + "/LocateBeacon",
      "POST " + F + "/FlashManagement",
      "GET " + F + "/Ports/<portId>",
      "POST " + F + "/Ports/<portId>",
      "GET " + F + "/Phys/<phyId>",
      "POST " + F + "/Phys/<phyId>/ResetStats",
      "GET " + F + "/Connectors/<connId>",
      // Storage targets.
      "GET " + F + "/StorageTargets",
      "GET " + F + "/Ports/<portId>/StorageTargets",
      "GET " + F + "/Ports/<portId>/StorageTargets/<targId>",
      "GET " + F + "/Ports/<portId>/StorageTargets/<targId>/LogicalUnits/<luId>",
      // Multipath directors.
      "GET " + M,
      "GET " + M + "/<mpdId>",
      "POST " + M + "/<mpdId>/Rescan",
      "POST " + M + "/<mpdId>/Configuration",
      "GET " + M + "/<mpdId>/PathSets",
      "GET " + M + "/<mpdId>/PathSets/<pathSetId>",
      "POST " + M + "/<mpdId>/PathSets/<pathSetId>",
      "POST " + M + "/<mpdId>/PathSets/<pathSetId>/ResetStats",
      "POST " + M + "/<mpdId>/PathSets/<pathSetId>/Configuration",
      // Prometheus metrics, outside the API prefix.
      "GET /metrics",
  };
  EXPECT_EQ(table(false), expected);
}

// Every POST route answers a body that is not JSON for the resource level it acts on: an action
// node below a level (".../Rescan", ".../Profiles") answers with the methods of the level itself.
// The level of a pattern is the pattern without its trailing segments that hold no placeholder.
TEST_F(RouteTable, EveryPostAnswersWithTheMethodsOfItsLevel) {
  const std::regex placeholder("<[A-Za-z]+>");
  const std::string host = osHostName();
  for (const auto& r : server->router.routes()) {
    if (r.method != "POST" || r.pattern.text().find("/Systems/") == std::string::npos) continue;
    std::string level = r.pattern.text();
    while (level.substr(level.rfind('/')).find('<') == std::string::npos)
      level.erase(level.rfind('/'));
    const std::string* methods = server->routeMethods.find(level);
    ASSERT_NE(methods, nullptr) << level;

    std::string path = std::regex_replace(r.pattern.text(), std::regex("<apiVersion>"), "1");
    path = std::regex_replace(path, std::regex("<sysId>"), host);
    path = std::regex_replace(path, placeholder, "0");
    HttpRequest req;
    req.method = "POST";
    req.target = req.path = path;
    req.body = "not JSON";
    HttpResponse rsp = test::runCo(server->dispatch(req));
    EXPECT_EQ(rsp.status, 500) << path;
    std::string allowed;
    for (const auto& [name, value] : rsp.headers)
      if (name == "access-control-allow-methods") allowed = value;
    EXPECT_EQ(allowed, *methods)
        << "POST " << r.pattern.text() << " answers for " << level;
  }
}

// Every route is the one the router finds for a path of its own pattern: no earlier route with
// the same method matches it (a clash would make the later route unreachable).
TEST_F(RouteTable, NoRouteIsHiddenByAnEarlierOne) {
  const std::regex placeholder("<[A-Za-z]+>");
  const auto& routes = server->router.routes();
  for (size_t i = 0; i < routes.size(); ++i) {
    const std::string path = std::regex_replace(routes[i].pattern.text(), placeholder, "7");
    const Route* found = server->router.find(routes[i].method, path);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_EQ(found, &routes[i]) << routes[i].method << " " << path << " is answered by "
                                 << found->method << " " << found->pattern.text();
  }
}

// One OPTIONS route per pattern, in the order the patterns were first registered, answering the
// pattern's methods; every route has a handler.
TEST_F(RouteTable, PreflightForEveryPattern) {
  std::vector<std::string> patterns;
  for (const auto& r : table(false)) {
    const std::string pattern = r.substr(r.find(' ') + 1);
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
      patterns.push_back(pattern);
  }
  std::vector<std::string> expected;
  for (const auto& p : patterns) expected.push_back("OPTIONS " + p);
  EXPECT_EQ(table(true), expected);

  for (const auto& [pattern, methods] : server->routeMethods.entries()) {
    std::string want = "OPTIONS";
    for (const auto& r : server->router.routes())
      if (r.method != "OPTIONS" && r.pattern.text() == pattern) want += ", " + r.method;
    EXPECT_EQ(methods, want) << pattern;
  }
  EXPECT_EQ(server->routeMethods.size(), patterns.size());
  for (const auto& r : server->router.routes())
    EXPECT_TRUE(static_cast<bool>(r.handler)) << r.pattern.text();
  EXPECT_EQ(server->routeTableProblems(), std::vector<std::string>{});
}

// The role each route needs. Routes not listed need ReadOnly (every GET) or nothing (signing in,
// the API root, preflight).
TEST_F(RouteTable, RolesOfTheRoutes) {
  const std::map<std::string, Role> above = {
      {"GET " + S + "/Report", Role::Operator},
      {"POST " + S + "/Report", Role::Operator},
      {"POST " + S + "/Diagnostics", Role::Administrator},
      {"GET " + S + "/AuditLog", Role::Administrator},
      {"POST " + S + "/Profiles", Role::Administrator},
      {"POST " + P, Role::Administrator},
      {"POST " + F, Role::Administrator},
      {"POST " + F + "/LocateBeacon", Role::Operator},
      {"POST " + F + "/FlashManagement", Role::Administrator},
      {"POST " + F + "/Ports/<portId>", Role::Administrator},
      {"POST " + F + "/Phys/<phyId>/ResetStats", Role::Operator},
      {"POST " + M + "/<mpdId>/Rescan", Role::Operator},
      {"POST " + M + "/<mpdId>/Configuration", Role::Administrator},
      {"POST " + M + "/<mpdId>/PathSets/<pathSetId>", Role::Administrator},
      {"POST " + M + "/<mpdId>/PathSets/<pathSetId>/ResetStats", Role::Operator},
      {"POST " + M + "/<mpdId>/PathSets/<pathSetId>/Configuration", Role::Administrator},
  };
  const std::set<std::string> open = {"POST " + A + "/RegisterClient", "POST " + A + "/AuthGrant"};
  for (const auto& r : server->router.routes()) {
    if (r.method == "OPTIONS") continue;
    const std::string name = r.method + " " + r.pattern.text();
    auto it = above.find(name);
    const Role want = it != above.end() ? it->second
                      : open.contains(name) ? Role::none
                                            : Role::ReadOnly;
    EXPECT_EQ(roleName(r.needs()), roleName(want)) << name;
  }
}

// Every route of the table, tried by a signed-in user of each role: a role below the route's is
// refused with 403 and the status record naming the role it needs (with the CORS headers of the
// route), and nothing runs; a role that suffices gets the answer an Administrator gets.
TEST_F(RouteTable, EachRoleOnEveryRoute) {
  const std::regex placeholder("<[A-Za-z]+>");
  const std::string host = osHostName();
  for (const auto& r : server->router.routes()) {
    if (r.method == "OPTIONS" || r.needs() == Role::none) continue;
    std::string path = std::regex_replace(r.pattern.text(), std::regex("<apiVersion>"), "1");
    path = std::regex_replace(path, std::regex("<sysId>"), host);
    path = std::regex_replace(path, placeholder, "0");
    auto attempt = [&](Role role) {
      HttpRequest req;
      req.method = r.method;
      req.target = req.path = path;
      req.body = "not JSON";
      req.headers.emplace_back("origin", "https://console.example");
      req.authenticated = true;
      req.user = "someone";
      req.role = role;
      server->router.match(req);
      if (auto refused = server->checkPrivilege(req)) return *refused;
      return test::runCo(server->dispatch(req));
    };
    const HttpResponse admin = attempt(Role::Administrator);
    ASSERT_NE(admin.status, 403) << path;
    for (Role role : {Role::ReadOnly, Role::Operator}) {
      const HttpResponse rsp = attempt(role);
      const std::string name = std::string(roleName(role)) + " " + r.method + " " + path;
      if (role >= r.needs()) {
        EXPECT_EQ(rsp.status, admin.status) << name;
        continue;
      }
      EXPECT_EQ(rsp.status, 403) << name;
      auto body = nlohmann::json::parse(rsp.body, nullptr, false);
      ASSERT_TRUE(body.is_object()) << name;
      EXPECT_EQ(body["Status"][0]["Id"], "insufficientPrivilege") << name;
      EXPECT_NE(body["Status"][0]["Message"].get<std::string>().find(
                    std::string(roleName(r.needs())) + " role"),
                std::string::npos)
          << name;
      bool cors = false;
      for (const auto& [k, v] : rsp.headers)
        if (k == "access-control-allow-origin" && v == "https://console.example") cors = true;
      EXPECT_TRUE(cors) << name;
    }
  }
}

}  // namespace
}  // namespace orv
