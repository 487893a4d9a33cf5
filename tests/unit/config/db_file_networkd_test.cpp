// Interface configuration files, the ethtool command file, "EthtoolCommands" and the dispatcher
// scripts: contents compared byte for byte with small golden files.
#include "config/db_file_networkd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/db_file_ethtool.h"
#include "config/db_file_ini.h"
#include "config/ethtool_commands.h"
#include "unit/host/test_support.h"

namespace orv {
namespace {

using test::readFile;
using test::TempDir;
namespace fs = std::filesystem;

// Reads a golden file by name from the tuning/ifcfg fixture folder, whose root comes from the
// build-time ORVANES_FIXTURES_DIR macro, so outputs are compared byte for byte with checked-in
// text.
std::string golden(const std::string& name) {
  return readFile(std::string(ORVANES_FIXTURES_DIR) + "/tuning/ifcfg/" + name);
}

// Host descriptions built from os-release text: an ID_LIKE with rhel selects network-scripts, suse
// selects sysconfig/network, and the Debian-like host gets no interface file at all, as
// FileByDistribution checks.
const OsProps kRhel =
    OsProps::fromText("NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n");
const OsProps kSuse = OsProps::fromText("NAME=\"SLES\"\nID=\"sles\"\nID_LIKE=\"suse\"\n");
const OsProps kUbuntu = OsProps::fromText("NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n");

// Points the host environment at a fresh temporary root, so every path the code under test builds
// lands inside root_; TearDown sets a default HostEnv back so later tests do not see this root.
class NetworkdTest : public testing::Test {
 protected:
  void SetUp() override {
    HostEnv env;
    env.hostRoot = root_.path();
    // The settings folder sits inside the same temporary root, so the ethtool.json and config.json
    // used by derived fixtures live under root_ too.
    env.etcDir = root_ / "etc/tarvikor/orvanes";
    setHostEnv(env);
  }
  void TearDown() override { setHostEnv(HostEnv{}); }
  TempDir root_;
};

// The interface file path depends only on the distribution family: Rocky gives
// network-scripts/ifcfg-eth0, SLES gives network/ifcfg-eth0, and Ubuntu yields an empty result,
// which the test reads as false.
TEST_F(NetworkdTest, FileByDistribution) {
  auto rhel = DbFileNetworkd::fromIfc(kRhel, "eth0");
  ASSERT_TRUE(rhel);
  EXPECT_EQ(rhel->path(), root_ / "etc/sysconfig/network-scripts/ifcfg-eth0");
  auto suse = DbFileNetworkd::fromIfc(kSuse, "eth0");
  ASSERT_TRUE(suse);
  EXPECT_EQ(suse->path(), root_ / "etc/sysconfig/network/ifcfg-eth0");
  EXPECT_FALSE(DbFileNetworkd::fromIfc(kUbuntu, "eth0"));
}

// Each rejected name is tried for all three distributions and with ifNameIsPlain directly; the
// list covers empty and dot names, path separators, an alias colon, whitespace, a leading dash, a
// trailing newline, a 16-character name and a DEL byte.
TEST_F(NetworkdTest, NoFileForNamesThatAreNotPlain) {
  for (const char* bad : {"", ".", "..", "../x", "a/b", "eth0:1", "eth 0", "eth\t0", "-K", "eth0\n",
                          "abcdefghijklmnop", "e\x7f"}) {
    for (const auto* os : {&kRhel, &kSuse, &kUbuntu})
      EXPECT_FALSE(DbFileNetworkd::fromIfc(*os, bad)) << "name [" << bad << "]";
    EXPECT_FALSE(ifNameIsPlain(bad)) << bad;
  }
  // The 15-character name is accepted while the 16-character one above is refused, so the length
  // limit lies between them; dots and dashes inside a name are allowed.
  for (const char* good : {"eth0", "ens4f0", "enp0s31f6", "veth-a.10", "abcdefghijklmno"})
    EXPECT_TRUE(ifNameIsPlain(good)) << good;
}

// With no existing file, setting ethtool commands creates one whose whole text must equal
// new-file.golden.
TEST_F(NetworkdTest, NewFileWithEthtoolCommands) {
  auto f = DbFileNetworkd::fromIfc(kRhel, "eth0");
  ASSERT_TRUE(f->setEthtoolCmds({"-K eth0 gro on", "-G eth0 rx 4096"}));
  EXPECT_EQ(readFile(f->path()), golden("new-file.golden"));
}

TEST_F(NetworkdTest, MtuReplacedInPlaceCommentsAndBlankLinesKept) {
  auto f = DbFileNetworkd::fromIfc(kRhel, "eth0");
  root_.write("etc/sysconfig/network-scripts/ifcfg-eth0", golden("mtu-comment.in"));
  ASSERT_TRUE(f->setMtu(9000));
  EXPECT_EQ(readFile(f->path()), golden("mtu-comment.golden"));
}

// On SUSE the input has the entry twice; per the test name the last one is the one replaced, with
// the result fixed by dup-section-suse.golden.
TEST_F(NetworkdTest, LastOfTwoEntriesBlanksAroundNameAndSectionOnSuse) {
  auto f = DbFileNetworkd::fromIfc(kSuse, "eth0");
  root_.write("etc/sysconfig/network/ifcfg-eth0", golden("dup-section.in"));
  ASSERT_TRUE(f->setMtu(9000));
  EXPECT_EQ(readFile(f->path()), golden("dup-section-suse.golden"));
}

// The quoted ethtool entry in opts.in is split into two separate commands in ethtoolCmds while its
// line is written back unchanged; the input has no MTU entry, so MTU=1500 is appended as the last
// line.
TEST_F(NetworkdTest, QuotedEthtoolOptsReadBackAndWrittenUnchanged) {
  auto f = DbFileNetworkd::fromIfc(kRhel, "eth0");
  root_.write("etc/sysconfig/network-scripts/ifcfg-eth0", golden("opts.in"));
  ASSERT_TRUE(f->setMtu(1500));
  EXPECT_EQ(f->ethtoolCmds, (std::vector<std::string>{"-K eth0 gro off", "-A eth0 rx off"}));
  EXPECT_EQ(readFile(f->path()), golden("opts.in") + "MTU=1500\n");
}

// An empty command list deletes the ethtool line instead of writing an empty value, leaving only
// the three other lines of opts.in.
TEST_F(NetworkdTest, EmptyCommandListRemovesTheEntry) {
  auto f = DbFileNetworkd::fromIfc(kRhel, "eth0");
  root_.write("etc/sysconfig/network-scripts/ifcfg-eth0", golden("opts.in"));
  ASSERT_TRUE(f->setEthtoolCmds({}));
  EXPECT_EQ(readFile(f->path()), "NAME=eth0\nTYPE=ethernet\nONBOOT=yes\n");
}

// matchEntry splits on the first '=' and trims spaces around key and value but keeps quotes; a
// leading '#' stays part of the key, and an empty key or a line without '=' gives no match.
// matchSection trims inside the brackets and rejects a blank name.
TEST(DbFileIni, EntryPatternAndAreaRules) {
  EXPECT_EQ(DbFileIni::matchEntry("#NAME=x"),
            std::make_pair(std::string("#NAME"), std::string("x")));
  EXPECT_EQ(DbFileIni::matchEntry(" A = \"b c\" "),
            std::make_pair(std::string("A"), std::string("\"b c\"")));
  EXPECT_EQ(DbFileIni::matchEntry("A=b=c"), std::make_pair(std::string("A"), std::string("b=c")));
  EXPECT_FALSE(DbFileIni::matchEntry("=x"));
  EXPECT_FALSE(DbFileIni::matchEntry("no entry"));
  EXPECT_EQ(DbFileIni::matchSection("  [ main ] "), "main");
  EXPECT_FALSE(DbFileIni::matchSection("[ ]"));

  // op.lines is reached through a pointer, so the copies made by copyWith share one line vector;
  // that is why the set below shows up in op afterwards.
  DbFileOpIni op;
  *op.lines = {"A=1", "", "", "[s]", "A=2"};
  auto get = op.copyWith("A");
  // Lookup takes the first A, the one before any section, so val is "1" rather than the "2" under
  // [s].
  DbFileIni::getVal(get);
  EXPECT_EQ(get.val, "1");
  auto add = op.copyWith("B", "2");
  // The new key goes right after the last entry of the top area, before the blank lines that lead
  // to [s], as the final vector shows.
  EXPECT_TRUE(DbFileIni::setVal(add));
  auto same = op.copyWith("A", "1");
  // Setting a key to the value it already has reports no change; the key-only copy for the absent
  // Z, named rm here, also reports no change.
  EXPECT_FALSE(DbFileIni::setVal(same));
  auto rm = op.copyWith("Z");
  EXPECT_FALSE(DbFileIni::setVal(rm));
  EXPECT_EQ(*op.lines, (std::vector<std::string>{"A=1", "B=2", "", "", "[s]", "A=2"}));
}

// ---- ethtool.json ----

class EthtoolFileTest : public NetworkdTest {};

// addCmd builds "-K eth0 gro off" and returns it with its full ethtool line, and the identical
// command again changes nothing. rmvCmd matches by plain substring, so "rx" hits "-C eth0 rx-usecs
// 8", which is removed, while the requested "-A eth0 rx on" is kept in resetCmds.
TEST_F(EthtoolFileTest, AddReplacesOneCommandPerSettingRemoveSchedulesReset) {
  DbFileEthtool f(ethtoolCfgPath(), "eth0");
  auto [c1, line1] = f.addCmd("-K", "gro", "off");
  EXPECT_TRUE(c1);
  EXPECT_EQ(line1, "ethtool -K eth0 gro off");
  auto [c2, line2] = f.addCmd("-K", "gro", "off");
  EXPECT_FALSE(c2) << "the same command again is no change";
  f.addCmd("-C", "rx-usecs", "8");
  auto [removed, line3] = f.rmvCmd("-A", "rx", "on");
  EXPECT_EQ(line3, "ethtool -A eth0 rx on");
  EXPECT_EQ(removed, "-C eth0 rx-usecs 8") << "plain substring test: rx inside rx-usecs";
  EXPECT_EQ(f.cmds, (std::vector<std::string>{"-K eth0 gro off"}));
  EXPECT_EQ(f.resetCmds, (std::vector<std::string>{"-A eth0 rx on"}));
  EXPECT_TRUE(f.changed);
}

// Only the eth0 member is rewritten: removing its last command leaves an empty array, while eth1,
// member order and the two-space layout are kept.
TEST_F(EthtoolFileTest, WriteKeepsOtherInterfacesAndLayout) {
  root_.write("etc/tarvikor/orvanes/ethtool.json",
              "{\n  \"eth1\": [\n    \"-K eth1 lro on\"\n  ],\n  \"eth0\": [\n    \"-K eth0 gro "
              "off\"\n  ]\n}");
  DbFileEthtool f(ethtoolCfgPath(), "eth0");
  ASSERT_TRUE(f.readCmds());
  EXPECT_EQ(f.cmds, (std::vector<std::string>{"-K eth0 gro off"}));
  f.rmvCmd("-K", "gro", "on");
  ASSERT_TRUE(f.writeCmds());
  EXPECT_EQ(readFile(ethtoolCfgPath()),
            "{\n  \"eth1\": [\n    \"-K eth1 lro on\"\n  ],\n  \"eth0\": []\n}");
}

// ethtoolCommandsStore drops only the given interface's strings from EthtoolCommands, keeps other
// entries including the non-string 7 in place, and appends the new commands at the end; storing
// empty lists for eth1 and then eth0 leaves just the 7, and the other members stay untouched.
TEST_F(EthtoolFileTest, EthtoolCommandsReplacesOnlyThisInterfacesEntries) {
  auto misc = miscCfgFile();
  root_.write("etc/tarvikor/orvanes/config.json",
              "{\n  \"TuningProfile\": \"sysDefault\",\n  \"EthtoolCommands\": [\n    \"-K eth0 "
              "gro off\",\n"
              "    \"-K eth1 lro on\",\n    7\n  ],\n  \"Mine\": 1\n}");
  ASSERT_TRUE(ethtoolCommandsStore(misc, "eth0", {"-K eth0 tso off"}));
  EXPECT_EQ(
      readFile(misc.path()),
      "{\n  \"TuningProfile\": \"sysDefault\",\n  \"EthtoolCommands\": [\n    \"-K eth1 lro on\",\n"
      "    7,\n    \"-K eth0 tso off\"\n  ],\n  \"Mine\": 1\n}");
  ASSERT_TRUE(ethtoolCommandsStore(misc, "eth1", {}));
  ASSERT_TRUE(ethtoolCommandsStore(misc, "eth0", {}));
  EXPECT_EQ(readFile(misc.path()),
            "{\n  \"TuningProfile\": \"sysDefault\",\n  \"EthtoolCommands\": [\n    7\n  ],\n  "
            "\"Mine\": 1\n}");
}

// Both scripts act only when the first argument is the interface name and the second is "up".
// writeScriptFile overwrites an existing file, leaves mode 0755, and fails rather than creating a
// missing folder.
TEST_F(EthtoolFileTest, DispatcherScripts) {
  EXPECT_EQ(dispatcherMtuScript("eth0", 9000),
            "#!/bin/bash\nif [ \"$1\" = \"eth0\" ] && [ \"$2\" = \"up\" ]; then\n    ifconfig $1 "
            "mtu 9000\nfi\n");
  EXPECT_EQ(dispatcherEthtoolScript("eth0", {"-K eth0 gro off", "-A eth0 rx off"}),
            "#!/bin/bash\nif [ \"$1\" = \"eth0\" ] && [ \"$2\" = \"up\" ]; then\n"
            "    ethtool -K eth0 gro off\n    ethtool -A eth0 rx off\nfi\n");
  const std::string path = root_ / "script";
  ASSERT_TRUE(writeScriptFile(path, "x\n"));
  ASSERT_TRUE(writeScriptFile(path, "y\n"));
  EXPECT_EQ(readFile(path), "y\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(writeScriptFile(root_ / "missing-dir/script", "x"));
}

}  // namespace
}  // namespace orv
