// The system resource in process: record building from fixture host trees and fake lscpu,
// request validation by host name, query handling, the root record's system link, builders,
// the start-up snapshot, the diagnostics settings and requests waiting for a busy settings file.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "config/db_file.h"
#include "records/settings_records.h"
#include "system/system_routes.h"
#include "system/system_report.h"
#include "unit/system/system_test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using systest::kFixtures;

// Builds a request whose target is the bare path, so no query string is appended to the target.
// The query travels only in `req.query`. Query and body default to empty, so most calls give just
// the method and path.
HttpRequest request(std::string method, std::string path,
                    std::vector<std::pair<std::string, std::string>> query = {}, std::string body = {}) {
  HttpRequest req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.target = req.path;
  req.query = std::move(query);
  req.body = std::move(body);
  return req;
}

// OS facts handed to the server at construction. The full system record and the root record's link
// echo them as OsName and OsVersion.
OsProps debianProps() {
  OsProps os;
  os.name = "Debian GNU/Linux";
  os.versionId = "12";
  return os;
}

class SystemFamily : public systest::SystemTestBase {
 protected:
  // `srv` is declared before `sys`, so it is fully constructed when `sys` takes it. Swapping the
  // two member declarations would hand `sys` an unconstructed server.
  SystemFamily() : srv(gProdRestCfg(), debianProps()), sys(srv) {}

  // Order matters here: `initSystem` attaches the system provider under the root with the id
  // "testhost" before either handler set is added. Tests that register builders do so before
  // calling this.
  void init() {
    run(sys.initSystem(srv.providerRoot(), "testhost"));
    srv.addRestRootHandler();
    sys.addRestSystemHandlers();
  }

  // Drives `handle` to completion on the fixture's io_context through `run`, which rethrows any
  // exception the handler raised.
  HttpResponse send(HttpRequest req) { return run(srv.handle(req)); }
  static Json body(const HttpResponse& rsp) { return Json::parse(rsp.body); }

  RestServer srv;
  RestServerCmptrSys sys;
};

// Without a query the record carries the host facts, the report and diagnostics sub-records, and a
// fixed key order.
TEST_F(SystemFamily, SystemRecordOfThisHost) {
  init();
  auto rsp = send(request("GET", "/api/v1/Systems/testhost"));
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  Json j = body(rsp);
  EXPECT_EQ(j["Url"], "/api/v1/Systems/testhost");
  EXPECT_EQ(j["Id"], "testhost");
  // The record advertises the collection values it accepts; the builder test below queries one of
  // them.
  EXPECT_EQ(j["QueryParams"], Json::parse(R"({"collection":["adap","mpd"]})"));
  EXPECT_EQ(j["OsType"], "linux");
  EXPECT_EQ(j["OsName"], "Debian GNU/Linux");
  EXPECT_EQ(j["OsVersion"], "12");
  // Comes from the default fake lscpu output (two_threads.txt) set by the base fixture, with the
  // thread count appended as "(x16)".
  EXPECT_EQ(j["CpuType"], "Intel(R) Xeon(R) Silver 4208 CPU @ 2.10GHz (x16)");
  EXPECT_EQ(j["PerformanceMode"], true);
  EXPECT_EQ(j["HyperThreading"], true);
  EXPECT_EQ(j["SystemReport"]["Url"], "/api/v1/Systems/testhost/Report");
  EXPECT_EQ(j["SystemReport"]["Commands"], Json::parse(R"(["start","download","cancel"])"));
  EXPECT_EQ(j["SystemReport"]["Format"], "tgz");
  EXPECT_EQ(j["SystemReport"]["Enabled"], true);
  EXPECT_EQ(j["SystemReport"]["InProg"], false);
  // The fresh etc folder has no report state, so no path is shown.
  EXPECT_FALSE(j["SystemReport"].contains("FilePath"));
  EXPECT_EQ(j["DiagMgt"]["Url"], "/api/v1/Systems/testhost/Diagnostics");
  EXPECT_EQ(j["DiagMgt"]["Commands"], Json::parse(R"(["update"])"));
  EXPECT_EQ(j["DiagDesc"], "system");
  for (const char* absent : {"PcieFunctions", "MpDirectors", "DiagIssues", "ProdVersion"})
    EXPECT_FALSE(j.contains(absent)) << absent;
  // Key order of the record.
  std::vector<std::string> keys;
  // Collects keys in iteration order. The expected list then pins the exact order in which the
  // record emits its fields.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Url", "Id", "QueryParams", "OsType", "OsName", "OsVersion",
                                            "CpuType", "PerformanceMode", "HyperThreading", "SystemReport",
                                            "DiagMgt", "DiagDesc"}));
}

TEST_F(SystemFamily, OtherSystemIdIsNotFound) {
  init();
  // The id must match exactly: a different case ("TESTHOST") or a longer name that starts with the
  // id ("testhost2") is not found either.
  for (std::string id : {"otherhost", "TESTHOST", "testhost2"}) {
    auto rsp = send(request("GET", "/api/v1/Systems/" + id));
    // An unknown system is answered with status 500 and a Status array, not 404.
    EXPECT_EQ(rsp.status, 500);
    EXPECT_EQ(body(rsp), Json::parse(R"({"Status":[{"Message":")" + id +
                                     R"( was not found.","Severity":"error","Id":"sysNotFound"}]})"));
  }
  // The sub-routes validate the same way.
  auto rsp = send(request("GET", "/api/v1/Systems/otherhost/Report"));
  EXPECT_EQ(rsp.status, 500);
  EXPECT_NE(rsp.body.find("otherhost was not found."), std::string::npos);
}

// The API version is checked before the system id, so only the version error appears, even though
// otherhost would also fail.
TEST_F(SystemFamily, UnsupportedApiVersionWinsOverSystemId) {
  init();
  auto rsp = send(request("GET", "/api/v2/Systems/otherhost"));
  EXPECT_EQ(rsp.status, 500);
  EXPECT_NE(rsp.body.find("API version 2 is not supported."), std::string::npos);
  EXPECT_EQ(rsp.body.find("was not found"), std::string::npos);
}

// With a collection query, the record drops the performance, hyper-threading, report and
// diagnostics fields. Registered builders still run, in registration order, and can overwrite
// record fields. A response returned by a builder does not replace the answer.
TEST_F(SystemFamily, QueryLeavesOutHostFactsButRunsBuilders) {
  std::vector<std::string> calls;
  sys.provider().addJsonBuilder([&](std::shared_ptr<JsonCmptrSystem> rec, std::shared_ptr<RestRsrcSystem> r)
                                    -> asio::awaitable<std::optional<HttpResponse>> {
    // Records whether the resource passed to the builder saw "adap" in the collection query.
    calls.push_back("first:" + std::string(r->queryCollection("adap") ? "adap" : "-"));
    rec->cpuType = "from builder";
    co_return std::nullopt;
  });
  sys.provider().addJsonBuilder([&](std::shared_ptr<JsonCmptrSystem>, std::shared_ptr<RestRsrcSystem>)
                                    -> asio::awaitable<std::optional<HttpResponse>> {
    calls.push_back("second");
    co_return HttpResponse::text(418, "ignored");  // responses of builders are ignored here
  });
  init();
  auto rsp = send(request("GET", "/api/v1/Systems/testhost", {{"collection", "adap"}}));
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  Json j = body(rsp);
  for (const char* absent : {"PerformanceMode", "HyperThreading", "SystemReport", "DiagMgt"})
    EXPECT_FALSE(j.contains(absent)) << absent;
  EXPECT_EQ(j["CpuType"], "from builder");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:adap", "second"}));
}

// One host case: `name` becomes the test-name suffix, and `host` picks the fixture host tree.
struct HostCase {
  const char* name;
  const char* host;
  const char* lscpu;  // fixture file, or nullptr: lscpu fails
  // `std::nullopt` where the host tree has no cpufreq governor.
  std::optional<bool> performanceMode;
  std::optional<std::string> cpuType;
  bool hyperThreading;
};

class SystemInfoFacts : public systest::SystemTestBase, public ::testing::WithParamInterface<HostCase> {};

TEST_P(SystemInfoFacts, FromGovernorAndLscpu) {
  const auto& c = GetParam();
  // Repoints the host root so the governor is read from this case's fixture tree.
  useHost(c.host);
  std::optional<systest::ScopedEnv> out;
  if (c.lscpu) out.emplace("FAKE_LSCPU_OUT", (kFixtures / "lscpu" / c.lscpu).string());
  else out.emplace("FAKE_LSCPU_OUT", "");
  // Fills a record directly, without a server, to check only the facts `lnxGetSystemInfo` derives.
  JsonCmptrSystem rec("h", JsonOsType::linux, "/api/v1/Systems/h");
  lnxGetSystemInfo(rec);
  EXPECT_EQ(rec.performanceMode, c.performanceMode);
  EXPECT_EQ(rec.cpuType, c.cpuType);
  EXPECT_EQ(rec.hyperThreading, c.hyperThreading);
}

// Expected values: the "performance" governor with two threads gives true, a 16-CPU model name and
// hyper-threading. The "powersave" governor with one thread gives false, an x4 model and no
// hyper-threading. A host without cpufreq leaves the mode unset.
INSTANTIATE_TEST_SUITE_P(
    Hosts, SystemInfoFacts,
    ::testing::Values(
        HostCase{"PerformanceTwoThreads", "performance", "two_threads.txt", true,
                 "Intel(R) Xeon(R) Silver 4208 CPU @ 2.10GHz (x16)", true},
        HostCase{"PowersaveOneThread", "powersave", "one_thread.txt", false, "Cortex-A72 (x4)", false},
        HostCase{"NoCpufreqNoModel", "no_cpufreq", "no_model.txt", std::nullopt, std::nullopt, false},
        HostCase{"LscpuFails", "no_cpufreq", nullptr, std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemFamily, GovernorFromFixtureTree) {
  // The base fixture starts on the "performance" host. Both a tree without cpufreq and a host root
  // that does not exist give no governor.
  EXPECT_EQ(lnxGetCpuGovernor(), "performance");
  useHost("no_cpufreq");
  EXPECT_EQ(lnxGetCpuGovernor(), std::nullopt);
  useHost("does-not-exist");
  EXPECT_EQ(lnxGetCpuGovernor(), std::nullopt);
}

// The root record lists exactly one system link, under Urls rather than Members. Unlike the full
// record, the link has an empty QueryParams object and carries ProdVersion and QueryParamSupport.
TEST_F(SystemFamily, RootRecordListsThisSystem) {
  init();
  auto rsp = send(request("GET", "/api/v1"));
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  Json sysj = body(rsp)["Systems"];
  ASSERT_TRUE(sysj["Urls"].is_array());
  ASSERT_EQ(sysj["Urls"].size(), 1u);
  Json link = sysj["Urls"][0];
  EXPECT_EQ(link["Url"], "/api/v1/Systems/testhost");
  EXPECT_EQ(link["Id"], "testhost");
  EXPECT_EQ(link["QueryParams"], Json::object());
  EXPECT_EQ(link["OsType"], "linux");
  EXPECT_EQ(link["OsName"], "Debian GNU/Linux");
  EXPECT_EQ(link["OsVersion"], "12");
  EXPECT_EQ(link["ProdVersion"]["Version"], "1.00.14");
  EXPECT_EQ(link["QueryParamSupport"], true);
  EXPECT_FALSE(sysj.contains("Members"));
}

// The parent provider can be set only once; a second `initSystem` throws `std::logic_error`.
TEST_F(SystemFamily, ParentProviderIsSetOnce) {
  run(sys.initSystem(srv.providerRoot(), "testhost"));
  EXPECT_THROW(run(sys.initSystem(srv.providerRoot(), "testhost")), std::logic_error);
}

// The API version is formatted into the URL (1 gives "v1", 1.5 gives "v1.5"). Building with no
// version yields the route pattern with its placeholders.
TEST_F(SystemFamily, SystemResourceForUrls) {
  run(sys.initSystem(srv.providerRoot(), "testhost"));
  EXPECT_EQ(sys.systemRsrc(1)->toString(), "/api/v1/Systems/testhost");
  EXPECT_EQ(sys.systemRsrc(1.5)->toString(), "/api/v1.5/Systems/testhost");
  EXPECT_EQ(sys.provider().buildRsrc(std::nullopt)->toString(), "/api/v<apiVersion>/Systems/<sysId>");
}

// Keeps only the routes whose pattern mentions Systems and checks the exact order in which they
// are registered.
TEST_F(SystemFamily, RoutesInTheirOrder) {
  init();
  std::vector<std::string> mine;
  for (const auto& r : srv.router.routes())
    if (r.pattern.text().find("Systems") != std::string::npos) mine.push_back(r.method + " " + r.pattern.text());
  EXPECT_EQ(mine, (std::vector<std::string>{"GET /api/v<apiVersion>/Systems/<sysId>/Report",
                                            "POST /api/v<apiVersion>/Systems/<sysId>/Report",
                                            "POST /api/v<apiVersion>/Systems/<sysId>/Diagnostics",
                                            "GET /api/v<apiVersion>/Systems/<sysId>",
                                            "GET /api/v<apiVersion>/Systems/<sysId>/Session",
                                            "GET /api/v<apiVersion>/Systems/<sysId>/AuditLog"}));
}

// When the settings file can be read, the snapshot taken during init is valid and holds the
// fixture host's governor.
TEST_F(SystemFamily, SnapshotTakesTheGovernorWhenSettingsAreReadable) {
  systest::writeFile(etc / "config.json", R"({"TuningProfile": "sysDefault"})");
  init();
  EXPECT_TRUE(sys.cfgSnapshotSys().valid);
  EXPECT_EQ(sys.cfgSnapshotSys().cpuGovernor, "performance");

  // A missing settings file reads fine too; a host without cpufreq has no governor.
  fs::remove(etc / "config.json");
  useHost("no_cpufreq");
  // The snapshot is pre-filled with "stale" to show that `getCfgSnapshotSys` overwrites the
  // governor with nullopt rather than keeping the old value.
  CfgSnapshotSys snap;
  snap.cpuGovernor = "stale";
  sys.getCfgSnapshotSys(snap);
  EXPECT_TRUE(snap.valid);
  EXPECT_EQ(snap.cpuGovernor, std::nullopt);
}

// ---- diagnostics settings ------------------------------------------------------------------

TEST_F(SystemFamily, DiagnosticsUpdateStoresNamesAndAnswersKnownKeys) {
  init();
  // The list mixes a duplicate ("perfMode") and an unknown key ("noSuchKey").
  auto rsp = send(request("POST", "/api/v1/Systems/testhost/Diagnostics", {},
                          R"({"Url":"x","Commands":[],"Command":"update",
                              "NewHiddenKeys":["perfMode","noSuchKey","perfMode","overTemp"]})"));
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  Json j = body(rsp);
  EXPECT_EQ(j["Url"], "/api/v1/Systems/testhost/Diagnostics");
  // The answer lists only known keys, without duplicates, in first-seen order: perfMode, overTemp.
  EXPECT_EQ(j["SavedHiddenKeys"], Json::parse(R"(["perfMode","overTemp"])"));
  // The stored list drops the duplicate but keeps the unknown key.
  EXPECT_EQ(miscCfgFile().getVal<std::vector<std::string>>("DiagHiddenKeys").value,
            (std::vector<std::string>{"perfMode", "noSuchKey", "overTemp"}));

  // The system record shows the saved keys; an update without keys stores an empty list.
  Json sysj = body(send(request("GET", "/api/v1/Systems/testhost")));
  EXPECT_EQ(sysj["DiagMgt"]["SavedHiddenKeys"], Json::parse(R"(["perfMode","overTemp"])"));
  // With no NewHiddenKeys, an empty array is stored and the answer leaves SavedHiddenKeys out.
  rsp = send(request("POST", "/api/v1/Systems/testhost/Diagnostics", {},
                     R"({"Url":"x","Commands":[],"Command":"update"})"));
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_FALSE(body(rsp).contains("SavedHiddenKeys"));
  auto stored = miscCfgFile().getVal<JsonObj>("DiagHiddenKeys");
  ASSERT_TRUE(stored.value);
  EXPECT_EQ(*stored.value, JsonObj::array());
}

// Each case is refused with status 500. An unknown or missing command is "Unsupported diagnostic
// command.". A body that is not JSON, not an object, empty, missing Url, or whose NewHiddenKeys is
// not an array of strings is "Invalid input data.".
TEST_F(SystemFamily, DiagnosticsRefusals) {
  init();
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {R"({"Url":"x","Commands":[],"Command":"delete"})", "Unsupported diagnostic command."},
      {R"({"Url":"x","Commands":[]})", "Unsupported diagnostic command."},
      {"not json", "Invalid input data."},
      {"[1,2]", "Invalid input data."},
      {"", "Invalid input data."},
      {R"({"Commands":[],"Command":"update"})", "Invalid input data."},
      {R"({"Url":"x","Commands":[],"Command":"update","NewHiddenKeys":"perfMode"})", "Invalid input data."},
      {R"({"Url":"x","Commands":[],"Command":"update","NewHiddenKeys":[1]})", "Invalid input data."},
  };
  for (const auto& c : cases) {
    auto rsp = send(request("POST", "/api/v1/Systems/testhost/Diagnostics", {}, c.body));
    EXPECT_EQ(rsp.status, 500) << c.body;
    EXPECT_EQ(body(rsp)["Status"][0]["Message"], c.message) << c.body;
  }
  // No refused request creates the settings file.
  EXPECT_FALSE(fs::exists(etc / "config.json"));
}

TEST_F(SystemFamily, SavedKeysIgnoreWhatIsNoKey) {
  // The stored list holds a number and a differently-cased name. Both are left out of the shown
  // keys, so matching is by exact string.
  systest::writeFile(etc / "config.json", R"({"DiagHiddenKeys": ["pciWidth", 7, "PCIWIDTH", "tbtSpeed"]})");
  init();
  Json j = body(send(request("GET", "/api/v1/Systems/testhost")));
  EXPECT_EQ(j["DiagMgt"]["SavedHiddenKeys"], Json::parse(R"(["pciWidth","tbtSpeed"])"));
}

// ---- busy settings files ---------------------------------------------------------------------

// While another thread holds the lock on a settings file, a request that needs the file waits
// for it on a timer: the worker answers another request meanwhile, and once the lock is given
// up the waiting request gets the same answer it gets from a free file.
TEST_F(SystemFamily, BusySettingsFileLeavesTheWorkerServing) {
  // Each case pairs one settings file with a request that needs that file.
  init();
  struct Case {
    const char* file;
    const char* method;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"sysreport.json", "GET", "/api/v1/Systems/testhost/Report", ""},
      {"sysreport.json", "GET", "/api/v1/Systems/testhost", ""},
      {"config.json", "GET", "/api/v1/Systems/testhost", ""},
      {"config.json", "POST", "/api/v1/Systems/testhost/Diagnostics",
       R"({"Url":"x","Commands":[],"Command":"update","NewHiddenKeys":["perfMode"]})"},
  };
  // Both files get content, so the answers compared at the end are not just defaults.
  systest::writeFile(etc / "sysreport.json",
                     R"({"FilePath": "/tmp/tarvik_report_x.tgz", "InProgress": false})");
  systest::writeFile(etc / "config.json", R"({"DiagHiddenKeys": ["overTemp"]})");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.method + " " + c.path);
    std::promise<void> locked, release;
    // The holder thread takes the file lock and stays inside the locked operation until `release`
    // is set.
    std::thread holder([&] {
      DbFileJson((etc / c.file).string()).lockAndExecOp([&](JsonObj&) {
        locked.set_value();
        release.get_future().wait();
        return false;
      });
    });
    // The request is sent only once the lock is really held; otherwise it could finish on a free
    // file and prove nothing.
    locked.get_future().wait();

    HttpRequest waiting = request(c.method, c.path, {}, c.body);
    std::optional<HttpResponse> waitingRsp;
    // `co_spawn` only queues the request. It starts when the io_context runs inside the `send`
    // below.
    asio::co_spawn(io, srv.handle(waiting), [&](std::exception_ptr e, HttpResponse r) {
      if (!e) waitingRsp = std::move(r);
    });
    // The root is answered on the same io_context while the other request waits.
    auto rootRsp = send(request("GET", "/api/v1"));
    EXPECT_EQ(rootRsp.status, 200) << rootRsp.body;
    // An answer already present here means the request did not wait for the lock.
    EXPECT_FALSE(waitingRsp) << "the request did not wait for the busy file";
    // The lock is released and the holder joined before pumping, so the waiting request can take
    // the file.
    release.set_value();
    holder.join();
    // `pump` gives up after 30 s, so a request that never resumes fails here instead of hanging.
    ASSERT_TRUE(pump([&] { return waitingRsp.has_value(); }));
    EXPECT_EQ(waitingRsp->status, 200) << waitingRsp->body;
    // The same request on a now-free file must give a byte-identical body.
    auto freeRsp = send(request(c.method, c.path, {}, c.body));
    EXPECT_EQ(waitingRsp->body, freeRsp.body);
  }
}

}  // namespace
}  // namespace orv
