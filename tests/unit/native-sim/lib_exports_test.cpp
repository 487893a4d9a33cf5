// libpelk.so loaded by path and called by value, as the service's bridge does.
#include <functional>
#include <set>
#include <thread>

#include "sim_test_util.h"

namespace {

using namespace simtest;


// Each test gets a fresh temporary folder and points the library at the small fixture inventory
// and at a state file inside that folder, so no state carries over between tests. Members are
// built in order, so the folder exists before the state path is formed. They are torn down in
// reverse, so the environment is restored before the folder is removed.
class SimLib : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv inv{"PELK_SIM_INVENTORY", kFixture};
  ScopedEnv state{"PELK_SIM_STATE", dir.file("state.json")};
};

// One expected success: the call to make, a JSON pointer into its answer, and the value found
// there, type included.
struct SuccessCase {
  const char* name;
  std::function<CallResult(Lib&)> call;
  const char* pointer;  // JSON pointer into the answer
  Json expected;
};

TEST_F(SimLib, EveryExportAnswersItsRecordBelowTheGivenPath) {
  // Counters such as CrcErrors, BytesRd and TimeSinceLastReset are expected as strings, while
  // PortStateNum, PsStatus, Voltage and IsPersistent are numbers or booleans, so these cases also
  // pin the JSON types of the answers.
  const std::vector<SuccessCase> cases = {
      {"PelkAdapDiscList", [](Lib& l) { return l.adap("PelkAdapDiscList", -1, kSys, ""); },
       "/Members/0/Url", kFunc},
      {"PelkAdapDiscList second member",
       [](Lib& l) { return l.adap("PelkAdapDiscList", -1, kSys, ""); }, "/Members/1/Id", "0400"},
      {"PelkAdapGetInfo", [](Lib& l) { return l.adap("PelkAdapGetInfo", -1, kFunc, "0123"); },
       "/Ports/1/Url", kFunc + "/Ports/1"},
      {"PelkAdapGetInfo actions",
       [](Lib& l) { return l.adap("PelkAdapGetInfo", -1, kFunc, "0123"); }, "/FlashMgt/Url",
       kFunc + "/FlashManagement"},
      {"PelkAdapGetInfo phy action",
       [](Lib& l) { return l.adap("PelkAdapGetInfo", -1, kFunc, "0123"); },
       "/Phys/0/ResetStats/Url", kFunc + "/Phys/0/ResetStats"},
      {"PelkAdapGetInfo disc method",
       [](Lib& l) { return l.adap("PelkAdapGetInfo", -1, kFunc, "0123"); }, "/DiscMethod",
       "tarvikDriver"},
      {"PelkAdapPortGetInfo",
       [](Lib& l) { return l.adap("PelkAdapPortGetInfo", 1, kFunc + "/Ports/1", "0123"); },
       "/PortStateNum", 4},
      {"PelkAdapPhyGetInfo",
       [](Lib& l) { return l.adap("PelkAdapPhyGetInfo", 0, kFunc + "/Phys/0", "0123"); }, "/Url",
       kFunc + "/Phys/0"},
      {"PelkAdapPhyResetStats",
       [](Lib& l) { return l.adap("PelkAdapPhyResetStats", 0, kFunc + "/Phys/0", "0123"); },
       "/FcStats/CrcErrors", "0"},
      {"PelkAdapConnGetInfo",
       [](Lib& l) { return l.adap("PelkAdapConnGetInfo", 0, kFunc + "/Connectors/0", "0123"); },
       "/Voltage", 3.3},
      {"PelkAdapUpdFlash", [](Lib& l) { return l.flash(kFunc, "0123", "PELKFW:2.0.1\nbody"); },
       "/FlashVersion", "2.0.1"},
      {"PelkAdapLocateBeacon", [](Lib& l) { return l.beacon(kFunc, "0123", 1); }, "/LocateStatus",
       "On"},
      {"PelkStorDiscList by function",
       [](Lib& l) { return l.stor("PelkStorDiscList", -1, kFunc, "0123", -1, -1); },
       "/Members/1/Url", kFunc + "/Ports/1/StorageTargets/5"},
      {"PelkStorDiscList by port",
       [](Lib& l) { return l.stor("PelkStorDiscList", 1, kFunc + "/Ports/1", "0123", -1, -1); },
       "/Urls", Json::array({{{"Url", kFunc + "/Ports/1/StorageTargets/5"}, {"Id", "5"}}})},
      {"PelkStorTargGetInfo",
       [](Lib& l) {
         // Port 0, target 0 and no logical unit (-1), at the default query level 4.
         return l.stor("PelkStorTargGetInfo", 0, kFunc + "/Ports/0/StorageTargets/0", "0123", 0,
                       -1);
       },
       "/LogicalUnits/Members/0/Url", kFunc + "/Ports/0/StorageTargets/0/LogicalUnits/0"},
      {"PelkStorLuGetInfo",
       [](Lib& l) {
         // Target 0 and logical unit 0 on port 0; the unit's record points back at its target.
         return l.stor("PelkStorLuGetInfo", 0, kFunc + "/Ports/0/StorageTargets/0/LogicalUnits/0",
                       "0123", 0, 0);
       },
       "/TargUrl", kFunc + "/Ports/0/StorageTargets/0"},
      {"PelkMpdDiscList", [](Lib& l) { return l.mp("PelkMpdDiscList", kSys, "", nullptr); },
       "/Urls/0/Url", kMpd},
      {"PelkMpdGetInfo", [](Lib& l) { return l.mp("PelkMpdGetInfo", kMpd, "0", nullptr); },
       "/PathSets/Urls/1/Url", kMpd + "/PathSets/1"},
      {"PelkMpdRescan", [](Lib& l) { return l.mp("PelkMpdRescan", kMpd, "0", nullptr); },
       "/Rescan/Url", kMpd + "/Rescan"},
      {"PelkMpCfgFileSave", [](Lib& l) { return l.mp("PelkMpCfgFileSave", kMpd, "0", nullptr); },
       "/Configuration/Command", "save"},
      {"PelkMpPsDiscList", [](Lib& l) { return l.mp("PelkMpPsDiscList", kMpd, "0", nullptr); },
       "/Members/1/PsStatus", 2},
      {"PelkMpPsGetInfo",
       [](Lib& l) { return l.mp("PelkMpPsGetInfo", kMpd + "/PathSets/0", "0", "0"); },
       "/Paths/0/Url", kMpd + "/PathSets/0/Paths/0"},
      {"PelkMpPsResetStats",
       [](Lib& l) { return l.mp("PelkMpPsResetStats", kMpd + "/PathSets/0", "0", "0"); },
       "/Paths/0/BytesRd", "0"},
      {"PelkMpPsCommitCfg",
       [](Lib& l) { return l.mp("PelkMpPsCommitCfg", kMpd + "/PathSets/0", "0", "0"); },
       "/IsPersistent", true},
      {"PelkMpPsDeleteCfg",
       [](Lib& l) { return l.mp("PelkMpPsDeleteCfg", kMpd + "/PathSets/1", "0", "1"); },
       "/Status/0/Id", "devNotFound"},
      {"PelkMlxGetPhyStats", [](Lib& l) { return l.mlx("ens9"); }, "/TimeSinceLastReset", "60"},
  };
  // Each case loads its own instance. SCOPED_TRACE names the case in any failure, and a failing
  // ASSERT ends the whole test at that case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lib lib;
    CallResult r = c.call(lib);
    // The answer is printed on failure to show what the library returned instead.
    EXPECT_EQ(r.rc, 0) << r.json.dump();
    ASSERT_TRUE(r.hadText);
    ASSERT_TRUE(r.json.is_object());
    // Pointer text such as /Members/0/Url is parsed into path steps of the ordered JSON type.
    Json::json_pointer ptr(c.pointer);
    ASSERT_TRUE(r.json.contains(ptr)) << r.json.dump();
    EXPECT_EQ(r.json[ptr], c.expected);
  }
}

// One expected failure: the call, the status message, its Id (empty means the entry must have no
// Id key) and its severity.
struct MissingCase {
  const char* name;
  std::function<CallResult(Lib&)> call;
  std::string message;
  std::string id;
  std::string severity;
};

TEST_F(SimLib, MissingDevicesAnswerStatusEntries) {
  // Missing devices carry their kind in the Id: pcieNotFound for adapters and their ports, PHYs
  // and connectors, devNotFound for targets, units, path sets and vendor devices, and mpdNotFound
  // for directors. Input the library refuses carries no Id. The connector case shows that the
  // message names the element number passed (-1), not the text in the path. Deleting a missing
  // path set is still a failure code, but only at info severity.
  const std::vector<MissingCase> cases = {
      {"adapter",
       [](Lib& l) { return l.adap("PelkAdapGetInfo", -1, kSys + "/PcieFunctions/9", "9"); },
       "Adapter 9 not found.", "pcieNotFound", "error"},
      {"port", [](Lib& l) { return l.adap("PelkAdapPortGetInfo", 7, kFunc + "/Ports/7", "0123"); },
       "Port 7 not found.", "pcieNotFound", "error"},
      {"phy", [](Lib& l) { return l.adap("PelkAdapPhyGetInfo", 3, kFunc + "/Phys/3", "0123"); },
       "PHY 3 not found.", "pcieNotFound", "error"},
      {"phy reset",
       [](Lib& l) { return l.adap("PelkAdapPhyResetStats", 3, kFunc + "/Phys/3", "0123"); },
       "PHY 3 not found.", "pcieNotFound", "error"},
      {"connector",
       [](Lib& l) { return l.adap("PelkAdapConnGetInfo", -1, kFunc + "/Connectors/x", "0123"); },
       "Connector -1 not found.", "pcieNotFound", "error"},
      {"beacon adapter", [](Lib& l) { return l.beacon(kSys + "/PcieFunctions/9", "9", 0); },
       "Adapter 9 not found.", "pcieNotFound", "error"},
      {"storage adapter",
       [](Lib& l) {
         // The same missing adapter, reached through storage discovery, gives the same message and
         // Id as the adapter cases.
         return l.stor("PelkStorDiscList", -1, kSys + "/PcieFunctions/9", "9", -1, -1);
       },
       "Adapter 9 not found.", "pcieNotFound", "error"},
      {"storage port",
       [](Lib& l) { return l.stor("PelkStorDiscList", 4, kFunc + "/Ports/4", "0123", -1, -1); },
       "Port 4 not found.", "pcieNotFound", "error"},
      {"target",
       [](Lib& l) {
         // Port 0 has no target 3.
         return l.stor("PelkStorTargGetInfo", 0, kFunc + "/Ports/0/StorageTargets/3", "0123", 3,
                       -1);
       },
       "Target 3 not found.", "devNotFound", "error"},
      {"target behind another port",
       [](Lib& l) {
         // Target 5 exists, but under port 1 as the success cases show; asked for through port 0,
         // it is not found.
         return l.stor("PelkStorTargGetInfo", 0, kFunc + "/Ports/0/StorageTargets/5", "0123", 5,
                       -1);
       },
       "Target 5 not found.", "devNotFound", "error"},
      {"target id not a number",
       [](Lib& l) {
         // A non-numeric id in the path reaches the library only as the target number -1 passed
         // beside it, and that number is what the message names.
         return l.stor("PelkStorTargGetInfo", 0, kFunc + "/Ports/0/StorageTargets/abc", "0123", -1,
                       -1);
       },
       "Target -1 not found.", "devNotFound", "error"},
      {"logical unit",
       [](Lib& l) {
         // Target 0 exists but has no logical unit 4; the message names both numbers.
         return l.stor("PelkStorLuGetInfo", 0, kFunc + "/Ports/0/StorageTargets/0/LogicalUnits/4",
                       "0123", 0, 4);
       },
       "Logical unit 4 of target 0 not found.", "devNotFound", "error"},
      {"network adapter has no storage",
       [](Lib& l) {
         // 0400 is the fixture's second function, seen in the success cases; it exists, but
         // storage discovery refuses it with no Id.
         return l.stor("PelkStorDiscList", -1, kSys + "/PcieFunctions/0400", "0400", -1, -1);
       },
       "Adapter 0400 is not a storage adapter.", "", "error"},
      {"query level",
       [](Lib& l) { return l.stor("PelkStorDiscList", -1, kFunc, "0123", -1, -1, 3); },
       "Storage query level 3 is not supported.", "", "error"},
      {"director",
       [](Lib& l) { return l.mp("PelkMpdGetInfo", kSys + "/MpDirectors/4", "4", nullptr); },
       "Multipath director 4 not found.", "mpdNotFound", "error"},
      {"director rescan",
       [](Lib& l) { return l.mp("PelkMpdRescan", kSys + "/MpDirectors/4", "4", nullptr); },
       "Multipath director 4 not found.", "mpdNotFound", "error"},
      {"path set", [](Lib& l) { return l.mp("PelkMpPsGetInfo", kMpd + "/PathSets/8", "0", "8"); },
       "Path set 8 not found.", "devNotFound", "error"},
      {"path set commit",
       [](Lib& l) { return l.mp("PelkMpPsCommitCfg", kMpd + "/PathSets/8", "0", "8"); },
       "Path set 8 not found.", "devNotFound", "error"},
      {"path set delete of a missing set is only information",
       [](Lib& l) { return l.mp("PelkMpPsDeleteCfg", kMpd + "/PathSets/8", "0", "8"); },
       "Path set 8 not found.", "devNotFound", "info"},
      {"path set without id",
       [](Lib& l) { return l.mp("PelkMpPsGetInfo", kMpd + "/PathSets", "0", nullptr); },
       "No path-set id given.", "", "error"},
      {"vendor device", [](Lib& l) { return l.mlx("eth42"); }, "Device eth42 not found.",
       "devNotFound", "error"},
      {"image not a firmware image", [](Lib& l) { return l.flash(kFunc, "0123", "MZ garbage"); },
       "The image is not a firmware image for adapter 0123.", "", "error"},
      {"no image", [](Lib& l) { return l.flash(kFunc, "0123", ""); }, "No firmware image given.",
       "", "error"},
      {"beacon without action",
       [](Lib& l) { return l.beacon(kSys + "/PcieFunctions/0400", "0400", 1); },
       "Locate beacon is not supported by adapter 0400.", "", "error"},
      {"beacon state", [](Lib& l) { return l.beacon(kFunc, "0123", 2); },
       "Locate beacon state 2 is not supported.", "", "error"},
  };
  // rc must be nonzero in every case, the info-severity delete included, and the answer must hold
  // exactly one status entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lib lib;
    CallResult r = c.call(lib);
    EXPECT_NE(r.rc, 0);
    Json sts = firstSts(r.json);
    ASSERT_TRUE(sts.is_object()) << r.json.dump();
    EXPECT_EQ(r.json["Status"].size(), 1u);
    EXPECT_EQ(sts["Message"], c.message);
    EXPECT_EQ(sts["Severity"], c.severity);
    // An empty expected Id means the key must be absent, not present with an empty value.
    if (c.id.empty())
      EXPECT_FALSE(sts.contains("Id"));
    else
      EXPECT_EQ(sts["Id"], c.id);
  }
}

TEST_F(SimLib, NullInputsAreRefusedNotDereferenced) {
  Lib lib;
  // Null path, id and data with length 0; each of these exports must answer with a status about
  // the missing path.
  PelkAdapIn in{1, -1, nullptr, nullptr, nullptr, nullptr, 0, 0};
  for (const char* name :
       {"PelkAdapDiscList", "PelkAdapGetInfo", "PelkAdapPortGetInfo", "PelkAdapUpdFlash"}) {
    SCOPED_TRACE(name);
    CallResult r = lib.decode(lib.sym<PelkJsonOut(PelkAdapIn)>(name)(in));
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(firstSts(r.json)["Message"], "No resource path given.");
  }
  // Every string field is null for multipath discovery; only a nonzero code is required.
  PelkMpIn mp{-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};
  CallResult r = lib.decode(lib.sym<PelkJsonOut(PelkMpIn)>("PelkMpdDiscList")(mp));
  EXPECT_NE(r.rc, 0);
  // A null device name for the vendor statistics export.
  r = lib.decode(lib.sym<PelkJsonOut(char*)>("PelkMlxGetPhyStats")(nullptr));
  EXPECT_NE(r.rc, 0);
  // Path and id are given, but the image pointer is null with length 5. This differs from an empty
  // image (null with length 0) and gets its own message.
  PelkAdapIn bad{
      1, -1, const_cast<char*>(kFunc.c_str()), const_cast<char*>("0123"), nullptr, nullptr, 5, 0};
  r = lib.decode(lib.sym<PelkJsonOut(PelkAdapIn)>("PelkAdapUpdFlash")(bad));
  EXPECT_EQ(firstSts(r.json)["Message"], "Invalid firmware image length.");
}

TEST_F(SimLib, UnreadableInventoryIsAFailureWithStatus) {
  // A truncated JSON document; the loop also tries a file that does not exist, and in both cases
  // the message must name the path.
  writeText(dir.file("broken.json"), "{\"Adapters\": ");
  for (const std::string& path : {dir.file("absent.json"), dir.file("broken.json")}) {
    // Overrides the fixture's inventory for this iteration only; the value is restored when env
    // goes out of scope.
    ScopedEnv env("PELK_SIM_INVENTORY", path);
    Lib lib;
    CallResult r = lib.adap("PelkAdapDiscList", -1, kSys, "");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(firstSts(r.json)["Message"].get<std::string>().find(path), std::string::npos);
  }
}

TEST_F(SimLib, UrlsFollowTheGivenSystemPathWithoutDoubleSlashes) {
  Lib lib;
  // The system path ends with a slash, and the URLs below must join onto it with a single slash.
  CallResult r = lib.adap("PelkAdapDiscList", -1, "/api/v1/Systems/other/", "");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.json["Url"], "/api/v1/Systems/other/PcieFunctions");
  EXPECT_EQ(r.json["Members"][0]["Connectors"][0]["Url"],
            "/api/v1/Systems/other/PcieFunctions/0123/Connectors/0");
  // Records keep the wire order: the leading keys, then "Url" and "Id".
  auto it = r.json["Members"][0].begin();
  // Key iteration follows insertion order because Json is nlohmann::ordered_json.
  EXPECT_EQ(it.key(), "FlashMgt");
  EXPECT_EQ((++it).key(), "Url");
  EXPECT_EQ((++it).key(), "Id");
  // Real numbers stay real numbers.
  EXPECT_EQ(r.json["Members"][0]["Connectors"][0]["Voltage"].dump(), "3.3");
}

// Each change made through one loaded instance is seen by the next instance.
TEST_F(SimLib, ChangesPersistAcrossCallsInTheStateFile) {
  {
    // Every block loads and unloads its own instance, so a change can be seen later only through
    // the state file in the fixture's folder.
    Lib l;
    ASSERT_EQ(l.beacon(kFunc, "0123", 1).rc, 0);
  }
  {
    Lib l;
    CallResult r = l.adap("PelkAdapGetInfo", -1, kFunc, "0123");
    EXPECT_EQ(r.json["LocateStatus"], "On");
    EXPECT_EQ(r.json["LocateBeacon"]["Command"], "start");
  }
  {
    Lib l;
    ASSERT_EQ(l.beacon(kFunc, "0123", 0).rc, 0);
  }
  {
    Lib l;
    EXPECT_EQ(l.adap("PelkAdapGetInfo", -1, kFunc, "0123").json["LocateStatus"], "Off");
  }

  {
    Lib l;
    // The version is the image text after the PELKFW: prefix, 1.1.0 here.
    ASSERT_EQ(l.flash(kFunc, "0123", "PELKFW:1.1.0").rc, 0);
  }
  {
    Lib l;
    CallResult r = l.adap("PelkAdapGetInfo", -1, kFunc, "0123");
    EXPECT_EQ(r.json["FlashVersion"], "1.1.0");
    EXPECT_EQ(r.json["FwVersion"], "1.0.0");  // active after a reboot only
  }

  {
    Lib l;
    // A reset sets the PHY counters to the string 0, which the PHY export then reads back.
    ASSERT_EQ(l.adap("PelkAdapPhyResetStats", 0, kFunc + "/Phys/0", "0123").rc, 0);
  }
  {
    Lib l;
    EXPECT_EQ(l.adap("PelkAdapPhyGetInfo", 0, kFunc + "/Phys/0", "0123").json["FcStats"]["TxBytes"],
              "0");
  }

  {
    Lib l;
    // A path-set reset zeroes both the string byte counts and the numeric error count.
    ASSERT_EQ(l.mp("PelkMpPsResetStats", kMpd + "/PathSets/0", "0", "0").rc, 0);
  }
  {
    Lib l;
    CallResult r = l.mp("PelkMpPsGetInfo", kMpd + "/PathSets/0", "0", "0");
    EXPECT_EQ(r.json["Paths"][0]["BytesRd"], "0");
    EXPECT_EQ(r.json["Paths"][0]["CommandErrors"], 0);
  }
}

TEST_F(SimLib, DeletedPathSetIsGoneUntilRescanFindsItUnsaved) {
  {
    Lib l;
    // Deleting path set 1 of director 0 is kept in the state file.
    ASSERT_EQ(l.mp("PelkMpPsDeleteCfg", kMpd + "/PathSets/1", "0", "1").rc, 0);
  }
  {
    Lib l;
    EXPECT_NE(l.mp("PelkMpPsGetInfo", kMpd + "/PathSets/1", "0", "1").rc, 0);
  }
  {
    Lib l;
    // Director 0 now lists only set 0.
    CallResult r = l.mp("PelkMpdGetInfo", kMpd, "0", nullptr);
    ASSERT_EQ(r.json["PathSets"]["Urls"].size(), 1u);
    EXPECT_EQ(r.json["PathSets"]["Urls"][0]["Id"], "0");
  }
  {
    Lib l;
    // Rescan succeeds and reports its finding with an info status.
    CallResult r = l.mp("PelkMpdRescan", kMpd, "0", nullptr);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(firstSts(r.json)["Severity"], "info");
  }
  {
    Lib l;
    CallResult r = l.mp("PelkMpPsGetInfo", kMpd + "/PathSets/1", "0", "1");
    ASSERT_EQ(r.rc, 0);
    // A rediscovered set is not persistent until the configuration is saved.
    EXPECT_EQ(r.json["IsPersistent"], false);
  }
  {
    Lib l;
    // Saving makes set 1 persistent again.
    ASSERT_EQ(l.mp("PelkMpCfgFileSave", kMpd, "0", nullptr).rc, 0);
  }
  {
    Lib l;
    EXPECT_EQ(l.mp("PelkMpPsGetInfo", kMpd + "/PathSets/1", "0", "1").json["IsPersistent"], true);
  }
}

TEST_F(SimLib, WithoutStateFileChangesAreNotKept) {
  // An empty value unsets the variable for this test, so the library has no state path.
  ScopedEnv noState("PELK_SIM_STATE", "");
  {
    Lib l;
    // The call still answers with the changed state.
    EXPECT_EQ(l.beacon(kFunc, "0123", 1).json["LocateStatus"], "On");
  }
  {
    Lib l;
    EXPECT_EQ(l.adap("PelkAdapGetInfo", -1, kFunc, "0123").json["LocateStatus"], "Off");
  }
  // No state file was written in the fixture's folder.
  EXPECT_FALSE(fs::exists(dir.file("state.json")));
}

TEST_F(SimLib, CorruptStateFileIsReportedNotOverwritten) {
  // Text that is not JSON: the beacon change must fail and leave the file byte for byte as it was.
  writeText(dir.file("state.json"), "not json");
  Lib l;
  CallResult r = l.beacon(kFunc, "0123", 1);
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(readText(dir.file("state.json")), "not json");
}

// Concurrent changes through separate instances each take the lock, so none is lost.
TEST_F(SimLib, ConcurrentChangesAreAllKept) {
  // Five threads each load their own instance and make a different change at the same time;
  // afterwards a sixth instance must see all five changes.
  std::vector<std::thread> threads;
  threads.emplace_back([] {
    Lib l;
    l.beacon(kFunc, "0123", 1);
  });
  threads.emplace_back([] {
    Lib l;
    l.adap("PelkAdapPhyResetStats", 0, kFunc + "/Phys/0", "0123");
  });
  threads.emplace_back([] {
    Lib l;
    l.mp("PelkMpPsResetStats", kMpd + "/PathSets/0", "0", "0");
  });
  threads.emplace_back([] {
    Lib l;
    l.mp("PelkMpPsDeleteCfg", kMpd + "/PathSets/1", "0", "1");
  });
  threads.emplace_back([] {
    Lib l;
    // Version 9.9, taken from the PELKFW:9.9 image.
    l.flash(kFunc, "0123", "PELKFW:9.9");
  });
  for (auto& t : threads) t.join();
  Lib l;
  CallResult f = l.adap("PelkAdapGetInfo", -1, kFunc, "0123");
  EXPECT_EQ(f.json["LocateStatus"], "On");
  EXPECT_EQ(f.json["FlashVersion"], "9.9");
  EXPECT_EQ(f.json["Phys"][0]["FcStats"]["CrcErrors"], "0");
  EXPECT_EQ(l.mp("PelkMpPsGetInfo", kMpd + "/PathSets/0", "0", "0").json["Paths"][0]["BytesRd"],
            "0");
  // Set 1 was deleted by the fourth thread.
  EXPECT_NE(l.mp("PelkMpPsGetInfo", kMpd + "/PathSets/1", "0", "1").rc, 0);
}

TEST_F(SimLib, LibraryUnloadsCompletely) {
  {
    Lib l;
    ASSERT_EQ(l.adap("PelkAdapDiscList", -1, kSys, "").rc, 0);
  }
  // With the last instance closed, RTLD_NOLOAD looks for a resident copy without loading one; a
  // null handle shows that nothing kept the library loaded.
  EXPECT_EQ(dlopen(PELK_LIB_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(SimLib, DefaultInventoryIsTheSampleBesideTheLibrary) {
  // With the inventory variable unset, the library has to find its sample inventory beside itself.
  ScopedEnv noInv("PELK_SIM_INVENTORY", "");
  Lib l;
  CallResult r = l.adap("PelkAdapDiscList", -1, kSys, "");
  ASSERT_EQ(r.rc, 0) << r.json.dump();
  EXPECT_GE(r.json["Members"].size(), 4u);
}

// The sample inventory shows every kind of record the service handles.
TEST_F(SimLib, SampleInventoryShowsEveryKindOfRecord) {
  // Points at the sample explicitly, by its build-time path.
  ScopedEnv sample("PELK_SIM_INVENTORY", std::string(PELK_SAMPLE_INVENTORY));
  Lib l;
  Json funcs = l.adap("PelkAdapDiscList", -1, kSys, "").json["Members"];
  std::set<std::string> protocols;
  // Flags for cases the sample must include: an out-of-range temperature, a link narrower or
  // slower than its maximum, and an interrupt coalescing parameter.
  bool overTemp = false, narrow = false, slow = false, coalescing = false;
  for (const auto& f : funcs) {
    protocols.insert(f.value("Protocol", ""));
    auto sensors = f.value("TempSensors", Json::array());
    overTemp |= !sensors.empty() && sensors[0].value("TempState", "") == "Out of Range";
    // The defaults make a missing key count as false: current 255 against maximum 0 gives 255 < 0,
    // which is false.
    narrow |= f.value("PciCurrLinkWidth", 255) < f.value("PciMaxLinkWidth", 0);
    slow |= f.value("PciCurrLinkSpeed", 255) < f.value("PciMaxLinkSpeed", 0);
    for (const auto& p : f.value("Parameters", Json::array()))
      coalescing |= p.value("Key", "") == "IntCoalescing";
  }
  // An exact set, so a function without Protocol would add an empty string and fail the
  // comparison.
  EXPECT_EQ(protocols, (std::set<std::string>{"fc", "sas", "pcie", "net"}));
  EXPECT_TRUE(overTemp && narrow && slow && coalescing);

  bool tape = false;
  for (const auto& f : funcs) {
    // Only sas functions are walked for storage, and each of them must have connectors.
    if (f["Protocol"] != "sas") continue;
    EXPECT_FALSE(f["Connectors"].empty());
    const std::string url = f["Url"], id = f["Id"];
    Json targets = l.stor("PelkStorDiscList", -1, url, id, -1, -1).json["Members"];
    for (const auto& t : targets) {
      for (const auto& link : t["LogicalUnits"]["Urls"]) {
        // Port, target and unit numbers come from the listing; target and unit ids arrive as
        // strings and are parsed with stoi.
        Json lu = l.stor("PelkStorLuGetInfo", t["AdapPortId"].get<int>(),
                         link["Url"].get<std::string>(), id, std::stoi(t["Id"].get<std::string>()),
                         std::stoi(link["Id"].get<std::string>()))
                      .json;
        // A tape unit needs a cartridge record and at least one alert flag.
        tape |= lu.contains("TapeCartridge") && !lu["TapeAlertFlags"].empty();
      }
    }
  }
  EXPECT_TRUE(tape);

  // Path-set states gathered across all directors; both 0 and 2 must occur, and every set must
  // have paths.
  std::set<int> states;
  Json directors = l.mp("PelkMpdDiscList", kSys, "", nullptr).json["Urls"];
  for (const auto& d : directors) {
    Json sets =
        l.mp("PelkMpPsDiscList", d["Url"].get<std::string>(), d["Id"].get<std::string>(), nullptr)
            .json["Members"];
    for (const auto& ps : sets) {
      states.insert(ps["PsStatus"].get<int>());
      EXPECT_FALSE(ps["Paths"].empty());
    }
  }
  EXPECT_TRUE(states.count(0) && states.count(2));
}

}  // namespace
