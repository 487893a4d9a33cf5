// The Linux actions on sysfs functions: saving the RoCE option with bnxtnvm and updating
// firmware from an image in a private temporary file, over a fixture host and fake tools. Every
// refused request runs nothing and leaves no file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "host/host_env.h"
#include "host/paths.h"
#include "pcie/lnx_pcie_nic.h"
#include "pcie/pcie_disc_mgr.h"
#include "pcie/pcie_os_actions_lnx.h"
#include "support/host_tree.h"
#include "support/run_co.h"
#include "support/status_messages.h"
#include "unit/pcie/lnx_fixture_ids.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::HostTree;

using test::kBrcmId;
using test::kMlxBus;
using test::kMlxId;
using test::kP;
using test::kPerfId;

using test::messages;

// Fixture for the Linux actions. It points the host environment and PATH at a fixture tree, builds
// three interfaces and one discovery manager over them, and puts everything back in TearDown.
class LnxActions : public testing::Test {
 protected:
  // Environment, PATH and tools must be in place before the manager is constructed, because
  // constructing it scans the interfaces and runs tools against the tree.
  void SetUp() override {
    // Starts from the saved environment so that only the host root and temporary directory differ,
    // and TearDown can restore `saved` whole.
    HostEnv env = saved;
    env.hostRoot = tree.root.string();
    // Temporary image files go under the fixture directory, so tmpFiles() can prove they were
    // removed. The directory must exist, because the missing-directory case is tested separately.
    env.tmpDir = (tree.dir / "tmp").string();
    fs::create_directories(env.tmpDir);
    setHostEnv(env);
    // If PATH is unset, oldPath stays empty. The tools directory is then the only search entry,
    // and TearDown sets PATH to the empty string.
    if (const char* p = getenv("PATH")) oldPath = p;
    // Putting the fixture's tool directory first makes its scripts answer instead of any installed
    // tool of the same name.
    setenv("PATH", (tree.bin.string() + ":" + oldPath).c_str(), 1);
    // Set to the fixture's tool directory here and reset to the empty string in TearDown.
    setExeDirOverride(tree.bin.string());
    // Discovery goes through OS NICs, with the Linux factory building one shim NIC per scanned
    // interface.
    cfg.discMethod = kPcieDiscOsNics;
    cfg.nicFactory = lnxPcieNicFactory;

    // Bus 0000:5e:00.1 gives PCI function 1. That is why the RoCE posts for ens2f1 pass fn 1.
    tree.addIface({"ens2f1",
                   "00:0a:f7:00:00:02",
                   "up",
                   "25000",
                   HostTree::Pci{0x14e4, 0x16d7, 0x1f3a, 0x0301, "0000:5e:00.1"},
                   {}});
    // The permanent address yields the function id with its colons removed: 00:0a:f7:00:00:02
    // becomes kBrcmId, 000af7000002.
    tree.ethtoolBasics("ens2f1", "bnxt_en", "0000:5e:00.1", "00:0a:f7:00:00:02");
    // Bus 0000:81:00.0 gives PCI function 0, so the performance-profile test posts fn 0 for ens4.
    tree.addIface({"ens4",
                   "00:0a:f7:00:00:08",
                   "up",
                   "100000",
                   HostTree::Pci{0x14e4, 0x1751, 0x1f3a, 0x0306, "0000:81:00.0"},
                   {}});
    tree.ethtoolBasics("ens4", "bnxt_en", "0000:81:00.0", "00:0a:f7:00:00:08");
    // ens1f0's bus, kMlxBus, is the only device name the flint update accepts.
    tree.addIface({"ens1f0",
                   "0c:42:a1:00:00:01",
                   "up",
                   "25000",
                   HostTree::Pci{0x15b3, 0x1017, 0x1f3a, 0x0202, kMlxBus},
                   {}});
    tree.ethtoolBasics("ens1f0", "mlx5_core", kMlxBus, "0c:42:a1:00:00:01");
    // Update tools that keep a copy of the image they were given, with its mode.
    const std::string keep = "for a in \"$@\"; do case \"$a\" in *tarvik_flash_*) cp \"$a\" '" +
                             (tree.dir / "seen-image").string() + "'; stat -c %a \"$a\" > '" +
                             (tree.dir / "seen-mode").string() + "';; esac; done\n";
    // Each run exits with the number stored in the rc file. When that file is absent, cat fails
    // and echo supplies 0, so tools succeed until toolExits() is called.
    tree.customTool("bnxtnvm", keep + "exit \"$(cat '" + (tree.dir / "rc").string() +
                                   "' 2>/dev/null || echo 0)\"");
    // flint gets the same image capture and exit code as bnxtnvm, so the Mellanox update path can
    // be checked the same way.
    tree.customTool("flint", keep + "exit \"$(cat '" + (tree.dir / "rc").string() +
                                 "' 2>/dev/null || echo 0)\"");
    // Calls are cleared both before and after the manager is built, so tree.calls() in a test
    // holds only what the action under test ran.
    tree.clearCalls();
    m = std::make_unique<PcieDiscMgr>(
        snapshot, cfg, RestRsrcSystem::fromParent(RestRsrcRoot::fromParent("/api/v1/Systems/h")),
        OsProps{});
    tree.clearCalls();
  }

  void TearDown() override {
    setExeDirOverride("");
    setenv("PATH", oldPath.c_str(), 1);
    setHostEnv(saved);
  }

  // Builds the resource for one function id under kP. The actions use it to find which scanned NIC
  // is addressed.
  static std::shared_ptr<RestRsrcPcie> rsrc(const std::string& id) {
    return RestRsrcPcie::fromParent(RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(kP + id)));
  }
  // Both tools read this file on every run, so one call makes all later tool runs in the test exit
  // with `rc`.
  void toolExits(int rc) { HostTree::write(tree.dir / "rc", std::to_string(rc)); }
  // Counts entries in the temporary directory. Anything left after an update call is an image file
  // that was not removed.
  size_t tmpFiles() const {
    size_t n = 0;
    for (auto it = fs::directory_iterator(tree.dir / "tmp"); it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }

  // A posted function of `ifName` / PCI function `fn` asking RoCE to become `value`.
  static JsonPcieFunc roceFunc(const std::string& ifName, int64_t fn, Json value) {
    JsonPcieFunc f;
    f.discMethod = JsonPcieDiscMethod::sysfs;
    f.interfaceName = ifName;
    f.pciFunction = fn;
    // The adapter holds the other value, so the posted one is a change.
    const bool before = !(value.is_boolean() && value.get<bool>());
    // Both values of the built parameter start at `before`. Only the first store's newVal is then
    // replaced with the posted value.
    auto p = brcmRoceParam(before, before);
    p->stores->front()->newVal = std::move(value);
    f.parameters = std::vector<std::shared_ptr<JsonParam>>{p};
    return f;
  }

  // Builds a sysfs function whose flash management offers and selects upload. `format` is the
  // image format the update should use.
  static JsonPcieFunc flashFunc(const std::string& ifName, JsonPcieAdapType type,
                                std::optional<std::string> format) {
    JsonPcieFunc f;
    f.discMethod = JsonPcieDiscMethod::sysfs;
    f.interfaceName = ifName;
    f.adapterType = type;
    f.flashMgt = std::make_shared<JsonFlashMgt>(std::vector<JsonActionCmd>{JsonActionCmd::upload},
                                                format, "x");
    f.flashMgt->command = JsonActionCmd::upload;
    return f;
  }

  HostTree tree{ORVANES_TEST_BIN_DIR};
  // Captured at construction, before SetUp changes anything, so TearDown can return to the outside
  // environment.
  HostEnv saved = hostEnv();
  std::string oldPath;
  PcieDiscCfg cfg;
  // The manager is given this snapshot. The RoCE tests read the same object afterwards to see what
  // the action saved.
  CfgSnapshotPcie snapshot;
  std::unique_ptr<PcieDiscMgr> m;
};

// An empty result means success. The option text is function#value: PCI function 1 and value false
// give support_rdma:1#0.
TEST_F(LnxActions, RoceOffRunsTheOptionCommandAndKeepsTheSavedValue) {
  auto r = lnxSetPcieFuncInfo(*m, *rsrc(kBrcmId), roceFunc("ens2f1", 1, false));
  EXPECT_FALSE(r) << messages(r).front();
  EXPECT_EQ(tree.calls(),
            std::vector<std::string>{"bnxtnvm -dev=ens2f1 setoption=support_rdma:1#0"});
  ASSERT_TRUE(snapshot.find(kBrcmId));
  EXPECT_EQ(snapshot.find(kBrcmId)->rdma, false);
  // A second change updates the same entry.
  lnxSetPcieFuncInfo(*m, *rsrc(kBrcmId), roceFunc("ens2f1", 1, true));
  EXPECT_EQ(snapshot.nics.size(), 1u);
  EXPECT_EQ(snapshot.find(kBrcmId)->rdma, true);
}

// On ens4, function 0 with value true gives support_rdma:0#1, followed by the extra
// performance_profile#1 command.
TEST_F(LnxActions, PerformanceProfileBoardGetsTheSecondCommand) {
  auto r = lnxSetPcieFuncInfo(*m, *rsrc(kPerfId), roceFunc("ens4", 0, true));
  EXPECT_FALSE(r);
  EXPECT_EQ(tree.calls(),
            (std::vector<std::string>{"bnxtnvm -dev=ens4 setoption=support_rdma:0#1",
                                      "bnxtnvm -dev=ens4 setoption=performance_profile#1"}));
}

// Exit code 4 makes the setoption run fail, so the snapshot gets no entry for the function.
TEST_F(LnxActions, FailingToolLeavesTheSnapshot) {
  toolExits(4);
  auto r = lnxSetPcieFuncInfo(*m, *rsrc(kBrcmId), roceFunc("ens2f1", 1, true));
  EXPECT_EQ(messages(r), std::vector<std::string>{"Failed to set RoCE."});
  EXPECT_FALSE(snapshot.find(kBrcmId));
}

struct RefusedCase {
  const char* name;
  std::string ifName;
  int64_t fn;
  Json value;
  std::string message;
};

// Reuses the whole LnxActions setup for each RefusedCase row.
class LnxActionsRefused : public LnxActions, public testing::WithParamInterface<RefusedCase> {};

// Every row targets kBrcmId. The posted interface name and PCI function must both match that id's
// scanned NIC, so any other pair is refused before a tool runs or the snapshot changes.
TEST_P(LnxActionsRefused, NothingRuns) {
  const auto& c = GetParam();
  auto r = lnxSetPcieFuncInfo(*m, *rsrc(kBrcmId), roceFunc(c.ifName, c.fn, c.value));
  EXPECT_EQ(messages(r), std::vector<std::string>{c.message});
  EXPECT_TRUE(tree.calls().empty());
  EXPECT_TRUE(snapshot.nics.empty());
}

// ens4 is a real interface but belongs to another id, and fn 0 is not ens2f1's function. The nul
// row passes length 8 so the NUL and the x after it stay in the name.
INSTANTIATE_TEST_SUITE_P(
    Table, LnxActionsRefused,
    testing::Values(RefusedCase{"otherInterface", "ens4", 1, true, "No interface specified."},
                    RefusedCase{"otherFunction", "ens2f1", 0, true, "No interface specified."},
                    RefusedCase{"shellText", "ens2f1;id", 1, true, "No interface specified."},
                    RefusedCase{"option", "-x", 1, true, "No interface specified."},
                    RefusedCase{"path", "../ens2f1", 1, true, "No interface specified."},
                    RefusedCase{"nul", std::string("ens2f1\0x", 8), 1, true,
                                "No interface specified."},
                    RefusedCase{"long", std::string(4096, 'e'), 1, true, "No interface specified."},
                    RefusedCase{"stringValue", "ens2f1", 1, "yes", "RoCE value in wrong format."}),
    [](const auto& info) { return std::string(info.param.name); });

// Each variant differs from a valid post in one field. None of them may run bnxtnvm, which the
// final check covers for all five.
TEST_F(LnxActions, ParameterChecks) {
  auto f = roceFunc("ens2f1", 1, true);
  f.parameters->front()->paramType = JsonParamType::ethtool;
  EXPECT_EQ(messages(lnxSetPcieFuncInfo(*m, *rsrc(kBrcmId), f)),
            std::vector<std::string>{"Saving RoCE (JsonParamType.ethtool) is not implemented."});
  auto g = roceFunc("ens2f1", 1, true);
  g.parameters->front()->key = "adapter-sriov";
  EXPECT_EQ(messages(lnxSetPcieFuncInfo(*m, *rsrc(kBrcmId), g)),
            std::vector<std::string>{"Saving RoCE is not implemented."});
  // The store key becomes the option name on the adapter: only the RoCE option is written.
  auto h = roceFunc("ens2f1", 1, true);
  h.parameters->front()->storeKey = "pcie_relaxed_ordering";
  EXPECT_EQ(messages(lnxSetPcieFuncInfo(*m, *rsrc(kBrcmId), h)),
            std::vector<std::string>{"Saving RoCE is not implemented."});
  auto unchanged = roceFunc("ens2f1", 1, true);
  // With no new value there is nothing to save, so the call succeeds without running a tool.
  unchanged.parameters->front()->stores->front()->newVal = nullptr;
  EXPECT_FALSE(lnxSetPcieFuncInfo(*m, *rsrc(kBrcmId), unchanged));
  auto noFn = roceFunc("ens2f1", 1, true);
  // Without a PCI function the post cannot be matched to ens2f1, even though the interface name is
  // right.
  noFn.pciFunction.reset();
  EXPECT_EQ(messages(lnxSetPcieFuncInfo(*m, *rsrc(kBrcmId), noFn)),
            std::vector<std::string>{"No interface specified."});
  EXPECT_TRUE(tree.calls().empty());
}

// The coroutine methods of LnxPcieOsActions, driven to completion by runCo, give the same results
// as the direct calls for a RoCE post and an upload.
TEST_F(LnxActions, ThroughTheSeam) {
  LnxPcieOsActions a;
  auto f = std::make_shared<JsonPcieFunc>(roceFunc("ens2f1", 1, false));
  EXPECT_FALSE(test::runCo(a.setFuncInfo(*m, rsrc(kBrcmId), f)));
  auto g = std::make_shared<JsonPcieFunc>(flashFunc("ens2f1", JsonPcieAdapType::cna4, "pkg"));
  auto r = test::runCo(a.flashUpdate(*m, rsrc(kBrcmId), g, "IMG"));
  EXPECT_EQ(messages(r),
            std::vector<std::string>{"A reboot is required for the update to take effect."});
}

// ---- firmware update
// --------------------------------------------------------------------------------

TEST_F(LnxActions, BroadcomUpdateUsesAPrivateTemporaryFile) {
  // The length 19 is passed so the bytes after the embedded NUL are kept. The tool's copy must
  // match all of them.
  const std::string image("\x01\x02 firmware \0 bytes", 19);
  auto r =
      lnxFlashUpdate(*m, *rsrc(kBrcmId), flashFunc("ens2f1", JsonPcieAdapType::cna4, "pkg"), image);
  ASSERT_TRUE(r);
  EXPECT_EQ(messages(r),
            std::vector<std::string>{"A reboot is required for the update to take effect."});
  // The reboot notice is reported at info severity, so a successful update carries it without
  // being an error.
  EXPECT_EQ((*r->status)[0]->severity, JsonStsSev::info);
  ASSERT_EQ(tree.calls().size(), 1u);
  const std::string call = tree.calls()[0];
  // The image lands in tmpDir under a tarvik_flash_ name whose extension is the posted format,
  // here pkg.
  const std::string prefix =
      "bnxtnvm -dev=ens2f1 install " + (tree.dir / "tmp").string() + "/tarvik_flash_";
  // rfind with position 0 finds only a match at the start, so this is a starts-with check.
  EXPECT_EQ(call.rfind(prefix, 0), 0u) << call;
  EXPECT_NE(call.find(".pkg -force --yes"), std::string::npos) << call;
  std::ifstream seen(tree.dir / "seen-image", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(seen)), {}), image);
  std::ifstream mode(tree.dir / "seen-mode");
  std::string modeText;
  mode >> modeText;
  // The tool saw the file with mode 600, readable and writable only by its owner, while it ran.
  EXPECT_EQ(modeText, "600");
  // The temporary file is gone once the update returns.
  EXPECT_EQ(tmpFiles(), 0u);
}

TEST_F(LnxActions, UpdateToolErrors) {
  // Exit code 3 is written once and applies to both the bnxtnvm and the flint run below.
  toolExits(3);
  auto b =
      lnxFlashUpdate(*m, *rsrc(kBrcmId), flashFunc("ens2f1", JsonPcieAdapType::cna4, "pkg"), "IMG");
  EXPECT_EQ(messages(b), (std::vector<std::string>{
                             "Update tool returned error code 3.",
                             "Did you select the correct firmware file for your adapter?"}));
  auto mf = flashFunc("ens1f0", JsonPcieAdapType::cna3, "bin");
  // The Mellanox update needs the device name from the post, and it must equal the scanned bus.
  mf.mfrDeviceId = kMlxBus;
  auto x = lnxFlashUpdate(*m, *rsrc(kMlxId), mf, "IMG");
  // The Mellanox path adds the pending-reboot hint to the two messages the Broadcom path gives for
  // the same exit code.
  EXPECT_EQ(messages(x), (std::vector<std::string>{
                             "Update tool returned error code 3.",
                             "Did you select the correct firmware file for your adapter?",
                             "Updates can fail if a reboot from a previous update is pending."}));
  // Both failed updates still removed their temporary files.
  EXPECT_EQ(tmpFiles(), 0u);
  ASSERT_EQ(tree.calls().size(), 2u);
  // flint receives the device, --yes and the image path, then the burn command after the .bin file
  // name.
  EXPECT_EQ(tree.calls()[1].rfind("flint -d 0000:3b:00.0 --yes --image ", 0), 0u);
  EXPECT_NE(tree.calls()[1].find(".bin burn"), std::string::npos);
}

TEST_F(LnxActions, MellanoxDeviceMustBeTheScannedOne) {
  // No name, another bus, the scanned bus with extra text, and option-like text are all refused
  // alike.
  for (std::optional<std::string> dev :
       {std::optional<std::string>(), std::optional<std::string>("0000:3c:00.0"),
        std::optional<std::string>("0000:3b:00.0;id"), std::optional<std::string>("-x")}) {
    auto f = flashFunc("ens1f0", JsonPcieAdapType::cna3, "bin");
    f.mfrDeviceId = dev;
    EXPECT_EQ(messages(lnxFlashUpdate(*m, *rsrc(kMlxId), f, "IMG")),
              std::vector<std::string>{"No device name specified."})
        << dev.value_or("(none)");
  }
  EXPECT_TRUE(tree.calls().empty());
  EXPECT_EQ(tmpFiles(), 0u);
}

TEST_F(LnxActions, UnknownInterfaceWritesNothing) {
  // ens4 exists but is not the interface of kBrcmId. The other names match no scanned interface.
  for (const std::string& name :
       std::vector<std::string>{"ens4", "eth0;id", "-x", "../x", "%00", std::string(4096, 'a')}) {
    EXPECT_EQ(messages(lnxFlashUpdate(*m, *rsrc(kBrcmId),
                                      flashFunc(name, JsonPcieAdapType::cna4, "pkg"), "IMG")),
              std::vector<std::string>{"No interface specified."})
        << name.substr(0, 20);
  }
  auto noName = flashFunc("ens2f1", JsonPcieAdapType::cna4, "pkg");
  noName.interfaceName.reset();
  EXPECT_EQ(messages(lnxFlashUpdate(*m, *rsrc(kBrcmId), noName, "IMG")),
            std::vector<std::string>{"No interface specified."});
  EXPECT_TRUE(tree.calls().empty());
  EXPECT_EQ(tmpFiles(), 0u);
}

// pkg and bin2 pass through as given. An absent or empty format, path text and spaces all fall
// back to fls.
TEST_F(LnxActions, FileExtension) {
  EXPECT_EQ(lnxFlashFileExt("pkg"), "pkg");
  EXPECT_EQ(lnxFlashFileExt("bin2"), "bin2");
  EXPECT_EQ(lnxFlashFileExt(std::nullopt), "fls");
  EXPECT_EQ(lnxFlashFileExt(""), "fls");
  EXPECT_EQ(lnxFlashFileExt("../../etc/x"), "fls");
  EXPECT_EQ(lnxFlashFileExt("p k g"), "fls");
  // The fallback also reaches the tool: format ../x produces a .fls file name.
  lnxFlashUpdate(*m, *rsrc(kBrcmId), flashFunc("ens2f1", JsonPcieAdapType::cna4, "../x"), "IMG");
  ASSERT_EQ(tree.calls().size(), 1u);
  EXPECT_NE(tree.calls()[0].find(".fls -force --yes"), std::string::npos) << tree.calls()[0];
}

TEST_F(LnxActions, UnwritableTemporaryDirectory) {
  HostEnv env = hostEnv();
  // The directory does not exist, so saving the image fails before any tool would run.
  env.tmpDir = (tree.dir / "missing").string();
  setHostEnv(env);
  EXPECT_EQ(messages(lnxFlashUpdate(*m, *rsrc(kBrcmId),
                                    flashFunc("ens2f1", JsonPcieAdapType::cna4, "pkg"), "IMG")),
            std::vector<std::string>{"Failed to save firmware file for update."});
  EXPECT_TRUE(tree.calls().empty());
}

// For adapter type cna1 no tool runs and no file is written, yet the reboot notice is still
// returned.
TEST_F(LnxActions, OtherAdapterTypeRunsNoTool) {
  auto r =
      lnxFlashUpdate(*m, *rsrc(kBrcmId), flashFunc("ens2f1", JsonPcieAdapType::cna1, "x"), "IMG");
  EXPECT_EQ(messages(r),
            std::vector<std::string>{"A reboot is required for the update to take effect."});
  EXPECT_TRUE(tree.calls().empty());
  EXPECT_EQ(tmpFiles(), 0u);
}

}  // namespace
}  // namespace orv
