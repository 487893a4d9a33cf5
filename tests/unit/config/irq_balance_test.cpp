// Interrupt affinity: the saved interface list, the flow table sizes, the script call, and the
// script itself against a fixture /proc/irq and /sys tree.
#include "config/irq_balance.h"

#include <gtest/gtest.h>

#include "config/db_file.h"
#include "host/paths.h"
#include "host/shell.h"
#include "unit/tuning/tune_env.h"

namespace orv {
namespace {

using tunetest::readFile;
using tunetest::TuneEnv;
using tunetest::writeFile;
namespace fs = std::filesystem;

// The real affinity script from the source tree, which the script tests run directly, unlike the
// fake script the fixture installs for irqBalanceSave.
const fs::path kScript = fs::path(ORVANES_SOURCE_DIR) / "scripts" / "set_tarvik_affinity.sh";

// A host root copied from the affinity fixture, and a fake script beside a fake executable.
class IrqBalanceTest : public testing::Test {
 protected:
  // Copies the affinity fixture over a cleared host root, then installs a fake script under
  // exe/irqbalance. The fake appends its arguments to FAKE_LOG and exits with FAKE_RC_SCRIPT or 0.
  // setExeDirOverride makes the code under test find it, and the destructor clears the override.
  IrqBalanceTest() {
    fs::remove_all(env.root);
    fs::copy(tunetest::kFixtures / "affinity", env.root, fs::copy_options::recursive);
    fs::create_directories(env.dir / "exe" / "irqbalance");
    writeFile(env.dir / "exe" / "irqbalance" / "set_tarvik_affinity.sh",
              "#!/bin/sh\necho \"script $*\" >> \"$FAKE_LOG\"\nexit ${FAKE_RC_SCRIPT:-0}\n");
    fs::permissions(env.dir / "exe" / "irqbalance" / "set_tarvik_affinity.sh",
                    fs::perms::owner_all);
    setExeDirOverride((env.dir / "exe").string());
  }
  ~IrqBalanceTest() override { setExeDirOverride(""); }

  // Reads rps_flow_cnt of receive queue q of ens4f0 from the fixture tree.
  std::string flowCnt(int q) {
    return readFile(env.root /
                    ("sys/class/net/ens4f0/queues/rx-" + std::to_string(q) + "/rps_flow_cnt"));
  }
  TuneEnv env;
};

// Enabling an interface already listed leaves one entry for it at the end, so the list reads
// ens4f1, ens4f0, and each save calls the script with start, three calls in all. The global flow
// entries and all 8 rx queues of ens4f0 get 32768, xps_cpus keeps its fixture value, and nothing
// is created for ens4f1, which has no queues folder.
TEST_F(IrqBalanceTest, EnableTwiceKeepsOneEntryAndSizesEveryRxQueue) {
  EXPECT_TRUE(irqBalanceSave("ens4f0", true));
  EXPECT_TRUE(irqBalanceSave("ens4f1", true));
  EXPECT_TRUE(irqBalanceSave("ens4f0", true));
  EXPECT_EQ(irqBalanceRawList(), (std::vector<std::string>{"ens4f1", "ens4f0"}));
  EXPECT_EQ(readFile(env.root / "proc/sys/net/core/rps_sock_flow_entries"), "32768");
  for (int q = 0; q < 8; ++q) EXPECT_EQ(flowCnt(q), "32768") << q;
  EXPECT_EQ(readFile(env.root / "sys/class/net/ens4f0/queues/tx-0/xps_cpus"), "0\n");
  EXPECT_FALSE(fs::exists(env.root / "sys/class/net/ens4f1/queues")) << "nothing created";
  EXPECT_EQ(env.calls(),
            (std::vector<std::string>{"script start", "script start", "script start"}));
}

// Removing the only entry deletes the IrqBalance member and keeps Other, after which the raw list
// reads as absent; no file under the host root changes, and the script is called once with stop.
TEST_F(IrqBalanceTest, DisablingWritesNoKernelFileAndRemovesTheLastEntry) {
  writeFile(env.etc / "config.json",
            "{\n  \"IrqBalance\": [\n    \"ens4f0\"\n  ],\n  \"Other\": true\n}");
  const auto before = tunetest::treeOf(env.root);
  EXPECT_TRUE(irqBalanceSave("ens4f0", false));
  EXPECT_EQ(tunetest::treeOf(env.root), before);
  EXPECT_EQ(readFile(env.etc / "config.json"), "{\n  \"Other\": true\n}");
  EXPECT_FALSE(irqBalanceRawList());
  EXPECT_EQ(env.calls(), std::vector<std::string>{"script stop"});
}

// A script exit code of 3 makes the save report false, yet the new entry is already in the list.
TEST_F(IrqBalanceTest, FailingScriptGivesFalseListStaysChanged) {
  tunetest::EnvVar rc("FAKE_RC_SCRIPT", "3");
  EXPECT_FALSE(irqBalanceSave("ens4f0", true));
  EXPECT_EQ(irqBalanceRawList(), std::vector<std::string>{"ens4f0"});
}

TEST_F(IrqBalanceTest, NamesThatAreNotPlainChangeNothing) {
  const auto before = env.files();
  // Names with path climbing, a leading dash, whitespace, an alias colon or a trailing newline
  // make both calls return false, with no file changed and no script call.
  for (const char* bad : {"ens4f0/../..", "../ens4f0", "-x", "", "..", "a b", "eth0:1", "x\n"}) {
    EXPECT_FALSE(irqBalanceSave(bad, true)) << bad;
    EXPECT_FALSE(irqBalanceRun(bad, true)) << bad;
  }
  EXPECT_EQ(env.files(), before);
  EXPECT_TRUE(env.calls().empty());
}

// ---- the script ----

ShellResult runScript(TuneEnv& env, std::vector<std::string> args) {
  // The script gets the host root and the settings folder through environment variables, so it
  // reads /proc, /sys and config.json from the fixture tree.
  ShellOptions o;
  o.extraEnv = {{"ORVANES_HOST_ROOT", env.root.string()}, {"ORVANES_ETC_DIR", env.etc.string()}};
  return shellExec(kScript.string(), args, o);
}

// Maps each file under proc/irq, keyed by relative path such as "40/smp_affinity_list", to its
// contents.
std::map<std::string, std::string> affinities(const fs::path& root) {
  return tunetest::treeOf(root / "proc/irq");
}

// With both interfaces listed, start pins interrupts to CPUs of the device's node, so 40, 41 and
// 42 go to 4, 5 and 4 on node 1. Interrupt 43 has no node and lands on 0, while 50 belongs to no
// interface and stays 0-7. A second start must keep the first saved affinities, so stop with an
// empty list restores every file exactly.
TEST_F(IrqBalanceTest, ScriptStartSpreadsOverTheNodeStopPutsEverythingBack) {
  const auto before = affinities(env.root);
  writeFile(env.etc / "config.json", "{\"IrqBalance\": [\"ens4f0\", \"ens4f1\"]}");
  auto r = runScript(env, {"start"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("ens4f0: irq 41 -> cpu 5"), std::string::npos) << r.output;
  auto during = affinities(env.root);
  EXPECT_EQ(during["40/smp_affinity_list"], "4\n") << "node 1 has CPUs 4-5";
  EXPECT_EQ(during["41/smp_affinity_list"], "5\n");
  EXPECT_EQ(during["42/smp_affinity_list"], "4\n");
  EXPECT_EQ(during["43/smp_affinity_list"], "0\n") << "no node: every online CPU";
  EXPECT_EQ(during["50/smp_affinity_list"], "0-7\n") << "not an interface's interrupt";

  EXPECT_EQ(runScript(env, {"start"}).exitCode, 0) << "a second start remembers the first affinity";
  writeFile(env.etc / "config.json", "{}");
  r = runScript(env, {"stop"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(affinities(env.root), before);
}

// stop reverts the interrupts of the interface dropped from the list (43 back to 0-7) and spreads
// again those still listed (40 stays on 4).
TEST_F(IrqBalanceTest, ScriptStopRespreadsTheInterfacesStillListed) {
  writeFile(env.etc / "config.json", "{\"IrqBalance\": [\"ens4f0\", \"ens4f1\"]}");
  ASSERT_EQ(runScript(env, {"start"}).exitCode, 0);
  writeFile(env.etc / "config.json", "{\"IrqBalance\": [\"ens4f0\"]}");
  ASSERT_EQ(runScript(env, {"stop"}).exitCode, 0);
  auto a = affinities(env.root);
  EXPECT_EQ(a["40/smp_affinity_list"], "4\n");
  EXPECT_EQ(a["43/smp_affinity_list"], "0-7\n");
}

// The saved list mixes names that are not plain with ens4f9, which the fixture lacks; start must
// fail and change no file except config.json, which the test itself wrote. An unknown action and
// no action at all also fail.
TEST_F(IrqBalanceTest, ScriptRefusesNamesThatAreNotPlain) {
  const auto before = env.files();
  writeFile(
      env.etc / "config.json",
      "{\"IrqBalance\": [\"../../proc/irq/50\", \"-rf\", \"a b\", \"x:1\", \"..\", \"ens4f9\"]}");
  auto r = runScript(env, {"start"});
  EXPECT_NE(r.exitCode, 0);
  auto after = env.files();
  after.erase("etc:config.json");
  auto expected = before;
  expected.erase("etc:config.json");
  EXPECT_EQ(after, expected);
  EXPECT_NE(runScript(env, {"restart"}).exitCode, 0);
  EXPECT_NE(runScript(env, {}).exitCode, 0);
}

}  // namespace
}  // namespace orv
