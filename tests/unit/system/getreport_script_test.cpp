// The report script against a fake host: a PATH with a few fake tools (and the basic ones it
// needs), a host root with network interfaces and os-release, and a settings folder holding
// secrets next to the settings files. The archive must list what support needs and no secret.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <fstream>
#include <sstream>

#include "host/shell.h"
#include "unit/system/system_test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using systest::readFile;
using systest::writeFile;

// Runs the report script as a child process against a temporary host. The host is made of a PATH
// of symlinked basic tools and small fake commands, a host root with interface folders and an
// os-release file, and a settings folder that holds secret files beside the settings files. Each
// test builds this tree in the constructor and removes it in the destructor. runScript passes
// PATH, ORVANES_ETC_DIR and ORVANES_HOST_ROOT to the script, and the tests then read the archive
// back with tar to check what it lists and holds. Some interface names contain a space, a leading
// dash or shell syntax, to show that none of them reaches ethtool's command line or runs.
const fs::path kScript = fs::path(ORVANES_SOURCE_DIR) / "scripts" / "getreport.sh";

class GetReportScript : public ::testing::Test {
 protected:
  GetReportScript() {
    // mkdtemp replaces the XXXXXX in place and creates the folder, so each test gets its own tree.
    std::string tmpl = (fs::temp_directory_path() / "orv-getreport-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    bin = dir / "bin";
    fs::create_directories(bin);
    // Only what the script itself needs, from the real system; lspci and journalctl stay out.
    for (const char* tool : {"bash", "sh", "tar", "gzip", "mktemp", "dirname", "basename", "cp", "mkdir",
                             "rm", "mv", "date", "tail", "cat", "timeout"}) {
      // The first of /usr/bin and /bin that holds the tool wins. A tool found in neither folder is
      // left out without any error.
      for (const char* d : {"/usr/bin", "/bin"}) {
        fs::path p = fs::path(d) / tool;
        if (fs::exists(p)) {
          fs::create_symlink(p, bin / tool);
          break;
        }
      }
    }
    fake("lscpu", "echo 'Model name: Fake CPU'");
    fake("uname", "echo \"Linux fakehost $*\"");
    fake("ip", "echo \"ip $*\"");
    // The fake dmesg prints 3000 numbered lines, so the tail limit can be checked by line number.
    fake("dmesg", "i=0; while [ $i -lt 3000 ]; do echo \"kernel line $i\"; i=$((i+1)); done");
    // Each call appends its interface argument to ethtool_calls. That log is later searched for
    // names that must never be passed.
    fake("ethtool", "echo \"ethtool $1 [$2]\"; echo \"$2\" >> \"" + (dir / "ethtool_calls").string() + "\"");

    host = dir / "host";
    for (const char* ifc : {"lo", "eth7", "ens1f0", "bad name", "-rf", "x$(touch pwned)"})
      fs::create_directories(host / "sys" / "class" / "net" / ifc);
    writeFile(host / "etc" / "os-release", "NAME=\"Fake Linux\"\nVERSION_ID=\"9\"\n");

    etcDir = dir / "etc";
    writeFile(etcDir / "config.json", "{\"TuningProfile\": \"sysDefault\"}");
    writeFile(etcDir / "ethtool.json", "{}");
    writeFile(etcDir / "sysreport.json", "{}");
    for (const char* secret : {"server.p12", "client.pem", "tls.key", "users", "orvanes.env",
                               "client_secret.json", "token_key", "credentials.json", "pelk_users"})
      writeFile(etcDir / secret, "SECRET-VALUE");
    // linked.json looks like a settings file but points at the p12 secret, and it must not appear
    // in the archive.
    fs::create_symlink(etcDir / "server.p12", etcDir / "linked.json");
    // The archive goes into a fresh out folder, which is later checked to hold nothing but this
    // file.
    out = dir / "out" / "tarvik_report_2024-03-07_09-05-00.tgz";
    fs::create_directories(out.parent_path());
  }
  ~GetReportScript() override {
    std::error_code ec;
    // The error_code form keeps a cleanup failure from throwing out of the destructor.
    fs::remove_all(dir, ec);
  }

  void fake(const std::string& name, const std::string& body) {
    writeFile(bin / name, "#!/bin/sh\n" + body + "\n");
    // owner_all makes the fake command executable.
    fs::permissions(bin / name, fs::perms::owner_all);
  }

  ShellResult runScript(const std::vector<std::string>& args) {
    ShellOptions opts;
    // PATH holds only bin, so any tool that was neither linked nor faked, lspci and journalctl
    // among them, is missing for the script.
    opts.extraEnv = {{"PATH", bin.string()},
                     {"ORVANES_ETC_DIR", etcDir.string()},
                     {"ORVANES_HOST_ROOT", host.string()}};
    opts.wd = dir.string();
    return shellExec(kScript.string(), args, opts);
  }

  std::set<std::string> listing() {
    // tar -tzf lists one member per line. The loop splits on newlines, and for output such as
    // "a\nb\n" it inserts a and b, then stops at the end without adding an empty name.
    auto r = shellExec("tar", {"-tzf", out.string()});
    EXPECT_EQ(r.exitCode, 0);
    std::set<std::string> names;
    size_t pos = 0;
    while (pos < r.output.size()) {
      size_t nl = r.output.find('\n', pos);
      if (nl == std::string::npos) nl = r.output.size();
      names.insert(r.output.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return names;
  }
  std::string member(const std::string& name) {
    // -O writes the member's contents to stdout instead of extracting it.
    return shellExec("tar", {"-xzOf", out.string(), name}).output;
  }

  fs::path dir, bin, host, etcDir, out;
};

TEST_F(GetReportScript, ArchiveHoldsTheFactsAndNoSecret) {
  auto r = runScript({out.string()});
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_TRUE(fs::is_regular_file(out));
  auto names = listing();
  for (const char* expected :
       {"report/os-release", "report/commands/uname.txt", "report/commands/lscpu.txt",
        "report/commands/lspci.txt", "report/commands/ip_addr.txt", "report/commands/dmesg_tail.txt",
        "report/network/ethtool_i_eth7.txt", "report/network/ethtool_k_eth7.txt",
        "report/network/ethtool_S_eth7.txt", "report/network/ethtool_S_ens1f0.txt",
        "report/settings/config.json", "report/settings/ethtool.json", "report/settings/sysreport.json"})
    EXPECT_TRUE(names.count(expected)) << expected;

  EXPECT_EQ(member("report/commands/lscpu.txt"), "Model name: Fake CPU");
  // The trailing -a shows that the script called uname with -a.
  EXPECT_EQ(member("report/commands/uname.txt"), "Linux fakehost -a");
  EXPECT_EQ(member("report/commands/ip_addr.txt"), "ip -d addr");
  EXPECT_EQ(member("report/network/ethtool_k_eth7.txt"), "ethtool -k [eth7]");
  EXPECT_NE(member("report/os-release").find("Fake Linux"), std::string::npos);
  // A missing tool leaves a note, not a failure.
  EXPECT_EQ(member("report/commands/lspci.txt"), "not available: lspci");
  // Only the tail of the kernel log.
  const std::string dmesg = member("report/commands/dmesg_tail.txt");
  EXPECT_EQ(std::count(dmesg.begin(), dmesg.end(), '\n'), 1999);
  EXPECT_NE(dmesg.find("kernel line 2999"), std::string::npos);
  EXPECT_EQ(dmesg.find("kernel line 999\n"), std::string::npos);

  // No secret: not by name, not by content.
  for (const auto& n : names) {
    EXPECT_EQ(n.find(".p12"), std::string::npos) << n;
    EXPECT_EQ(n.find(".pem"), std::string::npos) << n;
    EXPECT_EQ(n.find(".key"), std::string::npos) << n;
    EXPECT_EQ(n.find("users"), std::string::npos) << n;
    EXPECT_EQ(n.find("secret"), std::string::npos) << n;
    EXPECT_EQ(n.find("credentials"), std::string::npos) << n;
    EXPECT_EQ(n.find("linked"), std::string::npos) << n;
  }
  // grep -c counts the lines holding the secret marker across every extracted member, so 0 means
  // no file carried it.
  auto all = shellExec("sh", {"-c", "tar -xzOf \"$0\" | grep -c SECRET-VALUE", out.string()});
  EXPECT_EQ(all.output, "0");

  // Odd interface names never reach a command line; lo is skipped.
  EXPECT_EQ(readFile(dir / "ethtool_calls").find("bad name"), std::string::npos);
  EXPECT_EQ(readFile(dir / "ethtool_calls").find("-rf"), std::string::npos);
  EXPECT_EQ(readFile(dir / "ethtool_calls").find("lo\n"), std::string::npos);
  // pwned would exist only if an interface name had been run as a command.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  // The work folder is gone and the archive is private.
  for (const auto& e : fs::directory_iterator(out.parent_path())) EXPECT_EQ(e.path(), out);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // No group or other permission bits may be set on the archive.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(GetReportScript, ReplacesALinkAtTheArchivePathInsteadOfWritingThroughIt) {
  const fs::path victim = dir / "victim.txt";
  writeFile(victim, "untouched");
  // out starts as a link to victim, so writing through the link would change victim.
  fs::create_symlink(victim, out);
  ASSERT_EQ(runScript({out.string()}).exitCode, 0);
  EXPECT_EQ(readFile(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(out));
  EXPECT_TRUE(fs::is_regular_file(out));
}

TEST_F(GetReportScript, FailsWithoutUsableArchivePath) {
  // No argument, an extra argument, or a folder that does not exist each give a nonzero exit.
  EXPECT_NE(runScript({}).exitCode, 0);
  EXPECT_NE(runScript({out.string(), "extra"}).exitCode, 0);
  EXPECT_NE(runScript({(dir / "missing-dir" / "r.tgz").string()}).exitCode, 0);
  // Without tar no archive can be made: the script says so by its exit code.
  fs::remove(bin / "tar");
  // With tar removed from bin, the run must fail and leave no archive behind.
  EXPECT_NE(runScript({out.string()}).exitCode, 0);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace orv
