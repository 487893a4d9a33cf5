// Multipath handlers in-process: the REST core, the real system layer and the stand-in native
// library with the sample inventory (two directors; director 0 has an online and a degraded
// path set).
#include "storage/multipath_routes.h"

#include <gtest/gtest.h>

#include "support/standin_env.h"
#include "system/system_routes.h"

namespace orv {
namespace {

using namespace orv::test;

// initSystem runs before initMp because initMp takes sys.provider(). The system handlers are
// registered first, so the multipath routes come after the system routes. env is declared before
// core, sys and mp, so it is built before them and destroyed after them.
class MpHandlers : public testing::Test {
 protected:
  MpHandlers() : core(gProdRestCfg(), OsProps{}), sys(core), mp(core) {
    runCo(sys.initSystem(core.providerRoot(), kSysId));
    runCo(mp.initMp(sys.provider()));
    mp.pelkPaths = standinPaths();
    sys.addRestSystemHandlers();
    mp.addRestMpDataHandlers();
  }

  // runCo drives the coroutine from core.handle to completion and returns its response.
  HttpResponse get(const std::string& path,
                   std::vector<std::pair<std::string, std::string>> query = {}) {
    auto req = request("GET", path, {}, std::move(query));
    return runCo(core.handle(req));
  }
  HttpResponse post(const std::string& path, const std::string& body) {
    auto req = request("POST", path, body);
    return runCo(core.handle(req));
  }
  // The record as GET answers it, with `member`'s "Command" set (or the member removed).
  std::string withCommand(const std::string& path, const std::string& member,
                          std::optional<std::string> cmd) {
    auto rsp = get(path);
    EXPECT_EQ(rsp.status, 200) << rsp.body;
    Json j = bodyJson(rsp);
    if (cmd)
      j[member]["Command"] = *cmd;
    else
      j.erase(member);
    return j.dump();
  }

  const std::string mpd0 = kSys + "/MpDirectors/0";
  const std::string ps0 = mpd0 + "/PathSets/0";
  const std::string ps1 = mpd0 + "/PathSets/1";

  StandinEnv env;
  RestServer core;
  RestServerCmptrSys sys;
  RestServerMp mp;
};

TEST_F(MpHandlers, RoutesAndMethods) {
  const std::string s = "/api/v<apiVersion>/Systems/<sysId>/MpDirectors";
  // In registration order, after the system's own routes.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {s, "OPTIONS, GET"},
      {s + "/<mpdId>", "OPTIONS, GET"},
      {s + "/<mpdId>/Rescan", "OPTIONS, POST"},
      {s + "/<mpdId>/Configuration", "OPTIONS, POST"},
      {s + "/<mpdId>/PathSets", "OPTIONS, GET"},
      {s + "/<mpdId>/PathSets/<pathSetId>", "OPTIONS, GET, POST"},
      {s + "/<mpdId>/PathSets/<pathSetId>/ResetStats", "OPTIONS, POST"},
      {s + "/<mpdId>/PathSets/<pathSetId>/Configuration", "OPTIONS, POST"},
  };
  // Only entries whose route contains "/MpDirectors" are kept, in the order the route table lists
  // them.
  std::vector<std::pair<std::string, std::string>> mine;
  for (const auto& e : core.routeMethods.entries())
    if (e.first.find("/MpDirectors") != std::string::npos) mine.push_back(e);
  EXPECT_EQ(mine, expected);
  // A second initMp on the same handler object is rejected with logic_error.
  EXPECT_THROW(runCo(mp.initMp(sys.provider())), std::logic_error);
}

TEST_F(MpHandlers, DirectorCollectionCarriesFullMembers) {
  auto rsp = get(kSys + "/MpDirectors");
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  Json j = bodyJson(rsp);
  EXPECT_EQ(j["Url"], kSys + "/MpDirectors");
  // The collection carries both the list of Urls and the full member records; ids are strings, as
  // the "1" below shows.
  ASSERT_EQ(j["Urls"].size(), 2u);
  ASSERT_EQ(j["Members"].size(), 2u);
  EXPECT_EQ(j["Members"][0]["Url"], mpd0);
  EXPECT_EQ(j["Members"][0]["ModelName"], "Tarvik Multipath Director");
  EXPECT_TRUE(j["Members"][0].contains("Rescan"));
  EXPECT_EQ(j["Members"][1]["Id"], "1");
}

TEST_F(MpHandlers, DirectorAndUnknownDirector) {
  auto rsp = get(mpd0);
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_EQ(bodyJson(rsp)["DriverName"], "tvkmpd");
  auto missing = get(kSys + "/MpDirectors/5");
  // An unknown director id answers 500, not 404, with the status Id mpdNotFound.
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(bodyJson(missing)["Status"][0]["Id"], "mpdNotFound");
}

TEST_F(MpHandlers, DegradedPathSetCarriesStatusIssue) {
  const std::string issue = "Target ID 0, LUN 1 status is Degraded.";
  auto list = get(mpd0 + "/PathSets");
  ASSERT_EQ(list.status, 200) << list.body;
  Json j = bodyJson(list);
  ASSERT_EQ(j["Members"].size(), 2u);
  EXPECT_FALSE(j["Members"][0].contains("DiagIssues"));
  // Path set 1 is the degraded one in the sample inventory; the issue message names its target 0
  // and LUN 1.
  ASSERT_TRUE(j["Members"][1].contains("DiagIssues")) << list.body;
  EXPECT_EQ(j["Members"][1]["DiagIssues"][0]["Key"], "mpPsStatus");
  EXPECT_EQ(j["Members"][1]["DiagIssues"][0]["Message"], issue);

  auto one = get(ps1);
  ASSERT_EQ(one.status, 200) << one.body;
  Json p = bodyJson(one);
  ASSERT_EQ(p["DiagIssues"].size(), 1u);
  EXPECT_EQ(p["DiagIssues"][0]["Message"], issue);
  EXPECT_FALSE(bodyJson(get(ps0)).contains("DiagIssues"));
}

TEST_F(MpHandlers, DirectorActions) {
  struct Case {
    const char* name;
    std::string action;  // route node and record member
    std::optional<std::string> command;
    int status;
    std::string message;
  } cases[] = {
      {"rescan start", "Rescan", "start", 200, ""},
      {"rescan stop", "Rescan", "stop", 500, "Unsupported rescan command."},
      {"no rescan member", "Rescan", std::nullopt, 500, "Rescan is not supported."},
      {"save configuration", "Configuration", "save", 200, ""},
      {"configuration reset", "Configuration", "reset", 500, "Unsupported configuration command."},
      {"no configuration member", "Configuration", std::nullopt, 500,
       "Saving configuration is not supported."},
  };
  for (const auto& c : cases) {
    // Only "start" for Rescan and "save" for Configuration succeed. A success answers with the
    // director record, and a failure answers with exactly one message.
    auto rsp = post(mpd0 + "/" + c.action, withCommand(mpd0, c.action, c.command));
    EXPECT_EQ(rsp.status, c.status) << c.name << rsp.body;
    Json j = bodyJson(rsp);
    if (c.status == 200)
      EXPECT_EQ(j["Url"], mpd0) << c.name;
    else
      EXPECT_EQ(messages(j), std::vector<std::string>{c.message}) << c.name;
  }
  // Even a well-formed object that holds only the Rescan member is answered as invalid input, just
  // like the empty, non-JSON and array bodies.
  for (const std::string bad : {"", "not json", "[1]", R"({"Rescan": {"Command": "start"}})"}) {
    auto rsp = post(mpd0 + "/Rescan", bad);
    EXPECT_EQ(rsp.status, 500) << bad;
    EXPECT_EQ(messages(bodyJson(rsp)), std::vector<std::string>{"Invalid input data."}) << bad;
  }
}

TEST_F(MpHandlers, ResetStatsZeroesCounters) {
  // "status" is not an accepted ResetStats command, so only "reset" succeeds.
  EXPECT_EQ(post(ps0 + "/ResetStats", withCommand(ps0, "ResetStats", "status")).status, 500);
  auto missing = post(ps0 + "/ResetStats", withCommand(ps0, "ResetStats", std::nullopt));
  EXPECT_EQ(messages(bodyJson(missing)),
            std::vector<std::string>{"Resetting statistics is not supported."});

  auto rsp = post(ps0 + "/ResetStats", withCommand(ps0, "ResetStats", "reset"));
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  Json after = bodyJson(get(ps0));
  // Counters are strings in the record, so a zeroed counter reads "0".
  EXPECT_EQ(after["Paths"][0]["BytesRd"], "0");
}

TEST_F(MpHandlers, DeleteConfigurationAnswers200ThroughNotFoundOk) {
  const std::string body = withCommand(ps1, "Configuration", "delete");
  auto rsp = post(ps1 + "/Configuration", body);
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  // The delete succeeds with a single info-level devNotFound entry.
  Json j = bodyJson(rsp);
  ASSERT_EQ(j["Status"].size(), 1u);
  EXPECT_EQ(j["Status"][0]["Severity"], "info");
  EXPECT_EQ(j["Status"][0]["Id"], "devNotFound");

  // Gone now: a second delete is answered the same, a read is an error.
  EXPECT_EQ(post(ps1 + "/Configuration", body).status, 200);
  EXPECT_EQ(get(ps1).status, 500);
  // Reset of a path set that is gone is not covered by notFoundOk.
  EXPECT_EQ(post(ps1 + "/ResetStats", withCommand(ps0, "ResetStats", "reset")).status, 500);

  // A rescan brings it back.
  ASSERT_EQ(post(mpd0 + "/Rescan", withCommand(mpd0, "Rescan", "start")).status, 200);
  EXPECT_EQ(get(ps1).status, 200);
}

TEST_F(MpHandlers, PathSetConfigurationCommands) {
  // The missing-member message for a path set, "Configuration is not supported.", differs from the
  // director's "Saving configuration is not supported.".
  EXPECT_EQ(post(ps0 + "/Configuration", withCommand(ps0, "Configuration", "save")).status, 200);
  auto other = post(ps0 + "/Configuration", withCommand(ps0, "Configuration", "reset"));
  EXPECT_EQ(messages(bodyJson(other)),
            std::vector<std::string>{"Unsupported configuration command."});
  auto missing = post(ps0 + "/Configuration", withCommand(ps0, "Configuration", std::nullopt));
  EXPECT_EQ(messages(bodyJson(missing)),
            std::vector<std::string>{"Configuration is not supported."});
  EXPECT_EQ(messages(bodyJson(post(ps0 + "/Configuration", "{"))),
            std::vector<std::string>{"Invalid input data."});
}

TEST_F(MpHandlers, ChangedPathSetUntilCommitted) {
  Json rec = bodyJson(get(ps0));
  rec["Parameters"][0]["NewDynVal"] = 2;
  // The POST to the path set itself applies NewDynVal, and its answer already shows the new
  // CurrVal.
  auto set = post(ps0, rec.dump());
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(bodyJson(set)["Parameters"][0]["CurrVal"], 2);

  Json changed = bodyJson(get(ps0));
  // Until the change is saved, the path set reports PsStatus 3, and its issue message quotes its
  // own PsStatusStr for target 0, LUN 0.
  EXPECT_EQ(changed["PsStatus"], 3);
  ASSERT_TRUE(changed.contains("DiagIssues"));
  EXPECT_EQ(changed["DiagIssues"][0]["Message"],
            "Target ID 0, LUN 0 status is " + changed["PsStatusStr"].get<std::string>() + ".");

  ASSERT_EQ(post(ps0 + "/Configuration", withCommand(ps0, "Configuration", "save")).status, 200);
  EXPECT_FALSE(bodyJson(get(ps0)).contains("DiagIssues"));
}

// Without a query the system record includes the directors. collection=adap alone drops them, and
// repeated collection parameters combine, so adap together with mpd brings them back.
TEST_F(MpHandlers, SystemRecordSelectsTheDirectors) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> query;
    bool hasDirectors;
  } cases[] = {
      {"no query", {}, true},
      {"collection=adap", {{"collection", "adap"}}, false},
      {"collection=mpd", {{"collection", "mpd"}}, true},
      {"collection=adap&collection=mpd", {{"collection", "adap"}, {"collection", "mpd"}}, true},
  };
  for (const auto& c : cases) {
    auto rsp = get(kSys, c.query);
    ASSERT_EQ(rsp.status, 200) << c.name << rsp.body;
    Json j = bodyJson(rsp);
    EXPECT_EQ(j.contains("MpDirectors"), c.hasDirectors) << c.name;
    if (c.hasDirectors) {
      EXPECT_EQ(j["MpDirectors"]["Urls"].size(), 2u) << c.name;
    }
  }
}

TEST_F(MpHandlers, WrongSystemAnsweredBeforeAnyNativeCall) {
  // With the native library unreachable, sysNotFound can appear only if the system id is checked
  // first; otherwise the native failure message would answer.
  mp.pelkPaths = PelkPaths{"/nonexistent/libpelk.so", "/nonexistent/pelk"};
  for (const std::string path :
       {"/api/v1/Systems/other/MpDirectors", "/api/v1/Systems/other/MpDirectors/0",
        "/api/v1/Systems/other/MpDirectors/0/PathSets/1"}) {
    auto rsp = get(path);
    EXPECT_EQ(rsp.status, 500) << path;
    EXPECT_EQ(bodyJson(rsp)["Status"][0]["Id"], "sysNotFound") << path;
  }
}

// A native library that cannot be loaded answers 500 with a status record on every route; in
// the system record it leaves its status entry and the record still answers.
TEST_F(MpHandlers, NativeFailureAnswersAStatusRecord) {
  // Both bodies are built before the native paths are broken, because withCommand does a GET that
  // would fail afterwards.
  const std::string rescan = withCommand(mpd0, "Rescan", "start");
  const std::string reset = withCommand(ps0, "ResetStats", "reset");
  mp.pelkPaths = PelkPaths{"/nonexistent/libpelk.so", "/nonexistent/pelk"};
  struct Case {
    std::string method, path, body;
  };
  for (const auto& c : std::vector<Case>{{"GET", kSys + "/MpDirectors", ""},
                                         {"GET", mpd0, ""},
                                         {"POST", mpd0 + "/Rescan", rescan},
                                         {"GET", mpd0 + "/PathSets", ""},
                                         {"GET", ps0, ""},
                                         {"POST", ps0, reset},
                                         {"POST", ps0 + "/ResetStats", reset}}) {
    auto rsp = c.method == "GET" ? get(c.path) : post(c.path, c.body);
    EXPECT_EQ(rsp.status, 500) << c.method << " " << c.path;
    auto msgs = messages(bodyJson(rsp));
    ASSERT_EQ(msgs.size(), 1u) << c.path << rsp.body;
    // rfind with position 0 checks for a prefix: it returns 0 only if the message starts with the
    // text.
    EXPECT_EQ(msgs[0].rfind("Native adapter library failed: ", 0), 0u) << c.path << msgs[0];
  }
  auto sysRsp = get(kSys, {{"collection", "mpd"}});
  ASSERT_EQ(sysRsp.status, 200) << sysRsp.body;
  Json j = bodyJson(sysRsp);
  // The system record still answers 200, without MpDirectors and with one status message about the
  // native failure.
  EXPECT_FALSE(j.contains("MpDirectors"));
  auto msgs = messages(j);
  ASSERT_EQ(msgs.size(), 1u) << sysRsp.body;
  EXPECT_EQ(msgs[0].rfind("Native adapter library failed: ", 0), 0u);
}

// An action below a director or path set answers with the methods of that level.
TEST_F(MpHandlers, ActionsAnswerWithTheirLevelsMethods) {
  // Returns the allow-methods header, or an empty string when the response has none.
  auto methods = [](const HttpResponse& r) {
    for (const auto& [k, v] : r.headers)
      if (k == "access-control-allow-methods") return v;
    return std::string();
  };
  // A failed Rescan answers with the director's methods rather than the Rescan route's own
  // "OPTIONS, POST". A bad ResetStats body likewise answers with the path set's methods.
  EXPECT_EQ(methods(post(mpd0 + "/Rescan", withCommand(mpd0, "Rescan", "stop"))), "OPTIONS, GET");
  EXPECT_EQ(methods(post(ps0 + "/ResetStats", "{")), "OPTIONS, GET, POST");
  EXPECT_EQ(methods(get(mpd0 + "/PathSets")), "OPTIONS, GET");
}

}  // namespace
}  // namespace orv
