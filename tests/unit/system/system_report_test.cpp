// The system report state machine on the locked state file, with a stub report script: start,
// status, cancel, start during a pending cancel, failures of the script, download and its path
// checks, and forgetting an earlier report at start-up. Waits are bounded; nothing is timed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/db_file.h"
#include "host/parse.h"
#include "system/system_routes.h"
#include "system/system_report.h"
#include "unit/system/system_test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using systest::kFixtures;
using systest::readFile;
using systest::writeFile;

// Runs the real report state machine with a stub script. Every end of a background run is counted
// through the run-ended callback.
class SystemReportTest : public systest::SystemTestBase {
 protected:
  SystemReportTest() : srv(gProdRestCfg(), OsProps{}), sys(srv) {
    sys.report().setScriptPath((kFixtures / "stub_getreport.sh").string());
    // Called once per ended background run with its archive path and whether it succeeded; `ended`
    // is compared with `started()`.
    sys.report().setRunEnded([this](const std::string& path, bool ok) {
      ++ended;
      lastEnded = path;
      lastOk = ok;
    });
    // Unlike the family fixture, this one initialises the system and handlers in its constructor,
    // so every test starts ready.
    run(sys.initSystem(srv.providerRoot(), "testhost"));
    srv.addRestRootHandler();
    sys.addRestSystemHandlers();
  }
  // The destructor releases a stub left waiting, then waits until every started run has ended.
  ~SystemReportTest() override {
    // No background run may outlive the io_context it completes on.
    release();
    EXPECT_TRUE(pump([this] { return ended >= started(); })) << "a report run did not end";
  }

  // `emplace` first destroys the previous ScopedEnv, restoring the old value, and only then sets
  // the new mode.
  void mode(const std::string& m) { modeEnv.emplace("STUB_REPORT_MODE", m); }
  // Creates the release file in tmp; tests in "wait" mode call this to let the stub finish.
  void release() { writeFile(tmp / "stub_release", ""); }
  // Counts newline-terminated lines in tmp/stub_runs. If the file is missing, `readFile` returns
  // an empty string, so the count is 0.
  int started() {
    std::string runs = readFile(tmp / "stub_runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }
  // Waits until `n` background runs have ended.
  void waitEnded(int n) { ASSERT_TRUE(pump([&] { return ended >= n; })) << "report run did not end"; }

  // Sends a complete report body. `FilePath` is added only when given, and the status is checked
  // against the expected one. An empty body yields a null Json.
  Json post(const std::string& cmd, std::optional<std::string> filePath = std::nullopt, int status = 200) {
    Json req = {{"Url", "x"}, {"Commands", Json::array()}, {"Format", "tgz"}, {"Enabled", true},
                {"InProg", false}, {"Command", cmd}};
    if (filePath) req["FilePath"] = *filePath;
    HttpResponse rsp = postRaw(req.dump());
    EXPECT_EQ(rsp.status, status) << cmd << ": " << rsp.body;
    return rsp.body.empty() ? Json() : Json::parse(rsp.body);
  }
  HttpResponse postRaw(std::string body) {
    HttpRequest req;
    req.method = "POST";
    req.path = req.target = "/api/v1/Systems/testhost/Report";
    req.body = std::move(body);
    return run(srv.handle(req));
  }
  Json get() {
    HttpRequest req;
    req.method = "GET";
    req.path = req.target = "/api/v1/Systems/testhost/Report";
    HttpResponse rsp = run(srv.handle(req));
    EXPECT_EQ(rsp.status, 200) << rsp.body;
    return Json::parse(rsp.body);
  }
  // Reads the state file back through the same decoder that DbFileJson uses.
  JsonObj state() { return DbFileJson::decode(readFile(etc / "sysreport.json")); }
  static std::string message(const Json& j) { return j["Status"][0]["Message"]; }
  // A ready report of an earlier run, recorded in the state file.
  std::string writeReady(const std::string& stamp = "2001-02-03_04-05-06") {
    std::string path = (tmp / ("tarvik_report_" + stamp + ".tgz")).string();
    writeFile(path, "old archive");
    writeFile(etc / "sysreport.json",
              JsonObj{{"FilePath", path}, {"InProgress", false}, {"DeleteWhenDone", false}}.dump());
    return path;
  }

  RestServer srv;
  RestServerCmptrSys sys;
  std::optional<systest::ScopedEnv> modeEnv;
  int ended = 0;
  std::string lastEnded;
  bool lastOk = false;
};

// Starting with no state file answers at once with a new tmp path and InProg true. After the run,
// the stub's archive ("archive") is at that path and the state records it with both flags false.
TEST_F(SystemReportTest, StartWithoutStateFileThenReady) {
  Json j = post("start");
  ASSERT_TRUE(j.contains("FilePath")) << j.dump();
  const std::string path = j["FilePath"];
  EXPECT_TRUE(SystemReport::isReportPath(path)) << path;
  EXPECT_EQ(fs::path(path).parent_path(), tmp);
  EXPECT_EQ(j["InProg"], true);
  EXPECT_EQ(j["Url"], "/api/v1/Systems/testhost/Report");
  EXPECT_EQ(j["Commands"], Json::parse(R"(["start","download","cancel"])"));

  waitEnded(1);
  EXPECT_TRUE(lastOk);
  EXPECT_EQ(readFile(path), "archive");
  JsonObj st = state();
  EXPECT_EQ(st["FilePath"], path);
  EXPECT_EQ(st["InProgress"], false);
  EXPECT_EQ(st["DeleteWhenDone"], false);
  Json g = get();
  EXPECT_EQ(g["FilePath"], path);
  EXPECT_EQ(g["InProg"], false);
  EXPECT_EQ(g["Enabled"], true);
}

// The file name has the fixed length of the example: the 14-character prefix "tarvik_report_", a
// 19-character stamp and ".tgz", 37 characters in all.
TEST_F(SystemReportTest, ReportPathHasTheArchiveForm) {
  const std::string p = SystemReport::_rptDefFilePath();
  const std::string name = fs::path(p).filename().string();
  ASSERT_EQ(name.size(), std::string("tarvik_report_2024-03-07_09-05-00.tgz").size()) << name;
  EXPECT_EQ(name.substr(0, 14), "tarvik_report_");
  EXPECT_EQ(name.substr(name.size() - 4), ".tgz");
  EXPECT_EQ(fs::path(p).parent_path(), tmp);
}

// A start while an earlier report is ready deletes the old archive right away and records a new
// path.
TEST_F(SystemReportTest, StartWhileReadyDeletesTheOldArchive) {
  const std::string old = writeReady();
  Json j = post("start");
  EXPECT_NE(j["FilePath"], old);
  EXPECT_FALSE(fs::exists(old));
  waitEnded(1);
  EXPECT_TRUE(fs::exists(std::string(j["FilePath"])));
}

// In "wait" mode the stub stays running, so the second start finds a run in progress.
TEST_F(SystemReportTest, StartWhileGeneratingRunsNoSecondScript) {
  mode("wait");
  Json first = post("start");
  // Waits until the stub has really started before posting the second start.
  ASSERT_TRUE(pump([this] { return started() == 1; }));
  // The second start returns the same path, and `started()` later shows that no second script ran.
  Json second = post("start");
  EXPECT_EQ(second["FilePath"], first["FilePath"]);
  EXPECT_EQ(second["InProg"], true);
  release();
  waitEnded(1);
  EXPECT_EQ(started(), 1);
  EXPECT_EQ(state()["InProgress"], false);
}

// A cancel naming a path other than the recorded one leaves the archive and the state unchanged.
TEST_F(SystemReportTest, CancelOfAnotherPathChangesNothing) {
  const std::string ready = writeReady();
  const std::string before = readFile(etc / "sysreport.json");
  Json j = post("cancel", (tmp / "tarvik_report_1999-01-01_00-00-00.tgz").string());
  EXPECT_EQ(j["FilePath"], ready);
  EXPECT_EQ(j["InProg"], false);
  EXPECT_TRUE(fs::exists(ready));
  EXPECT_EQ(state(), DbFileJson::decode(before));
}

// Cancelling the recorded ready archive deletes the file and clears FilePath in the state.
TEST_F(SystemReportTest, CancelWhenReadyDeletesTheArchive) {
  const std::string ready = writeReady();
  Json j = post("cancel", ready);
  EXPECT_FALSE(j.contains("FilePath"));
  EXPECT_EQ(j["InProg"], false);
  EXPECT_FALSE(fs::exists(ready));
  EXPECT_TRUE(state()["FilePath"].is_null());
  EXPECT_EQ(state()["InProgress"], false);
}

// A cancel during a run only marks DeleteWhenDone and keeps InProgress. The run still succeeds
// (lastOk), and its archive is deleted at completion, leaving a cleared state.
TEST_F(SystemReportTest, CancelWhileGeneratingDeletesAtCompletion) {
  mode("wait");
  const std::string path = post("start")["FilePath"];
  Json c = post("cancel", path);
  // A pending cancel shows neither the path nor a running report.
  EXPECT_FALSE(c.contains("FilePath"));
  EXPECT_EQ(c["InProg"], false);
  EXPECT_EQ(state()["DeleteWhenDone"], true);
  EXPECT_EQ(state()["InProgress"], true);
  release();
  waitEnded(1);
  EXPECT_TRUE(lastOk);
  EXPECT_FALSE(fs::exists(path));
  JsonObj st = state();
  EXPECT_TRUE(st["FilePath"].is_null());
  EXPECT_EQ(st["InProgress"], false);
  EXPECT_EQ(st["DeleteWhenDone"], false);
}

// A start during a pending cancel clears DeleteWhenDone and reuses the running script, so the
// archive is kept when the run ends.
TEST_F(SystemReportTest, StartDuringPendingCancelKeepsTheArchive) {
  mode("wait");
  const std::string path = post("start")["FilePath"];
  post("cancel", path);
  Json again = post("start");
  EXPECT_EQ(again["FilePath"], path);
  EXPECT_EQ(again["InProg"], true);
  EXPECT_EQ(state()["DeleteWhenDone"], false);
  release();
  waitEnded(1);
  EXPECT_EQ(started(), 1);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(state()["FilePath"], path);
  EXPECT_EQ(get()["FilePath"], path);
}

// The loop checks both "fail" and "noarchive" stub modes. `before` offsets the wait by the runs
// already ended in earlier iterations. Each run ends with lastOk false, no file and a cleared
// state.
TEST_F(SystemReportTest, FailedScriptEndsWithoutReport) {
  for (const char* m : {"fail", "noarchive"}) {
    SCOPED_TRACE(m);
    mode(m);
    const int before = ended;
    const std::string path = post("start")["FilePath"];
    waitEnded(before + 1);
    EXPECT_FALSE(lastOk);
    EXPECT_FALSE(fs::exists(path));
    JsonObj st = state();
    EXPECT_TRUE(st["FilePath"].is_null());
    EXPECT_EQ(st["InProgress"], false);
    Json g = get();
    EXPECT_FALSE(g.contains("FilePath"));
    EXPECT_EQ(g["InProg"], false);
  }
}

// A script that does not exist still ends the run through the callback, with ok false and no
// archive.
TEST_F(SystemReportTest, MissingScriptEndsWithoutReport) {
  sys.report().setScriptPath((tmp / "no-such-script.sh").string());
  const std::string path = post("start")["FilePath"];
  waitEnded(1);
  EXPECT_FALSE(lastOk);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(state()["InProgress"], false);
  // The destructor's wait counts stub runs; none happened.
}

// The state file is overwritten mid-run with another path. On completion the run finds it no
// longer owns the state, deletes its own archive, and leaves the other record untouched.
TEST_F(SystemReportTest, CompletionOfASupersededRunDeletesItsArchive) {
  mode("wait");
  const std::string path = post("start")["FilePath"];
  // Another worker recorded a different report meanwhile.
  const std::string other = (tmp / "tarvik_report_2002-02-02_02-02-02.tgz").string();
  writeFile(etc / "sysreport.json", JsonObj{{"FilePath", other}, {"InProgress", true}}.dump());
  release();
  waitEnded(1);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(state()["FilePath"], other);
  EXPECT_EQ(state()["InProgress"], true);
}

// The download answer streams from an open file, with gzip content-type first and content-length
// second. The length is 7 because the stub writes "archive", which is 7 bytes.
TEST_F(SystemReportTest, DownloadOfTheReadyArchive) {
  const std::string path = post("start")["FilePath"];
  waitEnded(1);
  HttpResponse rsp = postRaw(Json{{"Url", "x"}, {"Commands", Json::array()}, {"Format", "tgz"},
                                  {"Enabled", true}, {"InProg", false}, {"Command", "download"},
                                  {"FilePath", path}}
                                 .dump());
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  ASSERT_TRUE(rsp.bodyFile);
  ASSERT_GE(rsp.headers.size(), 2u);
  EXPECT_EQ(rsp.headers[0], (std::pair<std::string, std::string>{"content-type", "application/gzip"}));
  EXPECT_EQ(rsp.headers[1], (std::pair<std::string, std::string>{"content-length", "7"}));
  // The archive stays for further downloads until it is superseded or cancelled.
  EXPECT_TRUE(fs::exists(path));
  // The answer carries the archive that passed the checks: a file put at the path afterwards
  // is not what is sent.
  const std::string archive = readFile(path);
  // The rename replaces the directory entry at the path. The answer's descriptor still reads the
  // file that was opened and checked, so `pread` returns the original bytes.
  writeFile(tmp / "swap", "not the archive that was checked");
  fs::rename(tmp / "swap", path);
  // 64 bytes is more than the 7-byte archive, so one `pread` reads it whole.
  std::string sent(64, '\0');
  const ssize_t n = ::pread(rsp.bodyFile->fd(), sent.data(), sent.size(), 0);
  ASSERT_GE(n, 0);
  sent.resize(static_cast<size_t>(n));
  EXPECT_EQ(sent, archive);
}

// Only the recorded archive may be downloaded. A missing path gets its own message. Every other
// case, including a `..` path that resolves to the ready file and an unrecorded archive of the
// right form, reports that the report does not exist.
TEST_F(SystemReportTest, DownloadRefusesWhatIsNotTheRecordedArchive) {
  const std::string ready = writeReady();
  const std::string unrecorded = (tmp / "tarvik_report_1999-09-09_09-09-09.tgz").string();
  writeFile(unrecorded, "x");
  writeFile(tmp / "other.tgz", "x");
  fs::create_directories(tmp / "sub");
  writeFile(tmp / "sub" / "tarvik_report_x.tgz", "x");
  struct Case {
    std::optional<std::string> path;
    const char* message;
  };
  const Case cases[] = {
      {std::nullopt, "No report specified."},
      {"/etc/passwd", "Report does not exist."},
      {(tmp / "other.tgz").string(), "Report does not exist."},
      {(tmp / "sub" / "tarvik_report_x.tgz").string(), "Report does not exist."},
      {(tmp / "sub" / ".." / fs::path(ready).filename()).string(), "Report does not exist."},
      {(tmp / "tarvik_report_x.tgz.bak").string(), "Report does not exist."},
      {"tarvik_report_x.tgz", "Report does not exist."},
      {unrecorded, "Report does not exist."},
  };
  for (const auto& c : cases) {
    Json j = post("download", c.path, 500);
    EXPECT_EQ(message(j), c.message) << c.path.value_or("(none)");
  }
  // The recorded path itself, once replaced by a link, is no archive either.
  fs::remove(ready);
  fs::create_symlink("/etc/hostname", ready);
  EXPECT_EQ(message(post("download", ready, 500)), "Report does not exist.");
  fs::remove(ready);
  EXPECT_EQ(message(post("download", ready, 500)), "Report does not exist.");
}

// "stop" in an otherwise complete body is an unsupported command. Each listed raw body, whether
// empty, not JSON, not an object or missing fields, is invalid input.
TEST_F(SystemReportTest, OtherCommandsAndBadBodies) {
  EXPECT_EQ(message(post("stop", std::nullopt, 500)), "Unsupported report command.");
  for (const char* body : {"", "nope", "[]", R"({"Url":"x","Commands":[],"Command":"start"})",
                           R"({"Url":"x","Commands":[],"Format":"tgz","Enabled":true,"InProg":false,"Command":"launch"})"}) {
    HttpResponse rsp = postRaw(body);
    EXPECT_EQ(rsp.status, 500) << body;
    EXPECT_EQ(message(Json::parse(rsp.body)), "Invalid input data.") << body;
  }
  // None of the refused requests ran the script.
  EXPECT_EQ(started(), 0);
}

// State fields of the wrong type read as no report. `_rptState` maps a null path to nullopt and a
// missing DeleteWhenDone to false.
TEST_F(SystemReportTest, UnreadableStateIsNoReport) {
  writeFile(etc / "sysreport.json", R"({"FilePath": 7, "InProgress": "yes", "DeleteWhenDone": 1})");
  Json g = get();
  EXPECT_FALSE(g.contains("FilePath"));
  EXPECT_EQ(g["InProg"], false);
  RptState st = SystemReport::_rptState(JsonObj::parse(R"({"FilePath": null, "InProgress": true})"));
  EXPECT_EQ(st.filePath, std::nullopt);
  EXPECT_TRUE(st.inProgress);
  EXPECT_FALSE(st.deleteWhenDone);
}

// `forgetEarlierReport` deletes the recorded archive and the state file.
TEST_F(SystemReportTest, ForgetEarlierReportDeletesArchiveAndState) {
  const std::string ready = writeReady();
  const std::string foreign = (tmp / "keep.txt").string();
  writeFile(foreign, "x");
  SystemReport::forgetEarlierReport();
  EXPECT_FALSE(fs::exists(ready));
  EXPECT_FALSE(fs::exists(etc / "sysreport.json"));
  // A state naming something that is no report archive deletes only the state.
  writeFile(etc / "sysreport.json", JsonObj{{"FilePath", foreign}}.dump());
  SystemReport::forgetEarlierReport();
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_FALSE(fs::exists(etc / "sysreport.json"));
}

}  // namespace
}  // namespace orv
