// Host facts and tools against fixture trees (ORVANES_HOST_ROOT) and fake tools on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host/host_env.h"
#include "host/ip_addr.h"
#include "host/os_props.h"
#include "host/paths.h"
#include "host/shell.h"
#include "host/sysfs.h"
#include "unit/host/test_support.h"

namespace orv {
namespace {

using test::ScopedEnv;
using test::ScopedHostEnv;
using test::TempDir;

// Fixture trees and helper tools live under this directory. Tests choose a subdirectory as the
// host root or put its bin directory on PATH.
const std::string kFixtures = ORVANES_FIXTURES_DIR "/host";

// Builds a HostEnv that differs from the default only in hostRoot, so ScopedHostEnv can point host
// path lookups at a fixture tree.
HostEnv withRoot(const std::string& root) {
  HostEnv env;
  env.hostRoot = root;
  return env;
}

// ---- OsProps ----

TEST(OsPropsTest, ReadsOsReleaseUnderHostRoot) {
  // ScopedHostEnv installs the environment for this scope, so OsProps::read finds os-release below
  // the fixture root rather than on the real host.
  ScopedHostEnv env(withRoot(kFixtures + "/root-sles"));
  OsProps p = OsProps::read();
  EXPECT_EQ(p.name, "SLES");
  EXPECT_EQ(p.versionId, "15.5");
  // ids joins the ID value and then the ID_LIKE words, each with a leading space, in that order.
  EXPECT_EQ(p.ids, " sles suse");
  EXPECT_TRUE(p.isSuse());
  EXPECT_FALSE(p.isUbuntu());

  // This second ScopedHostEnv is nested inside the first and overrides it until the test ends.
  ScopedHostEnv ubuntu(withRoot(kFixtures + "/root-ubuntu"));
  OsProps u = OsProps::read();
  EXPECT_EQ(u.name, "Linux");  // no NAME line
  EXPECT_EQ(u.versionId, "22.04");
  EXPECT_EQ(u.ids, " ubuntu debian");
  EXPECT_TRUE(u.isUbuntu());
  EXPECT_FALSE(u.isSuse());
}

// A table of os-release texts and the fields fromText must produce from them, with no filesystem
// involved.
TEST(OsPropsTest, ParsesLines) {
  struct Case {
    const char* text;
    std::string name;
    std::optional<std::string> version;
    std::string ids;
    bool suse;
  } cases[] = {
      {"", "Linux", std::nullopt, "", false},
      {"NAME=\"openSUSE Leap\"\nID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n", "openSUSE Leap",
       std::nullopt, " opensuse-leap suse opensuse", true},
      {"NAME=a\nNAME=b\nVERSION_ID=1\nVERSION_ID=\"2\"", "b", "2", "", false},
      {"XNAME=x\nID_LIKE=sled\n# ID=sles", "Linux", std::nullopt, " sled", true},
  };
  // Each case shows one rule. Empty text gives the defaults: name Linux, no version and empty ids.
  // Quotes are stripped. A repeated key keeps its last value, so NAME=a then NAME=b yields b. Keys
  // must match whole, so XNAME is ignored, and a line starting with # is skipped. isSuse also
  // holds when ID_LIKE is sled alone.
  for (const auto& c : cases) {
    OsProps p = OsProps::fromText(c.text);
    // The text is streamed after each check so that a failure names its case.
    EXPECT_EQ(p.name, c.name) << c.text;
    EXPECT_EQ(p.versionId, c.version) << c.text;
    EXPECT_EQ(p.ids, c.ids) << c.text;
    EXPECT_EQ(p.isSuse(), c.suse) << c.text;
  }
}

// An empty temporary root has no etc/os-release, so read falls back to the same defaults as empty
// text.
TEST(OsPropsTest, MissingFileGivesDefaults) {
  TempDir root;
  ScopedHostEnv env(withRoot(root.path()));
  OsProps p = OsProps::read();
  EXPECT_EQ(p.name, "Linux");
  // versionId is an optional, so EXPECT_FALSE checks that it holds no value.
  EXPECT_FALSE(p.versionId);
  EXPECT_EQ(p.ids, "");
}

// ---- sysfs ----

TEST(SysfsTest, ReadsAttributesUnderHostRoot) {
  // The root ends in a slash here, and every lookup below still resolves.
  ScopedHostEnv env(withRoot(kFixtures + "/root-sles/"));
  const std::string dir = "/sys/class/net/eth0/";
  EXPECT_EQ(sysfsGetStr(dir + "operstate"), "up");
  EXPECT_EQ(sysfsGetStr(dir + "ifalias"), std::nullopt);  // only a newline
  EXPECT_EQ(sysfsGetStr(dir + "missing"), std::nullopt);
  EXPECT_EQ(sysfsGetStr("/sys/class/net/eth0"), std::nullopt);  // a directory
  // The vendor attribute parses to 0x15b3, so hex text is accepted as well as decimal. Text that
  // is not a number gives no value, and so does a missing file.
  EXPECT_EQ(sysfsGetInt(dir + "speed"), 10000);
  EXPECT_EQ(sysfsGetInt(dir + "vendor"), 0x15b3);
  EXPECT_EQ(sysfsGetInt(dir + "mtu_text"), std::nullopt);
  EXPECT_EQ(sysfsGetInt(dir + "missing"), std::nullopt);
}

// A write only replaces a file that already exists under the root. Missing files and missing
// parent directories are never created.
TEST(SysfsTest, SetWritesExistingFilesOnly) {
  TempDir root;
  root.write("proc/sys/net/core/rps_sock_flow_entries", "1234567\n");
  ScopedHostEnv env(withRoot(root.path()));
  EXPECT_TRUE(sysfsSetStr("/proc/sys/net/core/rps_sock_flow_entries", "32768"));
  // The old value is replaced whole, and no trailing newline is added.
  EXPECT_EQ(test::readFile(root / "proc/sys/net/core/rps_sock_flow_entries"), "32768");

  EXPECT_FALSE(sysfsSetStr("/sys/class/net/eth9/queues/rx-0/rps_flow_cnt", "32768"));
  // A failed write must leave nothing behind, not even the sys directory under the root.
  EXPECT_FALSE(std::filesystem::exists(root / "sys"));
  EXPECT_FALSE(sysfsSetStr("/proc/sys/net/core/absent", "1"));
  EXPECT_FALSE(std::filesystem::exists(root / "proc/sys/net/core/absent"));
}

// hostPath prefixes only absolute paths. A root of "/" leaves them unchanged, and a root with a
// trailing slash joins without a doubled slash.
TEST(HostPathTest, PrefixesAbsolutePathsWithRoot) {
  {
    // This inner block ends the "/" root before the second ScopedHostEnv is installed.
    ScopedHostEnv env(withRoot("/"));
    EXPECT_EQ(hostPath("/etc/os-release"), "/etc/os-release");
  }
  ScopedHostEnv env(withRoot("/tmp/fx/"));
  EXPECT_EQ(hostPath("/sys/class/net"), "/tmp/fx/sys/class/net");
  EXPECT_EQ(hostPath("relative/x"), "relative/x");
}

// ---- shellExec ----

class ShellTest : public testing::Test {
 protected:
  // Puts the fixture tools ahead of the real PATH for each test. ScopedEnv restores PATH
  // afterward.
  ShellTest() : path_("PATH", kFixtures + "/bin:" + getenv("PATH")) {}
  ScopedEnv path_;
};

TEST_F(ShellTest, RunsByNameWithArgumentVectorAndTrimsOutput) {
  // Arguments reach the program as a vector with no shell in between, so spaces, command
  // substitution, semicolons and quotes arrive literally. The fixture tool prints each argument in
  // brackets.
  auto r = shellExec("orv-echo-args", {"a b", "$(touch /tmp/orv-never)", ";", "'q'"});
  EXPECT_EQ(r.exitCode, 0);
  // Every argument comes back intact, and the newline after the last one is trimmed.
  EXPECT_EQ(r.output, "[a b]\n[$(touch /tmp/orv-never)]\n[;]\n['q']");
  // The file is absent, which shows that nothing ran the command substitution.
  EXPECT_FALSE(std::filesystem::exists("/tmp/orv-never"));
}

TEST_F(ShellTest, ReportsExitCodeAndDropsStandardError) {
  // Only standard output is captured; the tool's standard error is dropped.
  auto r = shellExec("orv-exit", {"3"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "output before exit");
  // shellExecOk is true only when the exit code is zero.
  EXPECT_FALSE(shellExecOk("orv-exit", {"3"}));
  EXPECT_TRUE(shellExecOk("orv-exit", {"0"}));
}

TEST_F(ShellTest, CommandThatCannotStart) {
  // A name not on PATH, an empty name and a path to a missing file all fail to start. Each gives
  // exit code -1 and empty output.
  for (const char* cmd : {"orv-no-such-tool", "", "/nonexistent/dir/tool"}) {
    auto r = shellExec(cmd, {});
    EXPECT_EQ(r.exitCode, -1) << cmd;
    EXPECT_EQ(r.output, "") << cmd;
    EXPECT_FALSE(shellExecOk(cmd, {})) << cmd;
  }
  TempDir dir;
  // A script without execute permission also fails to start and gives -1.
  std::string notExec = dir.write("orv-not-exec", "#!/bin/sh\necho hi\n");
  EXPECT_EQ(shellExec(notExec, {}).exitCode, -1);
}

TEST_F(ShellTest, WorkingDirectoryAndExtraEnvironment) {
  TempDir dir;
  ShellOptions opts;
  opts.wd = dir.path();
  opts.extraEnv = {{"ORV_TEST_VAR", "1"}};
  // The fixture tool prints its working directory, then ORV_TEST_VAR, or "unset" when that
  // variable is absent.
  auto r = shellExec("orv-pwd", {}, opts);
  EXPECT_EQ(r.exitCode, 0);
  // canonical resolves symlinks in the temp path, because the directory the child reports is the
  // resolved one.
  EXPECT_EQ(r.output, std::filesystem::canonical(dir.path()).string() + "\n1");
  // Without extraEnv the variable stays unset, so the earlier run's extra variable does not carry
  // over.
  EXPECT_EQ(shellExec("orv-pwd", {}).output.substr(shellExec("orv-pwd", {}).output.find('\n') + 1),
            "unset");
  // A working directory that does not exist makes the start fail with -1.
  EXPECT_EQ(shellExec("orv-pwd", {}, dir / "missing").exitCode, -1);
}

TEST_F(ShellTest, ChildKilledBySignal) {
  // The shell kills itself with signal 9. A signal death is reported as 128 plus the signal
  // number, 137 here.
  auto r = shellExec("sh", {"-c", "kill -9 $$"});
  EXPECT_EQ(r.exitCode, 128 + 9);
}

// ---- HostEnv and secrets ----

TEST(HostEnvTest, DefaultsAndOverrides) {
  // Every variable fromEnv reads. The first block unsets them all to check the defaults; the rest
  // of the test sets them all to check the overrides.
  const char* names[] = {"ORVANES_PORT",       "ORVANES_BIND",    "ORVANES_SSDP_PORT",
                         "ORVANES_ETC_DIR",    "ORVANES_TMP_DIR", "ORVANES_HOST_ROOT",
                         "ORVANES_DISC_METHOD"};
  {
    // The vector holds every ScopedEnv, so each variable stays unset until the block closes.
    std::vector<std::unique_ptr<ScopedEnv>> unset;
    for (const char* n : names) unset.push_back(std::make_unique<ScopedEnv>(n, std::nullopt));
    std::string err;
    // fromEnv returns an empty value on failure and describes the problem in err.
    auto env = HostEnv::fromEnv(err);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->port, 40501);
    EXPECT_EQ(env->bind, "0.0.0.0");
    EXPECT_EQ(env->ssdpPort, 40499);
    EXPECT_EQ(env->etcDir, "/etc/tarvikor/orvanes");
    EXPECT_EQ(env->tmpDir, "/tmp");
    EXPECT_EQ(env->hostRoot, "/");
    EXPECT_EQ(env->discMethod, 1);
  }
  // All seven overrides stay in force for the rest of the test.
  ScopedEnv a("ORVANES_PORT", "18443"), b("ORVANES_BIND", "127.0.0.1"),
      c("ORVANES_SSDP_PORT", "18499"), d("ORVANES_ETC_DIR", "/tmp/etc"),
      e("ORVANES_TMP_DIR", "/tmp/t"), f("ORVANES_HOST_ROOT", "/tmp/root"),
      g("ORVANES_DISC_METHOD", "3");
  std::string err;
  auto env = HostEnv::fromEnv(err);
  ASSERT_TRUE(env) << err;
  EXPECT_EQ(env->port, 18443);
  EXPECT_EQ(env->bind, "127.0.0.1");
  EXPECT_EQ(env->ssdpPort, 18499);
  EXPECT_EQ(env->etcDir, "/tmp/etc");
  EXPECT_EQ(env->tmpDir, "/tmp/t");
  EXPECT_EQ(env->hostRoot, "/tmp/root");
  EXPECT_EQ(env->discMethod, 3);
}

// Each malformed value must make fromEnv fail with an err that names the variable. The values are
// 0 and 70000 for a port, non-numeric text, a relative host root and a negative discovery method.
TEST(HostEnvTest, MalformedValuesNameTheVariable) {
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"ORVANES_PORT", "0"},
               {"ORVANES_PORT", "70000"},
               {"ORVANES_SSDP_PORT", "x"},
               {"ORVANES_HOST_ROOT", "relative"},
               {"ORVANES_DISC_METHOD", "-1"}};
  for (const auto& c : cases) {
    // Only one variable is set in each iteration, so each failure comes from that variable alone.
    ScopedEnv v(c.name, c.value);
    std::string err;
    EXPECT_FALSE(HostEnv::fromEnv(err)) << c.name << "=" << c.value;
    EXPECT_NE(err.find(c.name), std::string::npos) << err;
  }
}

// readSecret looks first at the variable itself, then at the file named by NAME_FILE, then at a
// file in CREDENTIALS_DIRECTORY.
TEST(SecretsTest, SourcesInOrder) {
  TempDir dir;
  std::string file = dir.write("key", "from-file\n");
  // The credential file is named after the variable in lower case.
  dir.write("creds/orvanes_token_key", "from-credential\n\n");
  ScopedEnv creds("CREDENTIALS_DIRECTORY", dir / "creds");
  std::string err;
  {
    ScopedEnv v("ORVANES_TOKEN_KEY", "from-env"), f("ORVANES_TOKEN_KEY_FILE", file);
    // A value set directly wins over the _FILE path.
    EXPECT_EQ(readSecret("ORVANES_TOKEN_KEY", err), "from-env");
  }
  {
    ScopedEnv v("ORVANES_TOKEN_KEY", std::nullopt), f("ORVANES_TOKEN_KEY_FILE", file);
    // With no direct value, the _FILE path is read and its trailing newline dropped.
    EXPECT_EQ(readSecret("ORVANES_TOKEN_KEY", err), "from-file");
  }
  {
    ScopedEnv v("ORVANES_TOKEN_KEY", std::nullopt), f("ORVANES_TOKEN_KEY_FILE", std::nullopt);
    // Only one trailing newline is dropped.
    EXPECT_EQ(readSecret("ORVANES_TOKEN_KEY", err), "from-credential\n");
  }
}

// loadSecrets needs all three secrets. Its errors must name the variable at fault and never
// include a value that was present.
TEST(SecretsTest, MissingOrUnreadableSecretNamesVariableNotValue) {
  TempDir dir;
  ScopedEnv creds("CREDENTIALS_DIRECTORY", dir.path());
  ScopedEnv p("ORVANES_P12_PASSWORD", "p12-secret-value"), k("ORVANES_TOKEN_KEY", "key-value");
  ScopedEnv c("ORVANES_CLIENT_SECRET", std::nullopt),
      cf("ORVANES_CLIENT_SECRET_FILE", std::nullopt);
  std::string err;
  // This fails because the client secret has no source: no variable, no _FILE and nothing in the
  // empty credentials directory.
  EXPECT_FALSE(loadSecrets(err));
  EXPECT_NE(err.find("ORVANES_CLIENT_SECRET"), std::string::npos) << err;
  EXPECT_EQ(err.find("p12-secret-value"), std::string::npos);

  {
    ScopedEnv f("ORVANES_CLIENT_SECRET_FILE", dir / "absent");
    // A _FILE variable that points at a missing file is an error, and err names the _FILE
    // variable.
    EXPECT_FALSE(readSecret("ORVANES_CLIENT_SECRET", err));
    EXPECT_NE(err.find("ORVANES_CLIENT_SECRET_FILE"), std::string::npos) << err;
  }
  {
    // A variable that is set but empty is an error, and err says it is empty.
    ScopedEnv e("ORVANES_CLIENT_SECRET", "");
    EXPECT_FALSE(readSecret("ORVANES_CLIENT_SECRET", err));
    EXPECT_NE(err.find("empty"), std::string::npos) << err;
  }
  ScopedEnv ok("ORVANES_CLIENT_SECRET", "client-value");
  // With all three present, loadSecrets returns each one in its own field.
  auto s = loadSecrets(err);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->p12Password, "p12-secret-value");
  EXPECT_EQ(s->tokenKey, "key-value");
  EXPECT_EQ(s->clientSecret, "client-value");
}

// ---- Companion files ----

TEST(PathsTest, CompanionFilesBesideExecutable) {
  TempDir tree;
  std::string bin = tree / "a/b/bin";
  std::filesystem::create_directories(bin);
  // Sets the executable's directory so every companion path resolves inside the temp tree. The
  // override is cleared at the end of the test.
  setExeDirOverride(bin);
  // The relative path is normalized, so diag/../x resolves to x directly beside the executable.
  EXPECT_EQ(pathRelativeToExe("diag/../x"), bin + "/x");
  EXPECT_EQ(pathToLibrary(), bin + "/diag/getreport.sh");
  EXPECT_EQ(pathToPkg(), bin + "/irqbalance/set_tarvik_affinity.sh");
  EXPECT_EQ(pathToPluginLib(), bin + "/libpelk.so");
  EXPECT_EQ(pathToPluginExe(), bin + "/pelk");
  EXPECT_EQ(pathToServerP12(), bin + "/server.p12");
  EXPECT_EQ(pathToTools(), bin);
  // No development layout exists yet, so every companion path points beside the executable.
  EXPECT_FALSE(pathIsInRepo());

  // Development tree layout three levels up.
  std::string root = std::filesystem::path(tree / "a/b/bin/../../..").lexically_normal().string();
  // These directories form the development layout three levels above bin, which makes pathIsInRepo
  // true.
  std::filesystem::create_directories(tree.path() + "/shared");
  std::filesystem::create_directories(tree / "packages/pelk/linux/bldout/" + machineName());
  // machineName names the build output directory. An empty libpelk.so is enough for the path to be
  // chosen.
  tree.write("packages/pelk/linux/bldout/" + machineName() + "/libpelk.so", "");
  std::filesystem::create_directories(tree / "packages/restserver/lib/irqbalance");
  std::filesystem::create_directories(tree / "a/b/bldout");
  EXPECT_TRUE(pathIsInRepo());
  EXPECT_EQ(pathToPluginLib(),
            tree / "packages/pelk/linux/bldout/" + machineName() + "/libpelk.so");
  // The tree holds no pelk executable, so this path stays beside the executable.
  EXPECT_EQ(pathToPluginExe(), bin + "/pelk");  // no such file in the tree
  EXPECT_EQ(pathToPkg(), tree / "packages/restserver/lib/irqbalance/set_tarvik_affinity.sh");
  // Tools come from the bldout directory next to bin's parent, not from bin itself.
  EXPECT_EQ(pathToTools(), tree / "a/b/bldout");
  // An empty override restores the real executable directory, which the build passes in as
  // ORVANES_TEST_BIN_DIR.
  setExeDirOverride("");
  EXPECT_EQ(exeDir(), std::filesystem::path(ORVANES_TEST_BIN_DIR).lexically_normal().string());
}

TEST(PathsTest, TempFilesInTmpDir) {
  // Only tmpDir changes, and pathToTemp joins it with the file name.
  HostEnv env;
  env.tmpDir = "/var/tmp/orv";
  ScopedHostEnv scoped(env);
  EXPECT_EQ(pathToTemp("tarvik_report_x.tgz"), "/var/tmp/orv/tarvik_report_x.tgz");
}

// ---- Addresses ----

TEST(IpAddrTest, TextFormsAndLookupName) {
  // parse accepts IPv4 and IPv6 text and rejects host names.
  auto v4 = IpAddr::parse("192.168.1.5");
  auto v6 = IpAddr::parse("fe80:0:0:0::1");
  ASSERT_TRUE(v4 && v6);
  EXPECT_FALSE(IpAddr::parse("host.example"));
  // fromLookup adds port 40501. An empty optional gives no HostPort.
  EXPECT_EQ(HostPort::fromLookup(v4)->toString(), "192.168.1.5:40501");
  // toUrl uses https, puts IPv6 in brackets and prints it compressed, so fe80:0:0:0::1 becomes
  // fe80::1.
  EXPECT_EQ(HostPort::fromLookup(v6)->toUrl(), "https://[fe80::1]:40501");
  EXPECT_FALSE(HostPort::fromLookup(std::nullopt));
  // Equal addresses compare equal and hash equal, so IpAddr can key hash containers.
  EXPECT_EQ(*IpAddr::parse("10.0.0.1"), *IpAddr::parse("10.0.0.1"));
  EXPECT_EQ(std::hash<IpAddr>{}(*v4), std::hash<IpAddr>{}(*IpAddr::parse("192.168.1.5")));

  // Only a trailing .local suffix is stripped, in any letter case; .localdomain stays.
  EXPECT_EQ(hostNameForLookup("srv7.local"), "srv7");
  EXPECT_EQ(hostNameForLookup("srv7.LOCAL"), "srv7");
  EXPECT_EQ(hostNameForLookup("srv7.localdomain"), "srv7.localdomain");
}

TEST(IpAddrTest, LoopbackOnlyNamesGiveNoAddress) {
  // Neither name gives an address: localhost because it names only loopback, the empty name
  // because it names nothing.
  EXPECT_FALSE(IpAddr::fromName("localhost"));
  EXPECT_FALSE(IpAddr::fromName(""));
}

}  // namespace
}  // namespace orv
