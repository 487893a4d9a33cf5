// The PCIe routes in-process (router, provider, handlers, responses) against the stand-in native
// library and tool with the sample inventory. A small system level stands in for the system
// family.
#include "pcie/pcie_routes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "support/fake_levels.h"
#include "support/run_co.h"
#include "support/standin_env.h"

namespace orv {
namespace {

using test::runCo;
void runVoid(asio::awaitable<void> aw) {
  test::runCo(std::move(aw));
}

// Collection path for system srv7 under API version 1. Every element path in these tests is this
// text plus a tail, and Url fields in responses are compared against it.
const std::string kFuncs = "/api/v1/Systems/srv7/PcieFunctions";

// Gathers the Message of each Status entry, in order. A body without Status gives an empty list,
// so tests can assert emptiness or compare the whole list at once.
std::vector<std::string> messages(const Json& body) {
  std::vector<std::string> out;
  if (body.contains("Status"))
    for (const auto& s : body["Status"]) out.push_back(s["Message"].get<std::string>());
  return out;
}

// The fixture serves every request through one RestServer built with the production REST config, a
// fake system level named srv7, and the PCIe server. env is declared first, so it is built before
// srv, sys and pcie and destroyed after them.
class PcieHandlers : public testing::Test {
 protected:
  PcieHandlers() : srv(gProdRestCfg(), OsProps{}), sys(srv, "srv7"), pcie(srv) {
    // The library and tool paths are also read while requests are handled.
    // NativeFailureAnswersAStatusRecord replaces them after construction, and the native calls
    // then fail.
    pcie.discCfg.pelkPaths = test::standinPaths();
    // initPcie may run only once per server: RoutesInRegistrationOrder shows that a second call
    // throws std::logic_error. It also leaves discMethod at 1 and takes cfgSnapshotPcie.
    runVoid(pcie.initPcie(sys.provider, sysRsrc("/api/v1/Systems/srv7")));
    // Handlers are added in a fixed order, and the router lists them in that same order.
    pcie.addRestPcieDataHandlers();
  }

  // Builds the system resource the same way a path is resolved: first the root from the path, then
  // the system from the root.
  static std::shared_ptr<RestRsrcSystem> sysRsrc(const std::string& path) {
    return RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(path));
  }

  // The request target equals its path, so no query string is sent. The request goes through
  // srv.handle, so routing, handler and response building all run, as for a real client.
  HttpResponse call(std::string method, std::string path, std::string body = {},
                    HeaderList headers = {}) {
    HttpRequest req;
    req.method = std::move(method);
    req.path = std::move(path);
    req.target = req.path;
    req.body = std::move(body);
    req.headers = std::move(headers);
    return runCo(srv.handle(req));
  }
  // Used only where a JSON body is expected. The 404 case compares the raw body instead.
  static Json json(const HttpResponse& r) { return Json::parse(r.body); }

  // The value of one response header, or "" when absent.
  static std::string header(const HttpResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return {};
  }

  test::StandinEnv env;
  RestServer srv;
  test::FakeSystemLevel sys;
  RestServerPcie pcie;
};

// Ten routes are expected. The two POST actions LocateBeacon and FlashManagement sit right after
// the POST on a function, so their indices depend on the order of registration.
TEST_F(PcieHandlers, RoutesInRegistrationOrder) {
  std::vector<std::string> got;
  for (const auto& r : srv.router.routes()) got.push_back(r.method + " " + r.pattern.text());
  const std::string p = "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions";
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          "GET " + p, "GET " + p + "/<pcieId>", "POST " + p + "/<pcieId>",
          "POST " + p + "/<pcieId>/LocateBeacon", "POST " + p + "/<pcieId>/FlashManagement",
          "GET " + p + "/<pcieId>/Ports/<portId>", "POST " + p + "/<pcieId>/Ports/<portId>",
          "GET " + p + "/<pcieId>/Phys/<phyId>", "POST " + p + "/<pcieId>/Phys/<phyId>/ResetStats",
          "GET " + p + "/<pcieId>/Connectors/<connId>"}));
  // Index 4 is POST .../FlashManagement. It is the route whose body is taken as an upload, which
  // FirmwareUpdate exercises with multipart bodies.
  EXPECT_EQ(srv.router.routes()[4].body, RouteBody::upload);
  EXPECT_TRUE(srv.routeTableProblems().empty());
  EXPECT_EQ(pcie.discCfg.discMethod, 1);
  EXPECT_TRUE(pcie.cfgSnapshotPcie.taken);
  // The fixture has already called initPcie once, so this second call must throw.
  EXPECT_THROW(runVoid(pcie.initPcie(sys.provider, sysRsrc("/api/v1/Systems/srv7"))),
               std::logic_error);
}

// The sample inventory yields four functions, ordered by id. Function 0123 has two ports, two
// phys, two connectors and two diagnostic issues. Function 0200 has four phys and an overTemp
// issue.
TEST_F(PcieHandlers, CollectionReadsEveryElement) {
  auto r = call("GET", kFuncs);
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = json(r);
  EXPECT_EQ(j["Url"], kFuncs);
  ASSERT_EQ(j["Members"].size(), 4u);
  std::vector<std::string> ids;
  for (const auto& m : j["Members"]) ids.push_back(m["Id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"0123", "0200", "0300", "0400"}));
  const auto& fc = j["Members"][0];
  EXPECT_EQ(fc["Ports"].size(), 2u);
  EXPECT_EQ(fc["Phys"].size(), 2u);
  EXPECT_EQ(fc["Connectors"].size(), 2u);
  // An element's Url is the collection path, then the function id, the kind and the index; for
  // example, 0123 with Ports and 1 gives .../0123/Ports/1.
  EXPECT_EQ(fc["Ports"][1]["Url"], kFuncs + "/0123/Ports/1");
  std::vector<std::string> keys;
  for (const auto& i : fc["DiagIssues"]) keys.push_back(i["Key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"pciWidth", "pciSpeed"}));
  EXPECT_EQ(j["Members"][1]["DiagIssues"][0]["Key"], "overTemp");
  EXPECT_EQ(j["Members"][1]["Phys"].size(), 4u);
  // Uses back(), so the credentials header must be the last one added to the response.
  EXPECT_EQ(r.headers.back(),
            (std::pair<std::string, std::string>{"access-control-allow-credentials", "true"}));
}

// A port, phy or connector reports its own index text as Id, not the function id. For example,
// /0200/Phys/3 answers with Id "3".
TEST_F(PcieHandlers, EachElementKind) {
  struct Case {
    std::string tail;
    std::string id;
  };
  for (const auto& c : std::vector<Case>{{"/0123", "0123"},
                                         {"/0123/Ports/1", "1"},
                                         {"/0200/Phys/3", "3"},
                                         {"/0200/Connectors/1", "1"},
                                         {"/0400/Ports/0", "0"}}) {
    auto r = call("GET", kFuncs + c.tail);
    ASSERT_EQ(r.status, 200) << c.tail << r.body;
    auto j = json(r);
    EXPECT_EQ(j["Url"], kFuncs + c.tail);
    EXPECT_EQ(j["Id"], c.id) << c.tail;
  }
  auto f = json(call("GET", kFuncs + "/0123"));
  EXPECT_EQ(f["DiagIssues"].size(), 2u);
}

// A decimal index that does not exist answers "not found", with an Id in the status entry. A
// non-decimal index answers "is unsupported", without an Id. Every case answers 500, not 404.
TEST_F(PcieHandlers, NotFoundAndUnsupported) {
  struct Case {
    std::string tail;
    std::string message;
    bool pcieNotFoundId;
  };
  for (const auto& c :
       std::vector<Case>{{"/99", "Adapter 99 not found.", true},
                         {"/0123/Ports/x", "Port x is unsupported.", false},
                         {"/0123/Ports/9", "Port 9 not found.", true},
                         {"/99/Ports/0", "Port 0 not found.", true},
                         {"/0123/Phys/abc", "PHY abc is unsupported.", false},
                         {"/0123/Connectors/x", "Connector x is unsupported.", false}}) {
    auto r = call("GET", kFuncs + c.tail);
    EXPECT_EQ(r.status, 500) << c.tail;
    auto j = json(r);
    auto msgs = messages(j);
    ASSERT_FALSE(msgs.empty()) << c.tail;
    EXPECT_EQ(msgs.back(), c.message) << c.tail;
    EXPECT_EQ(j["Status"].back().contains("Id"), c.pcieNotFoundId) << c.tail;
  }
  // No route exists for a bare Ports collection. The router itself answers with a plain-text 404,
  // so the body is compared as text rather than parsed.
  auto ports = call("GET", kFuncs + "/0123/Ports");
  EXPECT_EQ(ports.status, 404);
  EXPECT_EQ(ports.body, "Route not found");
  // A wrong system is answered by the level above.
  auto other = call("GET", "/api/v1/Systems/other/PcieFunctions/0123");
  EXPECT_EQ(other.status, 500);
  // The system level reports this through the first status entry, with Id sysNotFound.
  EXPECT_EQ(json(other)["Status"][0]["Id"], "sysNotFound");
}

// Each failing case must yield exactly one message. A body that is not JSON, not an object, or has
// no ResetStats is "Invalid input data". A valid body on a non-decimal phy is "unsupported". A
// command other than reset is "Invalid command".
TEST_F(PcieHandlers, PhyStatisticsReset) {
  struct Case {
    const char* name;
    std::string tail;
    std::string body;
    int status;
    std::string message;
  };
  // Only Command is checked against "reset". Neither Url value is compared with anything.
  const std::string reset =
      R"({"Url": "x", "ResetStats": {"Url": "y", "Commands": ["reset"], "Command": "reset"}})";
  for (
      const auto& c : std::vector<Case>{
          {"not_json", "/0123/Phys/0", "{", 500, "Invalid input data."},
          {"not_object", "/0123/Phys/0", "[1]", 500, "Invalid input data."},
          {"no_action", "/0123/Phys/0", R"({"Url": "x"})", 500, "Invalid input data."},
          {"number_not_decimal", "/0123/Phys/x", reset, 500, "PHY x is unsupported."},
          {"other_command", "/0123/Phys/0",
           R"({"Url": "x", "ResetStats": {"Url": "y", "Commands": ["reset"], "Command": "start"}})",
           500, "Invalid command specified."},
          {"unknown_phy", "/0123/Phys/7", reset, 500, "PHY 7 not found."}}) {
    auto r = call("POST", kFuncs + c.tail + "/ResetStats", c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    auto msgs = messages(json(r));
    ASSERT_EQ(msgs.size(), 1u) << c.name;
    EXPECT_EQ(msgs[0], c.message) << c.name;
  }
  auto ok = call("POST", kFuncs + "/0123/Phys/1/ResetStats", reset);
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto j = json(ok);
  EXPECT_EQ(j["Url"], kFuncs + "/0123/Phys/1");
  // The counter comes back as the string "0", not as a number.
  EXPECT_EQ(j["FcStats"]["CrcErrors"], "0");
  // The answer is the phy's: its CORS methods are those of the phy, not of the reset node.
  EXPECT_EQ(header(ok, "access-control-allow-methods"), "OPTIONS, GET");
}

// An action below a level answers with the methods of the level itself, success or failure.
TEST_F(PcieHandlers, ActionsAnswerWithTheirLevelsMethods) {
  struct Case {
    const char* name;
    std::string method;
    std::string tail;
    std::string body;
    std::string methods;
  };
  const std::string beacon =
      R"({"Url": "x", "DiscMethod": "tarvikDriver", "LocateBeacon": {"Url": "y", "Commands": [], "Command": "stop"}})";
  const std::string reset =
      R"({"Url": "x", "ResetStats": {"Url": "y", "Commands": ["reset"], "Command": "reset"}})";
  // The collection, phys and connectors allow OPTIONS and GET. Functions and ports also allow
  // POST. Each action node reports its parent's set, whether its body parses or not.
  for (const auto& c : std::vector<Case>{
           {"collection", "GET", "", "", "OPTIONS, GET"},
           {"function", "GET", "/0123", "", "OPTIONS, GET, POST"},
           {"beacon", "POST", "/0123/LocateBeacon", beacon, "OPTIONS, GET, POST"},
           {"beacon_bad_body", "POST", "/0123/LocateBeacon", "{", "OPTIONS, GET, POST"},
           {"flash_bad_body", "POST", "/0123/FlashManagement", "{}", "OPTIONS, GET, POST"},
           {"port_bad_body", "POST", "/0400/Ports/0", "[", "OPTIONS, GET, POST"},
           {"phy_reset", "POST", "/0123/Phys/0/ResetStats", reset, "OPTIONS, GET"},
           {"phy_reset_bad_body", "POST", "/0123/Phys/0/ResetStats", "{", "OPTIONS, GET"},
           {"connector", "GET", "/0123/Connectors/0", "", "OPTIONS, GET"}}) {
    auto r = call(c.method, kFuncs + c.tail, c.body);
    EXPECT_EQ(header(r, "access-control-allow-methods"), c.methods) << c.name << " " << r.body;
  }
}

// A native library or tool that cannot be used answers 500 with a status record.
TEST_F(PcieHandlers, NativeFailureAnswersAStatusRecord) {
  // Both the library path and the tool path point to files that do not exist. Every case here
  // therefore reaches a native call that cannot load, whether through the library or the tool.
  pcie.discCfg.pelkPaths = PelkPaths{"/nonexistent/libpelk.so", "/nonexistent/pelk"};
  const std::string reset =
      R"({"Url": "x", "ResetStats": {"Url": "y", "Commands": ["reset"], "Command": "reset"}})";
  struct Case {
    const char* name;
    std::string tail;
    std::string body;
  };
  for (
      const auto& c : std::vector<Case>{
          {"phy reset (library)", "/0123/Phys/0/ResetStats", reset},
          {"function settings (tool)", "/0123", R"({"Url": "x", "DiscMethod": "tarvikDriver"})"},
          {"beacon (library)", "/0123/LocateBeacon",
           R"({"Url": "x", "DiscMethod": "tarvikDriver", "LocateBeacon": {"Url": "y", "Commands": [], "Command": "start"}})"}}) {
    auto r = call("POST", kFuncs + c.tail, c.body);
    EXPECT_EQ(r.status, 500) << c.name;
    EXPECT_EQ(header(r, "content-type"), "application/json") << c.name;
    auto msgs = messages(json(r));
    ASSERT_FALSE(msgs.empty()) << c.name << r.body;
    // rfind starting at position 0 can only match at the start, so this checks that the message
    // begins with the prefix.
    EXPECT_EQ(msgs.back().rfind("Native adapter library failed: ", 0), 0u) << c.name << msgs.back();
  }
}

// A body nested beyond the limit is refused as invalid input without being descended into.
TEST_F(PcieHandlers, DeeplyNestedBodyIsInvalidInput) {
  // 100000 opening brackets followed by 100000 closing ones. The second body puts the same nesting
  // under Url inside an object, so depth inside a value is refused too.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepInObject = R"({"Url": )" + deep + "}";
  for (const auto& body : {deep, deepInObject}) {
    auto r = call("POST", kFuncs + "/0123", body);
    EXPECT_EQ(r.status, 500);
    // Both shapes must produce exactly one message.
    EXPECT_EQ(messages(json(r)), std::vector<std::string>{"Invalid input data."});
  }
}

TEST_F(PcieHandlers, ShimCheckAndBodies) {
  // Operating-system discovery methods find no interface while only the library is used.
  for (std::string m : {"sysfs", "powerShell", "systemProfiler"}) {
    auto r = call("POST", kFuncs + "/0123", R"({"Url": "x", "DiscMethod": ")" + m + "\"}");
    EXPECT_EQ(r.status, 500) << m;
    auto j = json(r);
    // The wording here is "was not found", unlike the GET message "Adapter 99 not found.". The
    // status Id is pcieNotFound.
    EXPECT_EQ(messages(j), std::vector<std::string>{"Adapter 0123 was not found."}) << m;
    EXPECT_EQ(j["Status"][0]["Id"], "pcieNotFound");
  }
  auto port = call("POST", kFuncs + "/0400/Ports/0", R"({"Url": "x", "DiscMethod": "sysfs"})");
  // A port posted with an operating-system method fails the same way, naming the port.
  EXPECT_EQ(messages(json(port)), std::vector<std::string>{"Port 0 was not found."});
  EXPECT_EQ(messages(json(call("POST", kFuncs + "/0123", "not json"))),
            std::vector<std::string>{"Invalid input data."});
  // Url must be a string. A number makes the whole body invalid input.
  EXPECT_EQ(messages(json(call("POST", kFuncs + "/0123", R"({"Url": 5})"))),
            std::vector<std::string>{"Invalid input data."});
}

TEST_F(PcieHandlers, FunctionSettingsThroughTheTool) {
  // No method: nothing is changed, the function is read afresh.
  auto none = call("POST", kFuncs + "/0123", R"({"Url": "x"})");
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(json(none)["Id"], "0123");
  // The native tool answers for tarvikDriver functions.
  auto f = json(call("GET", kFuncs + "/0123"));
  // The posted body is the function's own GET record with only DiscMethod changed. Every other
  // field is sent back unchanged, and the reply is the function record again.
  f["DiscMethod"] = "tarvikDriver";
  auto r = call("POST", kFuncs + "/0123", f.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json(r)["Id"], "0123");
}

TEST_F(PcieHandlers, LocateBeacon) {
  auto on = call(
      "POST", kFuncs + "/0123/LocateBeacon",
      R"({"Url": "x", "DiscMethod": "tarvikDriver", "LocateBeacon": {"Url": "y", "Commands": [], "Command": "start"}})");
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(json(on)["LocateStatus"], "On");
  // A later GET also reports On, so the beacon state outlives the request that set it.
  EXPECT_EQ(json(call("GET", kFuncs + "/0123"))["LocateStatus"], "On");

  struct Case {
    std::string body;
    std::string message;
  };
  // No LocateBeacon object gives "not supported". A command other than start or stop gives
  // "Unsupported locate beacon command". No DiscMethod gives "Unsupported adapter type", even with
  // a valid stop command.
  for (
      const auto& c : std::vector<Case>{
          {R"({"Url": "x", "DiscMethod": "tarvikDriver"})", "Locate beacon is not supported."},
          {R"({"Url": "x", "DiscMethod": "tarvikDriver", "LocateBeacon": {"Url": "y", "Commands": [], "Command": "reset"}})",
           "Unsupported locate beacon command."},
          {R"({"Url": "x", "LocateBeacon": {"Url": "y", "Commands": [], "Command": "stop"}})",
           "Unsupported adapter type."}}) {
    auto r = call("POST", kFuncs + "/0123/LocateBeacon", c.body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(messages(json(r)), std::vector<std::string>{c.message});
  }
}

// Builds a multipart/form-data body with CRLF line ends: a JsonData part, an optional FileData
// part named fw.bin, and the closing delimiter. For example, form("XyZ", "{}", std::nullopt) gives
// --XyZ, the JsonData headers, a blank line, {} and finally --XyZ--.
std::string form(const std::string& boundary, const std::string& json,
                 std::optional<std::string> image) {
  std::string b = "--" + boundary +
                  "\r\nContent-Disposition: form-data; name=\"JsonData\"\r\n"
                  "Content-Type: application/json\r\n\r\n" +
                  json + "\r\n";
  if (image)
    b += "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"fw.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         *image + "\r\n";
  return b + "--" + boundary + "--\r\n";
}

TEST_F(PcieHandlers, FirmwareUpdate) {
  // The boundary in this header must match the one passed to form, here XyZ.
  const HeaderList mp{{"content-type", "multipart/form-data; boundary=XyZ"}};
  const std::string fn =
      R"({"Url": "x", "DiscMethod": "tarvikDriver", "FlashMgt": {"Url": "y", "Commands": ["upload"], "Command": "upload", "ImgName": "Firmware"}})";

  auto plain =
      call("POST", kFuncs + "/0123/FlashManagement", fn, {{"content-type", "application/json"}});
  // The same JSON sent as application/json rather than multipart is refused as invalid input.
  EXPECT_EQ(plain.status, 500);
  EXPECT_EQ(messages(json(plain)), std::vector<std::string>{"Invalid input data."});

  auto noFile = call("POST", kFuncs + "/0123/FlashManagement", form("XyZ", fn, std::nullopt), mp);
  EXPECT_EQ(messages(json(noFile)), std::vector<std::string>{"No flash file found in request."});
  auto noFlash =
      call("POST", kFuncs + "/0123/FlashManagement", form("XyZ", R"({"Url": "x"})", "PELKFW:1"), mp);
  EXPECT_EQ(messages(json(noFlash)), std::vector<std::string>{"Flash updates are not supported."});
  auto bad = call("POST", kFuncs + "/0123/FlashManagement", form("XyZ", fn, "garbage"), mp);
  EXPECT_EQ(bad.status, 500);

  // On success the reply is the whole collection, not the one function. Function 0123 then shows
  // the new FlashVersion, and the first status entry has severity info.
  auto ok = call("POST", kFuncs + "/0123/FlashManagement", form("XyZ", fn, "PELKFW:9.9.9"), mp);
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto j = json(ok);
  EXPECT_EQ(j["Url"], kFuncs);
  EXPECT_EQ(j["Members"].size(), 4u);
  EXPECT_EQ(j["Members"][0]["FlashVersion"], "9.9.9");
  ASSERT_FALSE(messages(j).empty());
  EXPECT_EQ(j["Status"][0]["Severity"], "info");
}

TEST_F(PcieHandlers, PortSettingsOnNativePort) {
  // No changed parameter: the port is read afresh.
  auto r = call("POST", kFuncs + "/0400/Ports/0", R"({"Url": "x", "DiscMethod": "tarvikDriver"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json(r)["Url"], kFuncs + "/0400/Ports/0");
  auto x = call("POST", kFuncs + "/0400/Ports/x", R"({"Url": "x"})");
  EXPECT_EQ(messages(json(x)), std::vector<std::string>{"Port x is unsupported."});
}

// The PCIe server registers exactly one builder on the system level. Running it on a fresh system
// record fills pcieFunctions with four members, unless the collection query names a different
// collection.
TEST_F(PcieHandlers, SystemRecordListsFunctions) {
  ASSERT_EQ(sys.builders.size(), 1u);
  struct Case {
    std::string query;
    bool listed;
  };
  for (const auto& c :
       std::vector<Case>{{"", true}, {"collection=adap", true}, {"collection=mpd", false}}) {
    auto root = RestRsrcRoot::fromParent(std::string("/api/v1/Systems/srv7"));
    if (!c.query.empty()) {
      root->queryParams.emplace();
      (*root->queryParams)["collection"] = {c.query.substr(c.query.find('=') + 1)};
    }
    auto sysR = RestRsrcSystem::fromParent(root);
    auto rec = std::make_shared<JsonCmptrSystem>("srv7", JsonOsType::linux, sysR->toString());
    runCo(sys.builders.run(rec, sysR, false));
    if (!c.listed) {
      EXPECT_FALSE(rec->pcieFunctions) << c.query;
      continue;
    }
    ASSERT_TRUE(rec->pcieFunctions) << c.query;
    EXPECT_EQ(rec->pcieFunctions->url, kFuncs);
    ASSERT_TRUE(rec->pcieFunctions->members);
    EXPECT_EQ(rec->pcieFunctions->members->size(), 4u);
  }
}

}  // namespace
}  // namespace orv
