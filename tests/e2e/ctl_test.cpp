// orvanesctl against the real orvanesd: discovery on loopback, login and the kept token, get and
// post, the system report downloaded, a wrong password, a changed certificate refused, and the
// service's refusals for a user's role and for a record changed meanwhile told in its own words.
#include <gtest/gtest.h>
#include <limits.h>

#include <regex>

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
    // Three logins in the stand-in's users file (addUser writes one; the lines are gathered),
    // and their roles: a user not listed reads only.
    std::string users;
    for (const auto& [name, pw] : {std::pair{viewer, viewerPassword}, std::pair{user, password}}) {
      svc.addUser(name, pw);
      users += readFile(svc.env["PELK_USERS_FILE"]);
    }
    writeFile(svc.env["PELK_USERS_FILE"], users);
    writeFile(svc.etc / "roles.json",
              R"({"DefaultRole": "ReadOnly", "Users": {")" + user + R"(": "Administrator"}})");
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
  const std::string viewer = "ctl-viewer";
  const std::string viewerPassword = "ctl-viewer-pw";
};

TEST_F(Ctl, DiscoverFindsTheServiceOnLoopback) {
  // A search listens for its whole time; a short one is asked again until the service answered
  // (its search socket may open a moment after its HTTPS port), within about 6 s in all.
  CtlRun r;
  for (int attempt = 0; attempt < 10 && r.code != 0; ++attempt)
    r = ctl(
        {"discover", "-a", "127.0.0.1", "--ssdp-port", std::to_string(svc.ssdpPort), "-t", "600"});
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

TEST_F(Ctl, RefusalsAreToldInTheServicesWords) {
  const std::string sys = "Systems/" + hostName();
  const std::string diag = sys + "/Diagnostics";
  const std::string hide =
      R"({"Url":"x","Commands":[],"Command":"update","NewHiddenKeys":["perfMode"]})";

  // Who the service takes each login for: Basic credentials, and the token's user.
  auto r = ctl({"-u", viewer, "whoami"}, viewerPassword);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, viewer + "\tReadOnly\n");
  ASSERT_EQ(ctl({"login", "-u", user}).code, 0);
  r = ctl({"whoami"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, user + "\tAdministrator\n");

  // A reader's change and audit listing are refused with exit code 7 and the service's message
  // as it is; nothing is printed on standard output.
  struct Refused {
    std::vector<std::string> args;
    std::string needs;
  };
  std::vector<Refused> refused = {{{"post", diag, hide}, "Administrator"},
                                  {{"audit"}, "Administrator"}};
  // The report routes exist where the report script is installed.
  if (fs::exists(svc.bin / "diag" / "getreport.sh"))
    refused.push_back({{"report", "status"}, "Operator"});
  for (const auto& c : refused) {
    std::vector<std::string> args = {"-u", viewer};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = ctl(args, viewerPassword);
    EXPECT_EQ(r.code, 7) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "orvanesctl: This request needs the " + c.needs + " role; user \"" + viewer +
                         "\" has the ReadOnly role.\n")
        << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }

  // The entity tag of the system record makes the administrator's change conditional: a tag that
  // is not the record's is refused with exit code 8 and nothing changes; the current one passes.
  r = ctl({"get", "-e", sys});
  ASSERT_EQ(r.code, 0) << r.err;
  std::smatch m;
  const std::string err = r.err;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("ETag: (\"[0-9a-f]{32}\")\n"))) << r.err;
  const std::string tag = m[1];
  r = ctl({"post", "--if-match", "\"00000000000000000000000000000000\"", diag, hide});
  EXPECT_EQ(r.code, 8) << r.err;
  EXPECT_EQ(r.err,
            "orvanesctl: The resource changed since it was read; read it again and repeat the "
            "change.\n");
  r = ctl({"post", "--if-match", tag, diag, hide});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"perfMode\""), std::string::npos) << r.out;

  // The audit trail, newest first, names the reader's refusals and the administrator's change.
  r = ctl({"audit", "--user", viewer});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string line = "  refused  " + viewer + " (ReadOnly)  ";
  size_t lines = 0;
  for (size_t at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1))
    ++lines;
  EXPECT_EQ(lines, refused.size()) << r.out;
  EXPECT_NE(
      r.out.find("  POST /api/v1/" + diag + "  403  This request needs the Administrator role"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(user), std::string::npos) << "only the reader's entries: " << r.out;
  EXPECT_NE(r.err.find(" entries\n"), std::string::npos) << r.err;
  r = ctl({"audit", "--path", "Diagnostics", "-n", "1", "--raw"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto page = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(page.is_object()) << r.out;
  ASSERT_EQ(page["Entries"].size(), 1u) << r.out;
  const auto& newest = page["Entries"][0];
  EXPECT_EQ(newest.value("Event", ""), "change") << newest;
  EXPECT_EQ(newest.value("User", ""), user) << newest;
  EXPECT_EQ(newest.value("Status", 0), 200) << newest;
  EXPECT_GE(page.value("Total", 0), 3) << "the refusals of both users and the change: " << r.out;
  EXPECT_EQ(ctl({"audit", "-n", "0"}).code, 2) << "at least one entry a page";

  // The same answers over plain HTTPS, checked against the API description when the fixture ends.
  svc.curl("/api/v1/" + sys + "/Session", {"-u", viewer + ":" + viewerPassword});
  svc.curl("/api/v1/" + diag, {"-u", viewer + ":" + viewerPassword, "-X", "POST", "-d", hide});
  svc.curl("/api/v1/" + diag, {"-u", user + ":" + password, "-X", "POST", "-H",
                               "if-match: \"00000000000000000000000000000000\"", "-d", hide});
  svc.curl("/api/v1/" + sys + "/AuditLog?top=5", {"-u", user + ":" + password});
  svc.curl("/api/v1/" + sys + "/AuditLog?top=x", {"-u", user + ":" + password});
}

TEST_F(Ctl, EveryCommandHasHelp) {
  for (const char* cmd :
       {"discover", "login", "logout", "get", "post", "report", "flash", "whoami", "audit"}) {
    auto r = ctl({cmd, "--help"});
    EXPECT_EQ(r.code, 0) << cmd;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd << r.out;
  }
  EXPECT_EQ(ctl({"frobnicate"}).code, 2);
  EXPECT_EQ(ctl({}).code, 2);
}

}  // namespace
}  // namespace orv::e2e
