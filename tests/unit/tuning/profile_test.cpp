// Tuning profiles in-process: the routes through the router, the stand-in native library for the
// adapters, a fixture host tree for the governor, and fake cpupower and tuned-adm.
#include <gtest/gtest.h>

#include "config/db_file.h"
#include "support/fake_levels.h"
#include "support/run_co.h"
#include "support/standin_env.h"
#include "system/system_info.h"
#include "tuning/system_profile.h"
#include "unit/tuning/tune_env.h"

namespace orv {
namespace {

using test::runCo;
using tunetest::readFile;
using tunetest::TuneEnv;
using tunetest::writeFile;
namespace fs = std::filesystem;

// Base URL of the fake system "srv7". Every route below is built on it.
const std::string kSys = "/api/v1/Systems/srv7";

// Returns the messages in answer order, or an empty list when there is no Status member. Comparing
// with a one-element vector therefore also checks that exactly one message came back.
std::vector<std::string> messages(const Json& body) {
  std::vector<std::string> out;
  if (body.contains("Status"))
    for (const auto& s : body["Status"]) out.push_back(s["Message"].get<std::string>());
  return out;
}

// Returns the keys in the answer's order, so the expected vectors also check ordering.
std::vector<std::string> issueKeys(const Json& body) {
  std::vector<std::string> out;
  if (body.contains("DiagIssues"))
    for (const auto& s : body["DiagIssues"]) out.push_back(s["Key"].get<std::string>());
  return out;
}

// Members are initialized in declaration order: env, standin, startGovernor, srv, sys, pcie, prof.
// That puts the host tree and env.os in place before srv is built, and srv before everything that
// refers to it.
class ProfileTest : public testing::Test {
 protected:
  explicit ProfileTest(const std::string& host = "rhel")
      : env(host),
        srv(gProdRestCfg(), env.os),
        sys(srv, "srv7"),
        pcie(srv),
        prof(srv, sys.provider, pcie, hooks()) {
    pcie.discCfg.pelkPaths = test::standinPaths();
    test::runCo(pcie.initPcie(sys.provider, sysRsrc()));
    prof.addRestProfileHandlers();
    pcie.addRestPcieDataHandlers();
  }

  static std::shared_ptr<RestRsrcSystem> sysRsrc() {
    return RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(kSys));
  }

  // startGovernor is read when the hook is called, not copied at construction, so a test can reset
  // it before posting. getSystemInfo builds the same record that getSystem returns.
  ProfileSysHooks hooks() {
    ProfileSysHooks h;
    h.startGovernor = [this] { return startGovernor; };
    h.freshSnapshotValid = []() -> asio::awaitable<bool> {
      co_return (co_await miscCfgFile().getValAsync<JsonObj>("TuningProfile")).ok;
    };
    h.getSystemInfo =
        [this](std::shared_ptr<RestRsrcSystem> s) -> asio::awaitable<std::shared_ptr<JsonData>> {
      co_return co_await systemRecord(s);
    };
    return h;
  }

  // The system record as the system family builds it: the governor's performance mode, then
  // every registered builder.
  asio::awaitable<std::shared_ptr<JsonData>> systemRecord(std::shared_ptr<RestRsrcSystem> s) {
    // performanceMode is set only when the governor can be read, so it keeps its default once the
    // cpu folder is removed.
    auto rec = std::make_shared<JsonCmptrSystem>("srv7", JsonOsType::linux, s->toString());
    if (auto g = lnxGetCpuGovernor()) rec->performanceMode = *g == "performance";
    co_await sys.builders.run(rec, s, false);
    co_return rec;
  }

  Json getSystem() {
    auto s = sysRsrc();
    auto rec = runCo(systemRecord(s));
    return rec->toJson();
  }

  // The target is the bare path, without a query, and runCo drives the handler until it answers.
  HttpResponse call(std::string method, std::string path, std::string body = {}) {
    HttpRequest req;
    req.method = std::move(method);
    req.path = std::move(path);
    req.target = req.path;
    req.body = std::move(body);
    return runCo(srv.handle(req));
  }
  // Posts to /Profiles by default. The adapter test passes "/PcieFunctions" to send the same
  // action to the collection.
  HttpResponse postProfile(const std::string& cmd, const std::string& profile,
                           const std::string& to = "/Profiles") {
    return call("POST", kSys + to, mgt(Json{{"Command", cmd}, {"NewProfile", profile}}));
  }
  static Json json(const HttpResponse& r) { return Json::parse(r.body); }
  // A posted profile action: the record as the client read it, with `extra` members.
  static std::string mgt(const Json& extra) {
    // Members from extra override Url and Commands when they share a key. The raw body without
    // these two members is refused as invalid input.
    Json j = {{"Url", kSys + "/Profiles"}, {"Commands", Json::array({"update", "reset"})}};
    for (const auto& [k, v] : extra.items()) j[k] = v;
    return j.dump();
  }

  TuneEnv env;
  test::StandinEnv standin;
  // The reset command restores this governor through cpupower, and it is kept as CpuGovernor in
  // config.json.
  std::optional<std::string> startGovernor = "powersave";
  RestServer srv;
  test::FakeSystemLevel sys;
  RestServerPcie pcie;
  SystemProfile prof;
};

// The update runs three commands: cpupower, tuned-adm profile, then tuned-adm active. Reset sets
// the start governor again and the default tuned profile without querying active, and drops
// TuningProfile while keeping CpuGovernor.
TEST_F(ProfileTest, UpdateAppliesAndSavesResetForgets) {
  auto r = postProfile("update", "tarvikLowLatency");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(env.calls(), (std::vector<std::string>{"cpupower [frequency-set] [-g] [performance]",
                                                   "tuned-adm [profile] [latency-performance]",
                                                   "tuned-adm [active]"}));
  EXPECT_EQ(readFile(env.etc / "config.json"),
            "{\n  \"CpuGovernor\": \"performance\",\n  \"TuningProfile\": \"tarvikLowLatency\"\n}");
  auto body = json(r);
  EXPECT_EQ(body["ProfileMgt"]["SavedProfile"], "tarvikLowLatency");
  EXPECT_EQ(body["ProfileMgt"]["Url"], kSys + "/Profiles");
  EXPECT_EQ(body["ProfileMgt"]["Profiles"].size(), 5u);
  for (const auto& p : body["ProfileMgt"]["Profiles"]) EXPECT_NE(p["Key"], "tarvikServer");

  env.clearCalls();
  r = postProfile("reset", "sysDefault");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(env.calls(),
            (std::vector<std::string>{"cpupower [frequency-set] [-g] [powersave]",
                                      "tuned-adm [profile] [throughput-performance]"}));
  EXPECT_EQ(readFile(env.etc / "config.json"), "{\n  \"CpuGovernor\": \"powersave\"\n}");
  EXPECT_FALSE(json(r)["ProfileMgt"].contains("SavedProfile"));
}

// Every body is posted to both routes and must give status 500 with exactly one message. Note that
// lowercase "sysdefault" gets a different message from the known but refused key tarvikServer.
TEST_F(ProfileTest, RefusedRequestsChangeNothing) {
  struct Case {
    std::string body, message;
  };
  const std::vector<Case> cases = {
      {mgt({{"Command", "update"}, {"NewProfile", "tarvikServer"}}),
       "Profile ProfileKey.tarvikServer not recognized."},
      {mgt({{"Command", "update"}, {"NewProfile", "sysdefault"}}), "Profile not recognized."},
      {mgt({{"Command", "reset"}}), "No profile specified."},
      {mgt({{"Command", "start"}, {"NewProfile", "sysDefault"}}), "Unsupported profile command."},
      {mgt({{"NewProfile", "sysDefault"}}), "Unsupported profile command."},
      {mgt({{"Command", "bogus"}, {"NewProfile", "sysDefault"}}), "Invalid input data."},
      {R"({"Command": "update", "NewProfile": "sysDefault"})", "Invalid input data."},
      {R"([1])", "Invalid input data."},
      {"not json", "Invalid input data."},
  };
  for (const auto& to : {"/Profiles", "/PcieFunctions"}) {
    for (const auto& c : cases) {
      auto r = call("POST", kSys + to, c.body);
      EXPECT_EQ(r.status, 500) << c.body;
      EXPECT_EQ(messages(json(r)), std::vector<std::string>{c.message}) << to << " " << c.body;
    }
  }
  EXPECT_TRUE(env.calls().empty());
  EXPECT_FALSE(fs::exists(env.etc / "config.json"));
}

TEST_F(ProfileTest, MissingTunedWarnsSavesAndTheSystemShowsTheIssue) {
  // tuned-adm exits with 127. The answer is still 200 with a warning, and the profile is still
  // saved to config.json.
  tunetest::EnvVar rc("FAKE_RC_TUNED_ADM", "127");
  auto r = postProfile("update", "tarvikHighThroughput");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = json(r);
  EXPECT_EQ(messages(body),
            std::vector<std::string>{"Failed to set tuned-adm profile throughput-performance"});
  EXPECT_EQ(body["Status"][0]["Severity"], "warning");
  // The fixture's governor stays powersave (the fake cpupower changes nothing) and the stand-in
  // reports performance mode off: those issues follow the tuned one.
  EXPECT_EQ(issueKeys(body),
            (std::vector<std::string>{"tuningService", "profileChanged", "perfMode"}));
  EXPECT_EQ(body["DiagIssues"][0]["Message"],
            "The tuned service is not running.  Tuning profiles will not be applied properly.  "
            "Start the service "
            "with \"sudo systemctl start tuned\".");
  EXPECT_NE(readFile(env.etc / "config.json").find("\"TuningProfile\": \"tarvikHighThroughput\""),
            std::string::npos);
}

// With no start governor and no cpu folder, cpupower is never called. When the active tuned
// profile matches, the system record shows no status and a null IsChanged.
TEST_F(ProfileTest, NoStartGovernorNoCpupower) {
  startGovernor.reset();
  fs::remove_all(env.root / "sys/devices/system/cpu");
  ASSERT_EQ(postProfile("update", "sysDefault").status, 200);
  EXPECT_EQ(env.calls(), (std::vector<std::string>{"tuned-adm [profile] [throughput-performance]",
                                                   "tuned-adm [active]"}));
  tunetest::EnvVar active("FAKE_TUNED_ACTIVE", "throughput-performance");
  auto sysRec = getSystem();
  EXPECT_FALSE(sysRec["ProfileSts"].contains("Status")) << sysRec.dump();
  EXPECT_EQ(sysRec["ProfileSts"]["IsChanged"], nullptr);
}

// A saved LowLatency profile against a powersave governor and balanced tuned gives two info
// messages in that order. An unknown saved name keeps SavedProfile but drops the profileChanged
// issue.
TEST_F(ProfileTest, SystemStateAgainstTheSavedProfile) {
  writeFile(env.etc / "config.json", "{\"TuningProfile\": \"tarvikLowLatency\"}");
  tunetest::EnvVar active("FAKE_TUNED_ACTIVE", "balanced");
  auto rec = getSystem();
  EXPECT_EQ(rec["ProfileMgt"]["SavedProfile"], "tarvikLowLatency");
  EXPECT_EQ(messages(rec["ProfileSts"]),
            (std::vector<std::string>{"CPU governor is powersave, expected performance.",
                                      "Tuned profile is balanced, expected latency-performance."}));
  EXPECT_EQ(rec["ProfileSts"]["Status"][0]["Severity"], "info");
  EXPECT_EQ(rec["ProfileSts"]["IsChanged"], true);
  EXPECT_EQ(issueKeys(rec), (std::vector<std::string>{"profileChanged", "perfMode"}));

  writeFile(env.etc / "config.json", "{\"TuningProfile\": \"noSuchProfile\"}");
  rec = getSystem();
  EXPECT_EQ(rec["ProfileMgt"]["SavedProfile"], "noSuchProfile");
  EXPECT_EQ(issueKeys(rec), std::vector<std::string>{"perfMode"});
}

// A saved-value mismatch marks the adapter changed without requiring a reboot. No store in the
// answer carries NewVal.
TEST_F(ProfileTest, AdapterStatusSavedMismatchWithoutReboot) {
  writeFile(env.etc / "config.json", "{\"TuningProfile\": \"tarvikHighIops\"}");
  auto r = call("GET", kSys + "/PcieFunctions/0200");
  ASSERT_EQ(r.status, 200) << r.body;
  auto f = json(r);
  EXPECT_EQ(messages(f["ProfileSts"]),
            std::vector<std::string>{"Interrupt Coalescing saved is 0, expected 1"});
  EXPECT_EQ(f["ProfileSts"]["IsChanged"], true);
  EXPECT_FALSE(f["ProfileSts"].value("RebootRequired", false));
  auto keys = issueKeys(f);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "profileChanged"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "rebootRequired"), keys.end());
  for (const auto& p : f["Parameters"])
    for (const auto& s : p.value("Stores", Json::array()))
      EXPECT_FALSE(s.contains("NewVal")) << p.dump();
}

// Applying the profile to the adapters saves IntCoalescing only: no tool runs, config.json stays
// absent, and the answer is the collection URL.
TEST_F(ProfileTest, ApplyingToAdaptersSavesIntCoalescingAndAnswersTheCollection) {
  auto r = postProfile("update", "tarvikHighIops", "/PcieFunctions");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json(r)["Url"], kSys + "/PcieFunctions");
  EXPECT_TRUE(env.calls().empty()) << "no system tool for the adapters";
  EXPECT_FALSE(fs::exists(env.etc / "config.json"))
      << "the adapters' profile is not the saved profile";

  writeFile(env.etc / "config.json", "{\"TuningProfile\": \"tarvikHighIops\"}");
  auto f = json(call("GET", kSys + "/PcieFunctions/0200"));
  for (const auto& p : f["Parameters"]) {
    if (p["Key"] != "IntCoalescing") continue;
    EXPECT_EQ(p["Stores"][0]["SavedVal"], 1) << p.dump();
  }
  // Only the saved value changes: the running one still differs until the adapter takes it.
  EXPECT_EQ(messages(f["ProfileSts"]),
            std::vector<std::string>{"Interrupt Coalescing is 0, expected 1"});
}

// Either header name is accepted. If both are present, the later one in the header list wins.
TEST_F(ProfileTest, CollectionAllowsPost) {
  srv.addPreflightRoutes();
  auto r = call("OPTIONS", kSys + "/PcieFunctions");
  std::string allow;
  for (const auto& [k, v] : r.headers)
    if (k == "Allow" || k == "Access-Control-Allow-Methods") allow = v;
  // The expected list includes POST and keeps this exact order.
  EXPECT_EQ(allow, "OPTIONS, POST, GET");
}

}  // namespace
}  // namespace orv
