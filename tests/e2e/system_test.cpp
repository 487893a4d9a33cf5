// The system family over HTTPS with the real orvanesd: the system record with and without a
// query, a wrong system id, the diagnostics settings, and a system report started, followed and
// downloaded. The report script is the staged diag/getreport.sh, run against a few fake tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

using Json = nlohmann::ordered_json;

class SystemE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    // Credentials for the native credential check, in case authentication is in force.
    const fs::path hashOut = svc.dir / "hash.out";
    ASSERT_EQ(runTool({"openssl", "passwd", "-6", password}, hashOut, svc.dir / "hash.err"), 0);
    std::string hash = readFile(hashOut);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    writeFile(svc.dir / "pelk_users", user + ":" + hash + "\n");
    // The report script beside the executable, as installed.
    const fs::path script = fs::path(ORVANES_STAGE_DIR) / "diag" / "getreport.sh";
    ASSERT_TRUE(fs::exists(script)) << script;
    fs::create_directories(svc.bin / "diag");
    fs::copy_file(script, svc.bin / "diag" / "getreport.sh");
    for (const char* tool : {"lspci", "ethtool", "dmesg", "journalctl", "lscpu"})
      svc.fakeTool(tool, std::string("echo fake ") + tool + "\n");
    svc.start();
    ASSERT_TRUE(svc.waitListening()) << "stdout:\n" << svc.out() << "\nstderr:\n" << svc.err();
  }

  HttpReply get(const std::string& path) { return svc.curl(path, {"-u", user + ":" + password}); }
  HttpReply post(const std::string& path, const Json& body) {
    return svc.curl(path, {"-u", user + ":" + password, "-X", "POST", "-H", "Content-Type: application/json",
                           "--data-binary", body.dump()});
  }
  static Json reportCmd(const std::string& cmd, std::optional<std::string> filePath = std::nullopt) {
    Json j = {{"Url", "x"}, {"Commands", Json::array()}, {"Format", "tgz"}, {"Enabled", true},
              {"InProg", false}, {"Command", cmd}};
    if (filePath) j["FilePath"] = *filePath;
    return j;
  }

  ServiceProcess svc;
  std::string user = "e2euser";
  std::string password = "e2e-Passw0rd";
  std::string sys = "/api/v1/Systems/" + hostName();
};

TEST_F(SystemE2e, SystemRecordWithAndWithoutCollection) {
  auto r = get(sys);
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = Json::parse(r.body);
  EXPECT_EQ(j["Id"], hostName());
  EXPECT_EQ(j["Url"], sys);
  EXPECT_EQ(j["OsType"], "linux");
  EXPECT_TRUE(j.contains("HyperThreading"));
  EXPECT_EQ(j["SystemReport"]["Url"], sys + "/Report");
  EXPECT_EQ(j["DiagMgt"]["Url"], sys + "/Diagnostics");
  EXPECT_EQ(j["DiagDesc"], "system");
  EXPECT_EQ(r.header("content-type"), "application/json");

  r = get(sys + "?collection=adap");
  ASSERT_EQ(r.status, 200) << r.body;
  j = Json::parse(r.body);
  for (const char* absent : {"CpuType", "PerformanceMode", "HyperThreading", "SystemReport", "DiagMgt"})
    EXPECT_FALSE(j.contains(absent)) << absent;

  // The root lists this system.
  r = get("/api/v1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body)["Systems"]["Urls"][0]["Url"], sys);
}

TEST_F(SystemE2e, WrongSystemIdIsNotFound) {
  auto r = get("/api/v1/Systems/no-such-host-x");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Json::parse(r.body),
            Json::parse(R"({"Status":[{"Message":"no-such-host-x was not found.","Severity":"error","Id":"sysNotFound"}]})"));
}

TEST_F(SystemE2e, DiagnosticsUpdate) {
  auto r = post(sys + "/Diagnostics", Json{{"Url", "x"}, {"Commands", Json::array()}, {"Command", "update"},
                                           {"NewHiddenKeys", {"perfMode", "futureKey"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body)["SavedHiddenKeys"], Json::parse(R"(["perfMode"])"));
  EXPECT_NE(readFile(svc.etc / "config.json").find("futureKey"), std::string::npos);
  r = post(sys + "/Diagnostics", Json{{"Url", "x"}, {"Commands", Json::array()}, {"Command", "delete"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("Unsupported diagnostic command."), std::string::npos);
}

TEST_F(SystemE2e, ReportStartStatusDownload) {
  auto r = post(sys + "/Report", reportCmd("start"));
  ASSERT_EQ(r.status, 200) << r.body;
  Json started = Json::parse(r.body);
  ASSERT_TRUE(started.contains("FilePath")) << r.body;
  const std::string path = started["FilePath"];
  EXPECT_EQ(fs::path(path).parent_path(), svc.dir / "tmp");
  EXPECT_EQ(fs::path(path).filename().string().rfind("tarvik_report_", 0), 0u);

  // Status until the generation ends (bounded).
  Json status;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    r = get(sys + "/Report");
    ASSERT_EQ(r.status, 200) << r.body;
    status = Json::parse(r.body);
  } while (status["InProg"] == true && std::chrono::steady_clock::now() < end);
  ASSERT_EQ(status["InProg"], false) << "report did not finish";
  ASSERT_EQ(status["FilePath"], path) << r.body;

  r = post(sys + "/Report", reportCmd("download", path));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/gzip");
  EXPECT_EQ(r.header("content-length"), std::to_string(fs::file_size(path)));
  EXPECT_EQ(r.body, readFile(path));
  EXPECT_EQ(r.body.substr(0, 2), std::string("\x1f\x8b"));

  // Paths that are not the report archive.
  for (const std::string& other : {std::string("/etc/passwd"), (svc.etc / "config.json").string(),
                                   (svc.dir / "tmp" / "x" / ".." / fs::path(path).filename()).string()}) {
    r = post(sys + "/Report", reportCmd("download", other));
    EXPECT_EQ(r.status, 500) << other;
    EXPECT_NE(r.body.find("Report does not exist."), std::string::npos) << other;
  }

  // Cancel of the ready report deletes it.
  r = post(sys + "/Report", reportCmd("cancel", path));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(Json::parse(r.body).contains("FilePath"));
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace orv::e2e
