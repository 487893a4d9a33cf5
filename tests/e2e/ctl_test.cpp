// orvanesctl against the real orvanesd: discovery on loopback, login and the kept token, get and
// post, the system report downloaded, a wrong password, and a changed certificate refused.
#include <gtest/gtest.h>
#include <limits.h>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

struct CtlRun {
  int code = -1;
  std::string out, err;
};

class Ctl : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    svc.addUser(user, password);
    // The report script beside the executable, as installed, with a few fake tools.
    const fs::path script = fs::path(ORVANES_STAGE_DIR) / "diag" / "getreport.sh";
    if (fs::exists(script)) {
      fs::create_directories(svc.bin / "diag");
      fs::copy_file(script, svc.bin / "diag" / "getreport.sh");
    }
    for (const char* tool : {"lspci", "ethtool", "dmesg", "journalctl", "lscpu"})
      svc.fakeTool(tool, std::string("echo fake ") + tool + "\n");
    svc.start();
    ASSERT_TRUE(svc.waitListening()) << svc.err();
  }

  // orvanesctl with its files below the test folder and the service's port.
  CtlRun ctl(std::vector<std::string> args, const std::string& pw = "") {
    std::vector<std::string> argv = {"env",
                                     "HOME=" + svc.dir.string(),
                                     "XDG_RUNTIME_DIR=" + (svc.dir / "run").string(),
                                     "XDG_CONFIG_HOME=" + (svc.dir / "cfg").string(),
                                     "ORVANES_HOST=127.0.0.1",
                                     "ORVANES_PORT=" + std::to_string(svc.port),
                                     "ORVANESCTL_PASSWORD=" + (pw.empty() ? password : pw),
                                     (fs::path(ORVANES_STAGE_DIR) / "orvanesctl").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    CtlRun r;
    r.code = runTool(argv, svc.dir / "ctl.out", svc.dir / "ctl.err");
    r.out = readFile(svc.dir / "ctl.out");
    r.err = readFile(svc.dir / "ctl.err");
    return r;
  }

  static fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

  ServiceProcess svc;
  const std::string user = "ctl-admin";
  const std::string password = "ctl-login-pw";
};

TEST_F(Ctl, DiscoverFindsTheServiceOnLoopback) {
  // A search listens for its whole time; a short one is asked again until the service answered
  // (its search socket may open a moment after its HTTPS port), within about 6 s in all.
  CtlRun r;
  for (int attempt = 0; attempt < 10 && r.code != 0; ++attempt)
    r = ctl({"discover", "-a", "127.0.0.1", "--ssdp-port", std::to_string(svc.ssdpPort), "-t",
             "600"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("127.0.0.1\t", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\t" + hostName() + "\n"), std::string::npos) << r.out;

  // Nobody answers on another port: exit code 6.
  r = ctl({"discover", "-a", "127.0.0.1", "--ssdp-port", std::to_string(freePort(SOCK_DGRAM)), "-t",
           "300"});
  EXPECT_EQ(r.code, 6) << r.out << r.err;
}

TEST_F(Ctl, LoginKeepsATokenThatGetAndPostUse) {
  auto r = ctl({"get", "Systems/" + hostName()});
  EXPECT_EQ(r.code, 3) << "not logged in yet: " << r.err;

  r = ctl({"login", "-u", user});
  ASSERT_EQ(r.code, 0) << r.err;
  // The first connection pinned the certificate.
  EXPECT_NE(r.err.find("trusting the certificate"), std::string::npos) << r.err;
  const fs::path login =
      svc.dir / "run" / "orvanesctl" / ("login-127.0.0.1-" + std::to_string(svc.port) + ".json");
  ASSERT_TRUE(fs::exists(login));
  EXPECT_EQ(mode(login), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(login.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode(svc.dir / "cfg" / "orvanesctl" / "known_hosts"),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readFile(login).find(password), std::string::npos) << "the password is not kept";

  r = ctl({"get", "/api/v1/Systems/" + hostName()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n \"Url\": \"/api/v1/Systems/" + hostName() + "\""), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("trusting"), std::string::npos) << "pinned once only";

  r = ctl({"get", "--raw", "Systems/" + hostName() + "/PcieFunctions"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false).is_discarded(), false);

  const std::string diag = "Systems/" + hostName() + "/Diagnostics";
  r = ctl({"post", diag,
           R"({"Url":"x","Commands":[],"Command":"update","NewHiddenKeys":["perfMode"]})"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"perfMode\""), std::string::npos) << r.out;

  writeFile(svc.dir / "cmd.json", R"({"Url":"x","Commands":[],"Command":"delete"})");
  r = ctl({"post", diag, "@" + (svc.dir / "cmd.json").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Unsupported diagnostic command."), std::string::npos) << r.err;

  r = ctl({"post", diag, "{not json"});
  EXPECT_EQ(r.code, 2) << r.err;

  r = ctl({"logout"});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(fs::exists(login));
}

TEST_F(Ctl, WrongPasswordIsRefused) {
  auto r = ctl({"login", "-u", user}, "not-the-password");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("Login refused"), std::string::npos) << r.err;
  r = ctl({"-u", user, "get", "Systems/" + hostName()}, "not-the-password");
  EXPECT_EQ(r.code, 3) << r.err;
  r = ctl({"-u", user, "get", "Systems/" + hostName()});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(Ctl, ReportRunsAndDownloads) {
  if (!fs::exists(svc.bin / "diag" / "getreport.sh")) GTEST_SKIP() << "no staged diag/getreport.sh";
  ASSERT_EQ(ctl({"login", "-u", user}).code, 0);
  auto r = ctl({"report", "run", "--wait"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"InProg\": false"), std::string::npos) << r.out;
  r = ctl({"report", "status"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto st = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(st.contains("FilePath")) << r.out;
  const fs::path out = svc.dir / "report.tgz";
  r = ctl({"report", "download", "-o", out.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string archive = readFile(out);
  ASSERT_GE(archive.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(archive[0]), 0x1f);  // gzip
  EXPECT_EQ(static_cast<unsigned char>(archive[1]), 0x8b);
}

TEST_F(Ctl, ChangedCertificateIsRefused) {
  ASSERT_EQ(ctl({"-u", user, "get", "/api/v1"}).code, 0);
  // The service comes back with another certificate.
  svc.kill(SIGKILL);
  svc.makeP12(svc.p12Password);
  svc.start();
  ASSERT_TRUE(svc.waitListening()) << svc.err();
  auto r = ctl({"-u", user, "get", "/api/v1"});
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_NE(r.err.find("has changed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Ctl, EveryCommandHasHelp) {
  for (const char* cmd : {"discover", "login", "logout", "get", "post", "report", "flash"}) {
    auto r = ctl({cmd, "--help"});
    EXPECT_EQ(r.code, 0) << cmd;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd << r.out;
  }
  EXPECT_EQ(ctl({"frobnicate"}).code, 2);
  EXPECT_EQ(ctl({}).code, 2);
}

}  // namespace
}  // namespace orv::e2e
