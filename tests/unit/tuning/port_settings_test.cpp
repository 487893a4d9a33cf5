// Port settings on Linux against fixture host trees and fake tools: what runs, what is written,
// and that refused input runs nothing and changes no file.
#include <gtest/gtest.h>

#include "config/db_file.h"
#include "pcie/pcie_port_settings.h"
#include "unit/tuning/tune_env.h"

namespace orv {
namespace {

using tunetest::readFile;
using tunetest::TuneEnv;
using tunetest::writeFile;
namespace fs = std::filesystem;

// Builds the port resource from a full URL through the root, system and PCIe levels, with the port
// number as the last path segment; the refusal table passes "x" here to get "Port x is
// unsupported."
std::shared_ptr<RestRsrcPcie> portRsrc(const std::string& port = "0") {
  return RestRsrcPcie::fromParent(RestRsrcSystem::fromParent(
      RestRsrcRoot::fromParent("/api/v1/Systems/srv7/PcieFunctions/0123/Ports/" + port)));
}

// A changed parameter: store localHw carries the new value.
Json param(const std::string& type, const std::string& key, const std::string& name, Json value,
           std::optional<std::string> storeKey = std::nullopt) {
  // CurrVal is null and the single store has no SavedVal, so each parameter built here counts as a
  // change. NothingChangedNothingRun instead gives SavedVal equal to NewVal and expects nothing to
  // happen.
  Json p = {{"ParamType", type},
            {"Key", key},
            {"FriendlyName", name},
            {"KeyType", 0},
            {"ValType", 4},
            {"CurrVal", nullptr},
            {"Stores", Json::array({Json{{"Id", 2}, {"NewVal", value}}})}};
  // StoreKey is set only when given. The mtu helper leaves it out, and the ethtool helpers pass
  // the ethtool word that the fake tool log later shows, such as gro or hfunc. Refused cases put
  // "gro; x" or "-s" here.
  if (storeKey) p["StoreKey"] = *storeKey;
  return p;
}
// The StoreKey "gro" is the feature word that shows up as "ethtool [-K] [eth0] [gro] [off]" in the
// tool log.
Json gro(Json v) {
  return param("ethtool", "interface-gro", "GRO", std::move(v), "gro");
}
// The MTU value must be a whole JSON number in range: the refusal table rejects "9000", 9000.5,
// 10, 70000 and -1500, while 9000 and 1500 pass.
Json mtu(Json v) {
  return param("netmanager", "interface-mtu", "MTU", std::move(v));
}

// Passing std::nullopt for ifName leaves InterfaceName out of the JSON entirely, which is
// different from the empty-string case. A parse failure is reported with the JSON dump, but the
// null pointer is still returned, and post dereferences it.
std::shared_ptr<JsonPciePort> port(Json params, std::optional<std::string> ifName = "eth0",
                                   const std::string& protocol = "net") {
  Json j = {{"Url", "x"}, {"Id", "0"}, {"Protocol", protocol}, {"Parameters", std::move(params)}};
  if (ifName) j["InterfaceName"] = *ifName;
  auto p = JsonPciePort::tryFromJson(j);
  EXPECT_TRUE(p) << j.dump();
  return p;
}

// Returns the first status message, or "" when the answer is null or has no status. So the
// ASSERT_EQ(..., "") checks pass both for an empty status and for the null answer an unchanged
// request gives.
std::string message(const JsonDataPtr& r) {
  if (!r || !r->status || r->status->empty()) return "";
  return r->status->front()->message;
}

// Each Harness owns a fresh fixture host tree and tool log. Repeated posts share state only
// through the files and the log, because post builds a new PciePortSettings for each call.
struct Harness {
  explicit Harness(const std::string& host = "rhel") : env(host) {}
  // The discovery manager is passed as nullptr. The shim hook below ignores that pointer, so no
  // PCIe discovery is needed.
  JsonDataPtr post(const std::shared_ptr<JsonPciePort>& p, const std::string& portId = "0") {
    PciePortSettings s(nullptr, env.os, hooks);
    return s.setPciePortInfo(*portRsrc(portId), *p);
  }
  TuneEnv env;
  std::vector<std::string> irqCalls;
  // With this default on the RHEL-like host, an MTU change restarts the interface through ifdown
  // and ifup. The Ubuntu loop in the MTU test shows that no restart happens for std::nullopt,
  // {true, true} or {false, false}.
  std::optional<PortShimState> shim = PortShimState{false, true};
  // Return value of the IRQ hook. Setting it to false makes the aRFS change fail before any
  // ethtool command runs.
  bool irqOk = true;
  // The first hook logs "<ifc> on" or "<ifc> off" and answers irqOk. The second hook always
  // answers the current shim, whatever its arguments are.
  PortSettingsHooks hooks{[this](const std::string& ifc, bool on) {
                            irqCalls.push_back(ifc + (on ? " on" : " off"));
                            return irqOk;
                          },
                          [this](PcieDiscMgr*, const RestRsrcPcie&) { return shim; }};
};

// ---- refused input: the Part's answer, nothing run, no file touched ----

struct BadCase {
  // Label streamed into each failed expectation, so the failing table row can be identified.
  const char* what;
  Json params;
  std::optional<std::string> ifName;
  // Becomes the last URL segment through portRsrc, and must be decimal to be accepted.
  std::string portId;
  // Compared with the first status message only.
  std::string expected;
};

// Each case gets its own Harness. The test checks four things: the message, an empty tool log,
// unchanged files under both the host root and the settings folder, and no IRQ hook call.
TEST(PortSettingsRefused, NothingRunNoFileTouched) {
  // The last case puts a valid GRO before a malformed MTU and still expects no ethtool call, so
  // every parameter is checked before any of them is applied. "eth9" is refused because the copied
  // fixture host has no such interface.
  const std::vector<BadCase> cases = {
      {"port number not decimal", Json::array({gro(false)}), "eth0", "x", "Port x is unsupported."},
      {"no interface name", Json::array({gro(false)}), std::nullopt, "0",
       "No interface specified."},
      {"path in the name", Json::array({mtu(9000)}), "../eth0", "0", "No interface specified."},
      {"slash", Json::array({mtu(9000)}), "eth0/..", "0", "No interface specified."},
      {"option as name", Json::array({gro(false)}), "-K", "0", "No interface specified."},
      {"dot", Json::array({gro(false)}), ".", "0", "No interface specified."},
      {"dot dot", Json::array({gro(false)}), "..", "0", "No interface specified."},
      {"blank", Json::array({gro(false)}), "eth 0", "0", "No interface specified."},
      {"line feed", Json::array({gro(false)}), "eth0\n", "0", "No interface specified."},
      {"empty", Json::array({gro(false)}), "", "0", "No interface specified."},
      {"not an interface of this host", Json::array({gro(false)}), "eth9", "0",
       "No interface specified."},
      {"MTU as text", Json::array({mtu("9000")}), "eth0", "0", "MTU value in wrong format."},
      {"MTU fraction", Json::array({mtu(9000.5)}), "eth0", "0", "MTU value in wrong format."},
      {"MTU too small", Json::array({mtu(10)}), "eth0", "0", "MTU value in wrong format."},
      {"MTU too large", Json::array({mtu(70000)}), "eth0", "0", "MTU value in wrong format."},
      {"MTU negative", Json::array({mtu(-1500)}), "eth0", "0", "MTU value in wrong format."},
      {"GRO as text", Json::array({gro("off")}), "eth0", "0", "GRO value in wrong format."},
      {"RSS function unknown",
       Json::array(
           {param("ethtool", "interface-rss-function", "RSS Hash Function", "crc32", "hfunc")}),
       "eth0", "0", "RSS Hash Function value in wrong format."},
      {"RSS function option",
       Json::array(
           {param("ethtool", "interface-rss-function", "RSS Hash Function", "-s", "hfunc")}),
       "eth0", "0", "RSS Hash Function value in wrong format."},
      {"setting word from the request",
       Json::array({param("ethtool", "interface-gro", "GRO", false, "gro; x")}), "eth0", "0",
       "Saving GRO is not implemented."},
      {"another ethtool option",
       Json::array({param("ethtool", "interface-gro", "GRO", false, "-s")}), "eth0", "0",
       "Saving GRO is not implemented."},
      {"unknown ethtool key",
       Json::array({param("ethtool", "interface-rx-ring", "RX Ring", 4096, "rx")}), "eth0", "0",
       "Saving RX Ring is not implemented."},
      {"unknown netmanager key", Json::array({param("netmanager", "interface-ipv6", "IPv6", true)}),
       "eth0", "0", "Saving IPv6 is not implemented."},
      {"other type", Json::array({param("sysctl", "net.core.rmem", "Receive buffer", 1)}), "eth0",
       "0", "Saving Receive buffer (JsonParamType.sysctl) is not implemented."},
      {"a good one before a bad one", Json::array({gro(false), mtu("9000")}), "eth0", "0",
       "MTU value in wrong format."},
  };
  for (const auto& c : cases) {
    Harness h;
    // The snapshot includes the settings folder under "etc:"-prefixed keys, so a stray config.json
    // or ethtool.json would also make the test fail.
    const auto before = h.env.files();
    auto r = h.post(port(c.params, c.ifName), c.portId);
    EXPECT_EQ(message(r), c.expected) << c.what;
    EXPECT_EQ(h.env.calls(), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(h.env.files(), before) << c.what;
    EXPECT_TRUE(h.irqCalls.empty()) << c.what;
  }
}

// Here SavedVal and NewVal are both false. The expected answer is a null pointer, not an empty
// status, and no tool runs.
TEST(PortSettings, NothingChangedNothingRun) {
  Harness h;
  const auto before = h.env.files();
  Json unchanged = {
      {"ParamType", "ethtool"},
      {"Key", "interface-gro"},
      {"StoreKey", "gro"},
      {"FriendlyName", "GRO"},
      {"KeyType", 0},
      {"ValType", 3},
      {"CurrVal", true},
      {"Stores", Json::array({Json{{"Id", 2}, {"SavedVal", false}, {"NewVal", false}}})}};
  EXPECT_EQ(h.post(port(Json::array({unchanged}))), nullptr);
  EXPECT_TRUE(h.env.calls().empty());
  EXPECT_EQ(h.env.files(), before);
}

// ---- ethtool settings ----

TEST(PortSettings, GroOffThenOnAcrossEveryStore) {
  // On the RHEL-like host one GRO change reaches four places: ethtool.json, ETHTOOL_OPTS in the
  // ifcfg file, EthtoolCommands in config.json, and the dispatcher script 21-ethtool-eth0.
  Harness h("rhel");
  ASSERT_EQ(message(h.post(port(Json::array({gro(false)})))), "");
  EXPECT_EQ(h.env.calls(), (std::vector<std::string>{"ethtool [-K] [eth0] [gro] [off]"}));
  EXPECT_EQ(readFile(h.env.etc / "ethtool.json"),
            "{\n  \"eth0\": [\n    \"-K eth0 gro off\"\n  ]\n}");
  // The existing comment, blank line and MTU line are kept in their order, and ETHTOOL_OPTS is
  // appended after the last line.
  EXPECT_EQ(readFile(h.env.root / "etc/sysconfig/network-scripts/ifcfg-eth0"),
            "# Kept by the "
            "distribution\nDEVICE=eth0\nBOOTPROTO=none\n\nMTU=1500\nNAME=eth0\nTYPE=ethernet\n"
            "ONBOOT=yes\nETHTOOL_OPTS=\"-K eth0 gro off\"\n");
  EXPECT_EQ(readFile(h.env.etc / "config.json"),
            "{\n  \"EthtoolCommands\": [\n    \"-K eth0 gro off\"\n  ]\n}");
  EXPECT_EQ(readFile(h.env.root / "etc/NetworkManager/dispatcher.d/21-ethtool-eth0"),
            "#!/bin/bash\nif [ \"$1\" = \"eth0\" ] && [ \"$2\" = \"up\" ]; then\n    ethtool -K "
            "eth0 gro off\nfi\n");

  // Removing the log lets the second post's calls be checked on their own. The files written by
  // the first post stay in place.
  h.env.clearCalls();
  ASSERT_EQ(message(h.post(port(Json::array({gro(true)})))), "");
  // Turning GRO back on also runs rx-checksumming on. ethtool.json then holds only that command:
  // the gro entry is dropped, not replaced by "gro on".
  EXPECT_EQ(h.env.calls(),
            (std::vector<std::string>{"ethtool [-K] [eth0] [gro] [on]",
                                      "ethtool [-K] [eth0] [rx-checksumming] [on]"}));
  EXPECT_EQ(readFile(h.env.etc / "ethtool.json"),
            "{\n  \"eth0\": [\n    \"-K eth0 rx-checksumming on\"\n  ]\n}");
  // The unrelated dispatcher script in the same folder must come through byte for byte.
  EXPECT_EQ(readFile(h.env.root / "etc/NetworkManager/dispatcher.d/10-other"),
            "#!/bin/sh\n# someone else's dispatcher script\n");
}

// The Ubuntu-like host has no ifcfg file, so no etc/sysconfig folder is created. The SUSE host
// gets its ifcfg under network/ and no dispatcher script, because its tree has no NetworkManager
// folder.
TEST(PortSettings, UbuntuHasNoInterfaceFileSuseGetsStartmode) {
  {
    Harness h("ubuntu");
    ASSERT_EQ(message(h.post(port(Json::array({gro(false)})))), "");
    EXPECT_FALSE(fs::exists(h.env.root / "etc/sysconfig"));
    EXPECT_TRUE(fs::exists(h.env.root / "etc/NetworkManager/dispatcher.d/21-ethtool-eth0"));
  }
  {
    Harness h("suse");
    ASSERT_EQ(message(h.post(port(Json::array({gro(false)})))), "");
    EXPECT_EQ(readFile(h.env.root / "etc/sysconfig/network/ifcfg-eth0"),
              "BOOTPROTO='static'\nSTARTMODE=auto\nNAME=eth0\nTYPE=ethernet\nETHTOOL_OPTS=\"-K "
              "eth0 gro off\"\n");
    EXPECT_FALSE(fs::exists(h.env.root / "etc/NetworkManager"))
        << "no dispatcher folder, no script";
  }
}

// Calls follow parameter order. Flow control off becomes autoneg on, then -A rx off and tx off.
// The RSS function is set with -X, and aRFS turns ntuple on after a single IRQ hook call "eth0
// on".
TEST(PortSettings, FlowControlRssAndArfsByDistribution) {
  Harness h("rhel");
  Json fc = param("ethtool", "interface-flow-control", "Flow Control", false, "flow-control");
  Json rss = param("ethtool", "interface-rss-function", "RSS Hash Function", "xor", "hfunc");
  Json arfs = param("ethtool", "interface-arfs", "aRFS", true, "ntuple");
  ASSERT_EQ(message(h.post(port(Json::array({fc, rss, arfs})))), "");
  EXPECT_EQ(h.irqCalls, std::vector<std::string>{"eth0 on"});
  EXPECT_EQ(h.env.calls(),
            (std::vector<std::string>{
                "ethtool [-s] [eth0] [autoneg] [on]", "ethtool [-A] [eth0] [rx] [off]",
                "ethtool [-A] [eth0] [tx] [off]", "ethtool [-X] [eth0] [hfunc] [xor]",
                "ethtool [-K] [eth0] [ntuple] [on]"}));

  // On the Ubuntu-like host, ntuple on still runs, but ethtool.json keeps eth0 with an empty
  // command list.
  Harness u("ubuntu");
  ASSERT_EQ(message(u.post(port(Json::array({arfs})))), "");
  EXPECT_EQ(u.env.calls(), (std::vector<std::string>{"ethtool [-K] [eth0] [ntuple] [on]"}));
  EXPECT_EQ(readFile(u.env.etc / "ethtool.json"), "{\n  \"eth0\": []\n}")
      << "Ubuntu's default is on";

  // The IRQ hook answers false, so the post is refused with "Failed to set aRFS." and the fake
  // tool is never started.
  Harness f("rhel");
  f.irqOk = false;
  EXPECT_EQ(message(f.post(port(Json::array({arfs})))), "Failed to set aRFS.");
  EXPECT_TRUE(f.env.calls().empty()) << "the ethtool command is neither run nor kept";
}

// The fake ethtool is given a nonzero exit code through FAKE_RC_ETHTOOL for this scope. The
// expected failure message and the unchanged tree show that ethtool runs before any file is
// written.
TEST(PortSettings, FailingEthtoolStopsBeforeAnyFileIsWritten) {
  Harness h("rhel");
  tunetest::EnvVar rc("FAKE_RC_ETHTOOL", "1");
  const auto before = h.env.files();
  EXPECT_EQ(message(h.post(port(Json::array({gro(false)})))),
            "Failed to execute \"ethtool -K eth0 gro off\".");
  EXPECT_EQ(h.env.files(), before);
}

// ---- MTU ----

TEST(PortSettings, MtuEverywhereAndRestartOnlyWhenNotManaged) {
  // The ifcfg MTU line is replaced in place (1500 becomes 9000) and no ETHTOOL_OPTS line is added.
  // The dispatcher script for MTU is 22-ifconfig-eth0, and ethtool.json is not created.
  Harness h("rhel");
  ASSERT_EQ(message(h.post(port(Json::array({mtu(9000)})))), "");
  EXPECT_EQ(h.env.calls(), (std::vector<std::string>{"ip [link] [set] [dev] [eth0] [mtu] [9000]",
                                                     "ifdown [eth0]", "ifup [eth0]"}));
  EXPECT_EQ(readFile(h.env.root / "etc/sysconfig/network-scripts/ifcfg-eth0"),
            "# Kept by the "
            "distribution\nDEVICE=eth0\nBOOTPROTO=none\n\nMTU=9000\nNAME=eth0\nTYPE="
            "ethernet\nONBOOT=yes\n");
  EXPECT_EQ(readFile(h.env.root / "etc/NetworkManager/dispatcher.d/22-ifconfig-eth0"),
            "#!/bin/bash\nif [ \"$1\" = \"eth0\" ] && [ \"$2\" = \"up\" ]; then\n    ifconfig $1 "
            "mtu 9000\nfi\n");
  EXPECT_FALSE(fs::exists(h.env.etc / "ethtool.json")) << "no ethtool parameter, no ethtool file";

  // None of these three shim states on the Ubuntu-like host leads to ifdown or ifup; only the ip
  // call is made.
  for (auto shim :
       {std::optional<PortShimState>{}, std::optional<PortShimState>{PortShimState{true, true}},
        std::optional<PortShimState>{PortShimState{false, false}}}) {
    Harness n("ubuntu");
    n.shim = shim;
    ASSERT_EQ(message(n.post(port(Json::array({mtu(1500)})))), "");
    EXPECT_EQ(n.env.calls(), std::vector<std::string>{"ip [link] [set] [dev] [eth0] [mtu] [1500]"});
  }
}

// Each block uses a new Harness and a scoped exit code, so a fake failure never leaks into the
// next block.
TEST(PortSettings, MtuFailures) {
  {
    Harness h("rhel");
    tunetest::EnvVar rc("FAKE_RC_IP", "2");
    EXPECT_EQ(message(h.post(port(Json::array({mtu(9000)})))), "Failed to set active MTU.");
  }
  {
    Harness h("rhel");
    tunetest::EnvVar rc("FAKE_RC_IFUP", "1");
    EXPECT_EQ(message(h.post(port(Json::array({mtu(9000)})))),
              "Failed to restart interface for activating MTU.");
  }
  {
    // A folder where the interface's file belongs cannot be opened however often it is tried:
    // the attempts follow each other quickly here.
    DbFile::setRetryPause(std::chrono::milliseconds(2));
    // Puts back DbFile's default retry pause when the block ends, so later tests wait as usual.
    struct Restore {
      ~Restore() { DbFile::setRetryPause(std::chrono::milliseconds(DbFile::kPauseMs)); }
    } restore;
    Harness h("rhel");
    fs::remove(h.env.root / "etc/sysconfig/network-scripts/ifcfg-eth0");
    // A folder now stands where the ifcfg file was, so writing it fails. The empty tool log shows
    // that for MTU the file is written before ip runs, unlike ethtool, where the command comes
    // first.
    fs::create_directories(h.env.root / "etc/sysconfig/network-scripts/ifcfg-eth0");
    EXPECT_EQ(message(h.post(port(Json::array({mtu(9000)})))), "Failed to set MTU for networkd.");
    EXPECT_TRUE(h.env.calls().empty());
  }
}

// Both posts share one Harness and one snapshot. For protocol "fc", GRO succeeds but changes
// nothing, while MTU is refused as having no interface.
TEST(PortSettings, OtherProtocolHasNoInterface) {
  Harness h("rhel");
  const auto before = h.env.files();
  EXPECT_EQ(message(h.post(port(Json::array({gro(false)}), "eth0", "fc"))), "")
      << "no ethtool file: no effect";
  EXPECT_EQ(message(h.post(port(Json::array({mtu(9000)}), "eth0", "fc"))),
            "No interface specified.");
  EXPECT_TRUE(h.env.calls().empty());
  EXPECT_EQ(h.env.files(), before);
}

}  // namespace
}  // namespace orv
