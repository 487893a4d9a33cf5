// The vendor-tool readers against tables of tool output (normal, empty, failing, truncated, odd
// spacing), and the Broadcom runner against a fake bnxtnvm in the tools folder.
#include "pcie/vendor_tools.h"

#include <gtest/gtest.h>

#include <string_view>

#include "host/paths.h"
#include "records/netstat_records.h"
#include "support/host_tree.h"

namespace orv {
namespace {

// ---- Mellanox serial number
// ----------------------------------------------------------------------

struct TextCase {
  // The case name becomes the suffix of the test name.
  const char* name;
  std::string output;
  // nullopt means no serial number should be found.
  std::optional<std::string> want;
};

class MlxSerial : public testing::TestWithParam<TextCase> {};

// Only the first line counts whose keyword is SN and whose description reads "Serial Number" with
// single spaces, followed by one word. That is why SECOND is ignored, and why a three-space
// description or a two-word value gives nothing. Tabs, trailing spaces and a CR are tolerated.
TEST_P(MlxSerial, FirstMatchingLine) {
  EXPECT_EQ(mlxGetSerialNum(GetParam().output), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MlxSerial,
    testing::Values(TextCase{"normal",
                             "  VPD-KEYWORD    DESCRIPTION             VALUE\n"
                             "  -----------    -----------             -----\n"
                             "Read Only Section:\n"
                             "  PN             Part Number             MCX512A-ACAT\n"
                             "  SN             Serial Number           MT2012X12345\n"
                             "  SN             Serial Number           SECOND\n",
                             "MT2012X12345"},
                    TextCase{"empty", "", std::nullopt},
                    TextCase{"truncated", "  SN             Serial Number", std::nullopt},
                    TextCase{"oddSpacing", "SN\tSerial Number \t ABC-1   \r\n", "ABC-1"},
                    TextCase{"spacedDescription", "SN Serial   Number ABC-1", std::nullopt},
                    TextCase{"twoWordsInValue", "SN Serial Number A B", std::nullopt},
                    TextCase{"otherKeyword", "PN Part Number X1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- temperatures
// ---------------------------------------------------------------------------------

struct TempCase {
  const char* name;
  std::string output;
  std::optional<int64_t> temp;
  std::string state;
};

class MlxTemp : public testing::TestWithParam<TempCase> {};

// The output must be a single integer, with only surrounding whitespace allowed; "45 C" and error
// text give no list at all. The one sensor has fixed thresholds 0 and 95. The bounds are
// inclusive: 95 is Normal, while 96 and -1 are "Out of Range".
TEST_P(MlxTemp, OneSensorOrNone) {
  const auto& c = GetParam();
  auto list = mlxGetTempSensor(c.output);
  if (!c.temp) {
    EXPECT_FALSE(list.has_value());
    return;
  }
  ASSERT_TRUE(list && list->size() == 1);
  const auto& s = *list->front();
  EXPECT_EQ(s.temperature, c.temp);
  EXPECT_EQ(s.tempState, c.state);
  EXPECT_EQ(s.description, "Controller Temperature");
  EXPECT_EQ(s.tempThreshLower, 0);
  EXPECT_EQ(s.tempThreshUpper, 95);
}

INSTANTIATE_TEST_SUITE_P(Table, MlxTemp,
                         testing::Values(TempCase{"normal", "45\n", 45, "Normal"},
                                         TempCase{"upperEdge", "95", 95, "Normal"},
                                         TempCase{"overUpper", "96", 96, "Out of Range"},
                                         TempCase{"negative", "-1", -1, "Out of Range"},
                                         TempCase{"oddSpacing", "  \t 60 \n\n", 60, "Normal"},
                                         TempCase{"text", "-E- Failed to open device", std::nullopt,
                                                  ""},
                                         TempCase{"withUnit", "45 C", std::nullopt, ""},
                                         TempCase{"empty", "", std::nullopt, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes the first word after "Device Temperature:". Here 97 lies above 95 and is out of range. The
// same record g is reused for every bad input, so each one must leave tempSensors unset.
TEST(BrcmTemperature, FirstWordOfDeviceTemperature) {
  JsonPcieFunc f;
  brcmApplyTemperature(f, "Device Temperature: 97 C\n");
  ASSERT_TRUE(f.tempSensors && f.tempSensors->size() == 1);
  EXPECT_EQ(f.tempSensors->front()->temperature, 97);
  EXPECT_EQ(f.tempSensors->front()->tempState, "Out of Range");
  JsonPcieFunc g;
  for (const char* out : {"", "Device Temperature:", "Device Temperature: hot", "Temp: 40"}) {
    brcmApplyTemperature(g, out);
    EXPECT_FALSE(g.tempSensors.has_value()) << out;
  }
}

// Each line is split at the colon, and key and value are trimmed. An empty value, as for the
// serial number, leaves its field unset, and lines without a colon are skipped. "Package version
// on NVM" feeds flashVersion.
TEST(BrcmDeviceInfo, KeysPresentOnly) {
  JsonPcieFunc f;
  brcmApplyDeviceInfo(f,
                      "Firmware version   : 224.0.110.0\n"
                      "Package version on NVM :   224.1.102.0  \n"
                      "Device Serial Number: \n"
                      "garbage line without colon\n");
  EXPECT_EQ(f.fwVersion, "224.0.110.0");
  EXPECT_EQ(f.flashVersion, "224.1.102.0");
  EXPECT_FALSE(f.serialNumber.has_value());
  JsonPcieFunc g;
  brcmApplyDeviceInfo(g, "");
  // Empty output must leave all three fields unset.
  EXPECT_FALSE(g.fwVersion || g.flashVersion || g.serialNumber);
}

// ---- bnxtnvm options
// -------------------------------------------------------------------------------

struct BoolCase {
  const char* name;
  std::string output;
  std::optional<bool> want;
};

class BnxtnvmBool : public testing::TestWithParam<BoolCase> {};

// Only the option whose name is asked for is read, and only Enabled or Disabled give a value.
// Spaces around '=' are tolerated. Any other option, value or shape gives nullopt.
TEST_P(BnxtnvmBool, NamedOptionOnly) {
  EXPECT_EQ(bnxtnvmParseBool(GetParam().output, "support_rdma"), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BnxtnvmBool,
    testing::Values(BoolCase{"enabled", "support_rdma=Enabled", true},
                    BoolCase{"disabled", "support_rdma=Disabled\n", false},
                    BoolCase{"oddSpacing", "  support_rdma  =  Enabled  ", true},
                    BoolCase{"otherOption", "pcie_relaxed_ordering=Enabled", std::nullopt},
                    BoolCase{"otherValue", "support_rdma=Unknown", std::nullopt},
                    BoolCase{"noEquals", "support_rdma Enabled", std::nullopt},
                    BoolCase{"truncated", "support_rdma=", std::nullopt},
                    BoolCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The last argument has different meanings. For get, true appends ":index". For set, the index is
// always present, and the flag is written after '#' as 0 or 1. So ("support_rdma", 2, false) gives
// "setoption=support_rdma:2#0".
TEST(BnxtnvmCommands, OptionCommandTexts) {
  EXPECT_EQ(bnxtnvmGetOptionCmd("support_rdma", 1, true), "getoption=support_rdma:1");
  EXPECT_EQ(bnxtnvmGetOptionCmd("support_rdma", 1, false), "getoption=support_rdma");
  EXPECT_EQ(bnxtnvmSetOptionCmd("support_rdma", 2, false), "setoption=support_rdma:2#0");
  EXPECT_EQ(bnxtnvmPerfProfileCmd(true), "setoption=performance_profile#1");
}

TEST(BnxtnvmGetBool, ThroughTheRunner) {
  std::vector<std::string> seen;
  // Records the first argument of each call, which is the command text built by bnxtnvmGetBool.
  BnxtnvmRun run = [&](const std::vector<std::string>& a) {
    seen.push_back(a.front());
    return BnxtnvmResult{0, "support_rdma=Enabled", ""};
  };
  EXPECT_EQ(bnxtnvmGetBool(run, 3, "support_rdma", true), true);
  EXPECT_EQ(seen, std::vector<std::string>{"getoption=support_rdma:3"});
  // Without an index, the result is nullopt.
  EXPECT_EQ(bnxtnvmGetBool(run, std::nullopt, "support_rdma", true), std::nullopt);
  BnxtnvmRun failing = [](const std::vector<std::string>&) {
    return BnxtnvmResult{2, "support_rdma=Enabled", ""};
  };
  // A nonzero exit code gives nullopt, even though the output would parse as Enabled. A null
  // runner gives nullopt too.
  EXPECT_EQ(bnxtnvmGetBool(failing, 0, "support_rdma", false), std::nullopt);
  EXPECT_EQ(bnxtnvmGetBool(nullptr, 0, "support_rdma", false), std::nullopt);
}

// ---- mlxlink
// ---------------------------------------------------------------------------------------

const char* kMlxlinkOk = R"js({
  "result": {"output": {
    "Operational Info": {"State": "Active", "Physical state": "LinkUp", "Speed": "25G",
                         "Width": "1x", "FEC": "Standard RS-FEC - RS(528,514)",
                         "Loopback Mode": "No Loopback", "Auto Negotiation": "ON"},
    "Supported Info": {"Enabled Link Speed": {"mask": "0x3007", "values": ["25G", "10G", "1G"]},
                       "Supported Cable Speed": {"mask": "0x3", "values": ["100G", "25G"]}},
    "Module Info": {"Cable Type": "Passive copper cable", "Vendor Name": "Mellanox",
                    "Rev": "A2", "Vendor Serial Number": "MT1234", "Vendor Part Number": "MCP2M00",
                    "Compliance": "25GBASE-CR CA-L", "Temperature [C]": "41 C",
                    "Voltage [mV]": "3280.5 mV"}}},
  "status": {"code": 0, "message": "Success"}})js";

// mlxGetConnInfo reads Module Info, Operational Info and Supported Info from the tool's JSON, and
// sets mgtStatus to Managed. The temperature "41 C" becomes 41. Speeds go through mlxSpeedText and
// keep their order. For example, "25G" becomes "25 Gb/s".
TEST(MlxLink, FillsTheConnector) {
  JsonPcieConn c;
  mlxGetConnInfo(c, kMlxlinkOk);
  EXPECT_EQ(c.mgtStatus, "Managed");
  EXPECT_EQ(c.type, "Passive copper cable");
  EXPECT_EQ(c.vendor, "Mellanox");
  EXPECT_EQ(c.revision, "A2");
  EXPECT_EQ(c.serialNumber, "MT1234");
  EXPECT_EQ(c.product, "MCP2M00");
  EXPECT_EQ(c.compliance, "25GBASE-CR CA-L");
  EXPECT_EQ(c.temperature, 41);
  ASSERT_TRUE(c.voltage.has_value());
  // The text "3280.5 mV" is stored as 32805.0, ten times the number shown.
  EXPECT_DOUBLE_EQ(*c.voltage, 32805.0);
  ASSERT_TRUE(c.mlxOpInfo);
  EXPECT_EQ(c.mlxOpInfo->state, "Active");
  EXPECT_EQ(c.cableSpeeds, (std::vector<std::string>{"100 Gb/s", "25 Gb/s"}));
  EXPECT_EQ(c.linkSpeeds, (std::vector<std::string>{"25 Gb/s", "10 Gb/s", "1 Gb/s"}));
}

struct LinkCase {
  const char* name;
  std::string output;
  std::optional<std::string> mgtStatus;
  bool vendorSet;
  bool linkSpeedsSet;
};

class MlxLinkBad : public testing::TestWithParam<LinkCase> {};

// Valid JSON whose status code is not 0, which has no status, or which has no Module Info, leaves
// the connector untouched, with mgtStatus unset. Unparseable, truncated or wrong-typed output sets
// mgtStatus to "N/A".
TEST_P(MlxLinkBad, UntouchedOrNotAvailable) {
  const auto& c = GetParam();
  JsonPcieConn conn;
  mlxGetConnInfo(conn, c.output);
  EXPECT_EQ(conn.mgtStatus, c.mgtStatus);
  EXPECT_EQ(conn.vendor.has_value(), c.vendorSet);
  EXPECT_EQ(conn.linkSpeeds.has_value(), c.linkSpeedsSet);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MlxLinkBad,
    testing::Values(
        LinkCase{
            "statusCode1",
            R"js({"result":{"output":{"Module Info":{"Vendor Name":"X"}}},"status":{"code":1}})js",
            std::nullopt, false, false},
        LinkCase{"noStatus", R"js({"result":{"output":{"Module Info":{"Vendor Name":"X"}}}})js",
                 std::nullopt, false, false},
        LinkCase{"noModuleInfo", R"js({"result":{"output":{}},"status":{"code":0}})js",
                 std::nullopt, false, false},
        LinkCase{"notJson", "-E- Failed to open device", "N/A", false, false},
        LinkCase{"empty", "", "N/A", false, false},
        LinkCase{"truncated", std::string(kMlxlinkOk).substr(0, 200), "N/A", false, false},
        LinkCase{
            "wrongType",
            R"js({"result":{"output":{"Module Info":{"Vendor Name":7}}},"status":{"code":0}})js",
            "N/A", false, false},
        LinkCase{"badVoltage",
                 R"js({"result":{"output":{"Module Info":{"Vendor Name":"V","Voltage [mV]":"n/a"},
                     "Supported Info":{"Enabled Link Speed":{"values":["25G"]}}}},"status":{"code":0}})js",
                 "N/A", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A trailing G becomes " Gb/s". Text without it is returned unchanged.
TEST(MlxLink, SpeedText) {
  EXPECT_EQ(mlxSpeedText("100G"), "100 Gb/s");
  EXPECT_EQ(mlxSpeedText("25G"), "25 Gb/s");
  EXPECT_EQ(mlxSpeedText("1.5"), "1.5");
}

// Accepts only the whole domain:bus:device.function form: four hex digits, then two, then two,
// then one or more function digits, with hex in either case. A missing part, a trailing character,
// a space, a different separator or a non-hex digit is rejected.
TEST(VendorPciAddr, Form) {
  for (const char* ok : {"0000:3b:00.0", "0000:AF:1f.7", "0001:00:00.10"})
    EXPECT_TRUE(vendorIsPciAddr(ok)) << ok;
  for (const char* bad : {"", "0000:3b:00", "000:3b:00.0", "0000:3b:00.", "0000:3b:00.0;id", "-x",
                          "../x", "0000:3b:00.0 ", "0000-3b:00.0", "0000:3g:00.0"})
    EXPECT_FALSE(vendorIsPciAddr(bad)) << bad;
}

// ---- Broadcom function record
// ------------------------------------------------------------------------

TEST(BrcmNicInfo, RoceParameterOnlyWithASavedValue) {
  // Answers device_info with a version and a serial, and any other command with a temperature
  // line.
  BnxtnvmRun run = [](const std::vector<std::string>& a) {
    if (a.front() == "device_info")
      return BnxtnvmResult{0, "Firmware version: 1.2\nDevice Serial Number: SN9", ""};
    return BnxtnvmResult{0, "Device Temperature: 50 C", ""};
  };
  JsonPcieFunc f;
  f.url = "/api/v1/Systems/h/PcieFunctions/aa";
  // With no saved value, no RoCE parameter is added. The function still gets flash management at
  // its own url plus /FlashManagement, with format pkg.
  brcmGetNicInfo(f, run, BrcmRoce{true, std::nullopt});
  EXPECT_EQ(f.serialNumber, "SN9");
  EXPECT_EQ(f.fwVersion, "1.2");
  ASSERT_TRUE(f.flashMgt);
  EXPECT_EQ(f.flashMgt->url, "/api/v1/Systems/h/PcieFunctions/aa/FlashManagement");
  EXPECT_EQ(f.flashMgt->format, "pkg");
  EXPECT_TRUE(!f.parameters || f.parameters->empty());  // a new function's list starts empty

  JsonPcieFunc g;
  g.url = f.url;
  // With a saved value only, exactly one RoCE parameter is added, and its current value falls back
  // to the saved false.
  brcmGetNicInfo(g, run, BrcmRoce{std::nullopt, false});
  ASSERT_TRUE(g.parameters && g.parameters->size() == 1);
  auto j = g.parameters->front()->toJson();
  EXPECT_EQ(j["Key"], "adapter-roce");
  EXPECT_EQ(j["StoreKey"], "support_rdma");
  EXPECT_EQ(j["FriendlyName"], "RoCE");
  EXPECT_EQ(j["ParamType"], "misc");
  EXPECT_EQ(j["CurrVal"], false);
  EXPECT_EQ(j["GuiHelp"],
            "RDMA over Converged Ethernet.  A reboot is required for this setting to take effect.");
  EXPECT_EQ(j["Stores"][0]["SavedVal"], false);

  JsonPcieFunc h;
  h.url = f.url;
  brcmGetNicInfo(h, run, BrcmRoce{true, false});
  EXPECT_EQ(h.parameters->front()->currVal, true);  // running value wins over the saved one
}

// ---- the Linux runner
// ------------------------------------------------------------------------------

class LnxBnxtnvm : public testing::Test {
 protected:
  // Points the executable folder at the tree's bin directory, so the runner looks for bnxtnvm
  // there. TearDown clears the override, so later tests do not inherit it.
  void SetUp() override { setExeDirOverride(tree.bin.string()); }
  void TearDown() override { setExeDirOverride(""); }
  test::HostTree tree{ORVANES_TEST_BIN_DIR};
};

TEST_F(LnxBnxtnvm, RunsTheToolsFolderCopyWithTheInterface) {
  // tree.answer scripts output for this exact argument list. The runner puts -dev=<interface>
  // before the command.
  tree.answer("bnxtnvm", {"-dev=ens1f0", "device_info"}, "Firmware version: 9\n");
  auto r = _lnxBrcmExecBnxtnvm("ens1f0", "device_info");
  EXPECT_EQ(r.exitCode, 0);
  // The trailing newline of the tool output has been removed.
  EXPECT_EQ(r.output, "Firmware version: 9");
  EXPECT_EQ(r.cmdText, "bnxtnvm -dev=ens1f0 device_info");
  // Extra arguments follow the command in the order given, and cmdText joins the whole call with
  // spaces.
  auto i = _lnxBrcmExecBnxtnvm("ens1f0", "install", {"/tmp/x.pkg", "-force", "--yes"});
  EXPECT_EQ(i.exitCode, 1);  // no answer scripted
  EXPECT_EQ(i.cmdText, "bnxtnvm -dev=ens1f0 install /tmp/x.pkg -force --yes");
  // tree.calls records both runs in order, including the one that had no scripted answer.
  EXPECT_EQ(tree.calls(),
            (std::vector<std::string>{"bnxtnvm -dev=ens1f0 device_info",
                                      "bnxtnvm -dev=ens1f0 install /tmp/x.pkg -force --yes"}));
}

// Nothing is scripted here, so bnxtnvm is absent from the folder. That gives -1 and empty output,
// unlike the exit code 1 of an unscripted call.
TEST_F(LnxBnxtnvm, MissingToolIsMinusOne) {
  auto r = _lnxBrcmExecBnxtnvm("ens1f0", "device_info");
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.output, "");
}

}  // namespace
}  // namespace orv
