// Entity tags on the GET of a record that a POST changes, If-Match on those POSTs, and the audit
// entries they leave: a small server with one record kind, driven in-process.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>

#include "rest/rest_server.h"
#include "support/run_co.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

std::optional<std::string> header(const HttpResponse& rsp, std::string_view name) {
  // The name must match exactly, case included, so lookups use the spelling the server emits, such
  // as "ETag".
  for (const auto& [k, v] : rsp.headers)
    if (k == name) return v;
  return std::nullopt;
}

class ConditionalWrite : public testing::Test {
 protected:
  // Each test gets its own temporary audit directory, with the journal socket cleared and kernel
  // audit off, so the audit test can read entries back from dir.
  ConditionalWrite() : srv(gProdRestCfg(), OsProps{}) {
    std::string tmpl = (fs::temp_directory_path() / "orv-cond-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created path.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    AuditTrail::Options o;
    o.dir = dir.string();
    o.journalSocket.clear();
    o.kernelAudit = false;
    srv.audit = std::make_shared<AuditTrail>(o);

    const auto root = srv.providerRoot().buildRsrc(std::nullopt);
    const RestRsrc& tmplRsrc = *root;
    // The placeholders match the concrete paths used below, such as /api/v1/Things/7.
    const std::string thing = "/api/v<apiVersion>/Things/<id>";
    // The GET handler returns the current record; the tests expect the server to derive the ETag
    // from that body.
    srv.addRestGetHandler(thing, tmplRsrc, [this](HttpRequest&) -> asio::awaitable<HttpResponse> {
      co_return record();
    });
    srv.addRestPostHandler(thing, Role::Administrator, tmplRsrc,
                           [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
                             // Parsing without exceptions gives a discarded value on bad input,
                             // and contains then finds no Speed.
                             auto body = OJson::parse(req.body, nullptr, false);
                             // A native operation that takes a while: other requests run meanwhile.
                             asio::steady_timer t(co_await asio::this_coro::executor,
                                                  std::chrono::milliseconds(20));
                             co_await t.async_wait(asio::use_awaitable);
                             // writes counts handler bodies that ran; a request refused with 412
                             // must leave it unchanged.
                             ++writes;
                             if (body.contains("Speed")) speed = body["Speed"].get<int>();
                             co_return record();
                           });
    srv.addRestPostHandler(thing + "/Configuration", Role::Administrator, tmplRsrc,
                           [this](HttpRequest& req) -> asio::awaitable<HttpResponse> {
                             ++writes;
                             mode = OJson::parse(req.body)["Mode"].get<std::string>();
                             co_return record();
                           });
    // Blink needs only the Operator role and never changes the record.
    srv.addRestPostHandler(thing + "/Blink", Role::Operator, tmplRsrc,
                           [this](HttpRequest&) -> asio::awaitable<HttpResponse> {
                             ++blinks;
                             co_return HttpResponse::text(200, "{}");
                           });
    srv.addPreflightRoutes();
  }
  ~ConditionalWrite() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Speed and Mode are settings; Temperature is a reading, which the tests expect not to affect
  // the tag.
  HttpResponse record() const {
    OJson j;
    j["Id"] = "7";
    j["Speed"] = speed;
    j["Mode"] = mode;
    j["TempSensors"] = OJson::array({OJson{{"Temperature", temperature}}});
    HttpResponse rsp;
    rsp.headers.emplace_back("content-type", "application/json");
    rsp.body = j.dump();
    return rsp;
  }

  static HttpRequest request(std::string method, std::string path, std::string body = {},
                             std::optional<std::string> ifMatch = std::nullopt) {
    HttpRequest req;
    req.method = std::move(method);
    req.target = req.path = std::move(path);
    req.body = std::move(body);
    if (ifMatch) req.headers.emplace_back("if-match", *ifMatch);
    req.authenticated = true;
    req.user = "alice";
    req.role = Role::Administrator;
    req.remoteAddress = "192.0.2.9";
    return req;
  }
  // Drives the server's coroutine to completion and returns its response.
  HttpResponse run(HttpRequest req) { return test::runCo(srv.handle(req)); }
  // An empty string stands for a response without an ETag.
  std::string tagNow() { return header(run(request("GET", "/api/v1/Things/7")), "ETag").value_or(""); }

  fs::path dir;
  RestServer srv;
  int speed = 10;
  std::string mode = "auto";
  int temperature = 40;
  int writes = 0;
  int blinks = 0;
};

TEST_F(ConditionalWrite, TagFollowsTheSettingsNotTheReadings) {
  HttpResponse rsp = run(request("GET", "/api/v1/Things/7"));
  ASSERT_EQ(rsp.status, 200);
  auto tag = header(rsp, "ETag");
  ASSERT_TRUE(tag);
  // 34 characters: a quoted strong tag with 32 characters inside.
  EXPECT_EQ(tag->size(), 34u);
  EXPECT_EQ(tag->front(), '"');
  EXPECT_EQ(header(rsp, "access-control-expose-headers"), "ETag");
  EXPECT_EQ(header(run(request("HEAD", "/api/v1/Things/7")), "ETag"), tag);
  // Changing only the reading keeps the tag; changing Speed alters it.
  temperature = 70;
  EXPECT_EQ(tagNow(), *tag);
  speed = 11;
  EXPECT_NE(tagNow(), *tag);
}

// A cross-origin console's preflight for a conditional save gets If-Match allowed; a preflight
// that does not ask keeps the usual headers.
TEST_F(ConditionalWrite, PreflightAllowsIfMatchWhenAsked) {
  HttpRequest pre = request("OPTIONS", "/api/v1/Things/7");
  pre.headers.emplace_back("origin", "https://console.example");
  pre.headers.emplace_back("access-control-request-headers", "authorization, content-type, If-Match");
  // The requested If-Match is added in lowercase after the usual three headers.
  EXPECT_EQ(header(run(pre), "access-control-allow-headers"), "origin, content-type, authorization, if-match");
  HttpRequest plain = request("OPTIONS", "/api/v1/Things/7");
  EXPECT_EQ(header(run(plain), "access-control-allow-headers"), "origin, content-type, authorization");
}

// Two clients read the record, both post with what they read: the second is refused with 412
// and its value is not written. Without If-Match both writes go through as they always did.
TEST_F(ConditionalWrite, SecondWriterGets412) {
  // Both writes carry the tag read before either ran; the first changes Speed from 10 to 20, so
  // the tag is stale for the second.
  const std::string tag = tagNow();
  EXPECT_EQ(run(request("POST", "/api/v1/Things/7", R"({"Speed": 20})", tag)).status, 200);
  HttpResponse second = run(request("POST", "/api/v1/Things/7", R"({"Speed": 30})", tag));
  EXPECT_EQ(second.status, 412);
  auto body = OJson::parse(second.body);
  EXPECT_EQ(body["Status"][0]["Id"], "resourceChanged");
  EXPECT_EQ(speed, 20);
  EXPECT_EQ(writes, 1);

  // Without If-Match no comparison is made and both writes apply.
  EXPECT_EQ(run(request("POST", "/api/v1/Things/7", R"({"Speed": 40})")).status, 200);
  EXPECT_EQ(run(request("POST", "/api/v1/Things/7", R"({"Speed": 50})")).status, 200);
  EXPECT_EQ(speed, 50);

  // Any of a list, "*", and never a weak tag.
  const std::string now = tagNow();
  // A list passes if any one entry matches the current tag.
  EXPECT_EQ(run(request("POST", "/api/v1/Things/7", R"({"Speed": 51})", "\"x\", " + now)).status, 200);
  EXPECT_EQ(run(request("POST", "/api/v1/Things/7", R"({"Speed": 52})", "*")).status, 200);
  // A weak tag is refused even when it names the current value, so Speed stays 52.
  EXPECT_EQ(run(request("POST", "/api/v1/Things/7", R"({"Speed": 53})", "W/" + tagNow())).status, 412);
  EXPECT_EQ(speed, 52);
}

// An action node compares the tag of its parent's record.
TEST_F(ConditionalWrite, ActionNodeUsesTheParentsTag) {
  const std::string tag = tagNow();
  // Changing the parent record's Speed makes the tag read above stale for its Configuration node.
  speed = 99;  // someone else changed the record meanwhile
  EXPECT_EQ(run(request("POST", "/api/v1/Things/7/Configuration", R"({"Mode": "fixed"})", tag)).status, 412);
  EXPECT_EQ(mode, "auto");
  EXPECT_EQ(run(request("POST", "/api/v1/Things/7/Configuration", R"({"Mode": "fixed"})", tagNow())).status, 200);
  EXPECT_EQ(mode, "fixed");
}

// Two conditional writes with the same tag at the same time: one is written, one refused, even
// though each handler waits for its operation while the other request runs.
TEST_F(ConditionalWrite, SimultaneousWritersCannotBothWin) {
  const std::string tag = tagNow();
  asio::io_context io;
  std::vector<int> statuses;
  // Both coroutines carry the same tag; each handler's wait lets the other start before any write
  // completes.
  for (int v : {61, 62}) {
    asio::co_spawn(io, [&, v]() -> asio::awaitable<void> {
      HttpRequest req = request("POST", "/api/v1/Things/7", "{\"Speed\": " + std::to_string(v) + "}", tag);
      HttpResponse rsp = co_await srv.handle(req);
      statuses.push_back(rsp.status);
    }, asio::detached);
  }
  io.run();
  // Completion order is not fixed, so the statuses are sorted before comparing.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 412}));
  EXPECT_EQ(writes, 1);
}

TEST_F(ConditionalWrite, AuditNamesWhoChangedWhatFromWhatToWhat) {
  // One plain change, one write refused by a stale tag, then a blink by an operator: three
  // entries.
  run(request("POST", "/api/v1/Things/7", R"({"Speed": 25})"));
  run(request("POST", "/api/v1/Things/7", R"({"Speed": 26})", "\"stale\""));
  HttpRequest blink = request("POST", "/api/v1/Things/7/Blink", "{}");
  blink.user = "ops";
  blink.role = Role::Operator;
  run(std::move(blink));

  auto page = srv.audit->read(0, 50, "", "");
  ASSERT_EQ(page.total, 3u);
  // Entries come newest first: the blink at index 0 and the first change at index 2.
  const AuditEntry& b = page.entries[0];
  EXPECT_EQ(b.user, "ops");
  EXPECT_EQ(b.role, "Operator");
  EXPECT_EQ(b.path, "/api/v1/Things/7/Blink");
  EXPECT_EQ(b.status, 200);
  const AuditEntry& refused = page.entries[1];
  EXPECT_EQ(refused.event, "refused");
  EXPECT_EQ(refused.status, 412);
  const AuditEntry& change = page.entries[2];
  EXPECT_EQ(change.event, "change");
  EXPECT_EQ(change.user, "alice");
  EXPECT_EQ(change.address, "192.0.2.9");
  EXPECT_EQ(change.method, "POST");
  ASSERT_EQ(change.changes.size(), 1u);
  EXPECT_EQ(change.changes[0].key, "Speed");
  // The old value is the fixture's starting Speed of 10.
  EXPECT_EQ(change.changes[0].oldValue, "10");
  EXPECT_EQ(change.changes[0].newValue, "25");
}

}  // namespace
}  // namespace orv
