// The split inventory (a folder with index.json and one adapter-<id>.json per adapter) answers
// exactly as the single inventory file it was made from.
#include <functional>

#include "sim_test_util.h"

namespace {

using namespace simtest;

const std::string kNet = kSys + "/PcieFunctions/0400";

// Writes the split form of the inventory file single into folder.
void writeSplit(const std::string& single, const std::string& folder) {
  // The whole single file is parsed first, so a malformed fixture fails here before any part of
  // the folder is written.
  Json inv = Json::parse(readText(single));
  fs::create_directories(folder);
  Json index = Json::object();
  // Every top-level key other than "Adapters" is copied as is into index.json. "Adapters" is an
  // object keyed by adapter id: it becomes an array of those ids in the object's iteration order,
  // and each value goes to its own file. For example, keys 0123 and 0400 give "Adapters":
  // ["0123","0400"] plus adapter-0123.json and adapter-0400.json.
  for (auto it = inv.begin(); it != inv.end(); ++it) {
    if (it.key() != "Adapters") {
      index[it.key()] = it.value();
      continue;
    }
    index["Adapters"] = Json::array();
    for (auto a = it->begin(); a != it->end(); ++a) {
      index["Adapters"].push_back(a.key());
      writeText(folder + "/adapter-" + a.key() + ".json", a.value().dump(1));
    }
  }
  // index.json is written last, after every adapter file it names already exists.
  writeText(folder + "/index.json", index.dump(1));
}

// One named library call; the name only labels failures through SCOPED_TRACE.
struct Step {
  const char* name;
  std::function<CallResult(Lib&)> call;
};

// Every call about one adapter, the lists over all of them, and changes that are kept.
const std::vector<Step>& steps() {
  // The list is built once, on first use. The test below checks results by position (0 disc list,
  // 5 missing element, 6 missing adapter, 10 network storage, 14 after changes), so inserting or
  // reordering steps moves those checks onto other steps.
  static const std::vector<Step> s = {
      {"disc list", [](Lib& l) { return l.adap("PelkAdapDiscList", -1, kSys, ""); }},
      {"get info", [](Lib& l) { return l.adap("PelkAdapGetInfo", -1, kFunc, "0123"); }},
      {"port", [](Lib& l) { return l.adap("PelkAdapPortGetInfo", 1, kFunc + "/Ports/1", "0123"); }},
      {"phy", [](Lib& l) { return l.adap("PelkAdapPhyGetInfo", 0, kFunc + "/Phys/0", "0123"); }},
      {"connector",
       [](Lib& l) { return l.adap("PelkAdapConnGetInfo", 0, kFunc + "/Connectors/0", "0123"); }},
      {"missing element",
       [](Lib& l) { return l.adap("PelkAdapPortGetInfo", 9, kFunc + "/Ports/9", "0123"); }},
      {"missing adapter", [](Lib& l) { return l.adap("PelkAdapGetInfo", -1, kSys, "0999"); }},
      {"targets", [](Lib& l) { return l.stor("PelkStorDiscList", -1, kFunc, "0123", -1, -1); }},
      {"target",
       [](Lib& l) {
         return l.stor("PelkStorTargGetInfo", -1, kFunc + "/Ports/0/StorageTargets/0", "0123", 0,
                       -1);
       }},
      {"unit",
       [](Lib& l) {
         return l.stor("PelkStorLuGetInfo", -1, kFunc + "/Ports/0/StorageTargets/0/LogicalUnits/0",
                       "0123", 0, 0);
       }},
      {"network storage",
       [](Lib& l) { return l.stor("PelkStorDiscList", -1, kNet, "0400", -1, -1); }},
      {"phy reset",
       [](Lib& l) { return l.adap("PelkAdapPhyResetStats", 0, kFunc + "/Phys/0", "0123"); }},
      {"beacon on", [](Lib& l) { return l.beacon(kFunc, "0123", 1); }},
      {"flash", [](Lib& l) { return l.flash(kFunc, "0123", "PELKFW:9.9.9\n"); }},
      {"after changes", [](Lib& l) { return l.adap("PelkAdapGetInfo", -1, kFunc, "0123"); }},
      {"list after changes", [](Lib& l) { return l.adap("PelkAdapDiscList", -1, kSys, ""); }},
      {"directors", [](Lib& l) { return l.mp("PelkMpdDiscList", kSys, "", nullptr); }},
      {"path sets", [](Lib& l) { return l.mp("PelkMpPsDiscList", kMpd, "0", nullptr); }},
  };
  return s;
}

// Runs every step against the inventory at path, with a fresh state file.
std::vector<CallResult> runAll(const std::string& inventory, const std::string& state) {
  // Both variables stay set for the whole loop and are restored when the guards leave scope at
  // return.
  ScopedEnv inv("PELK_SIM_INVENTORY", inventory);
  ScopedEnv st("PELK_SIM_STATE", state);
  std::vector<CallResult> out;
  for (const auto& step : steps()) {
    // Each step gets a new Lib. The beacon and flash changes reach the after-changes steps only
    // through what lasts between Lib objects, such as the state file.
    Lib lib;
    out.push_back(step.call(lib));
  }
  return out;
}

// Blanks every "LastReset" value below v: it holds the time of the call, which may differ
// between the two runs.
void dropResetTimes(Json& v) {
  // Recurses through objects and arrays at any depth, replacing only values whose key is exactly
  // "LastReset"; scalars reached directly are left as they are.
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it.key() == "LastReset")
        it.value() = "";
      else
        dropResetTimes(it.value());
  } else if (v.is_array()) {
    for (auto& e : v) dropResetTimes(e);
  }
}

TEST(SplitInventory, AnswersAsTheSingleFile) {
  TempDir dir;
  // The split folder comes from the same fixture, so the two runs differ only in the form of the
  // inventory.
  writeSplit(kFixture, dir.file("split"));
  // Each run has its own state file, so changes from the first run cannot reach the second, and
  // both files can be compared at the end.
  std::vector<CallResult> single = runAll(kFixture, dir.file("state-single.json"));
  std::vector<CallResult> split = runAll(dir.file("split"), dir.file("state-split.json"));
  ASSERT_EQ(single.size(), split.size());
  for (size_t i = 0; i < single.size(); ++i) {
    SCOPED_TRACE(steps()[i].name);
    dropResetTimes(single[i].json);
    dropResetTimes(split[i].json);
    EXPECT_EQ(single[i].rc, split[i].rc);
    EXPECT_EQ(single[i].json, split[i].json);
  }
  // The runs really covered answers, failures and kept changes.
  EXPECT_EQ(single[0].json["Members"].size(), 2u);
  // Steps 5 (missing element) and 6 (missing adapter) must fail with rc 3, and step 10 (storage of
  // adapter 0400) with rc 4.
  EXPECT_EQ(single[5].rc, 3);
  EXPECT_EQ(single[6].rc, 3);
  EXPECT_EQ(single[10].rc, 4);
  // Step 14 reads adapter 0123 after the beacon and flash steps; the flash text "PELKFW:9.9.9\n"
  // must show up as FlashVersion "9.9.9".
  EXPECT_EQ(single[14].json["LocateStatus"], "On");
  EXPECT_EQ(single[14].json["FlashVersion"], "9.9.9");
  // The state files left by the two runs must match exactly, not only the answers.
  EXPECT_EQ(readText(dir.file("state-single.json")), readText(dir.file("state-split.json")));
}

TEST(SplitInventory, AdapterIdThatIsNoPlainNameIsNotFound) {
  TempDir dir;
  const std::string split = dir.file("split");
  writeSplit(kFixture, split);
  // A file the id "../x" would reach if it were put into the path unchecked.
  fs::create_directories(split + "/adapter-..");
  // A real adapter record sits at that spot, so a call that read it would succeed instead of
  // answering not found.
  fs::copy_file(split + "/adapter-0123.json", split + "/adapter-../x.json");
  ScopedEnv inv("PELK_SIM_INVENTORY", split);
  ScopedEnv st("PELK_SIM_STATE", "");
  // Each id holds a dot-dot part, a slash, a space or nothing at all; both the info call and the
  // beacon call must answer not found.
  for (const std::string id : {"../x", "0123/../0123", "", "01 23"}) {
    SCOPED_TRACE(id);
    Lib lib;
    CallResult r = lib.adap("PelkAdapGetInfo", -1, kFunc, id);
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(firstSts(r.json)["Id"], "pcieNotFound");
    r = lib.beacon(kFunc, id, 1);
    EXPECT_EQ(r.rc, 3);
  }
  // A plain id still works in the same folder, so the refusals above come from the ids and not
  // from a damaged folder.
  Lib lib;
  EXPECT_EQ(lib.adap("PelkAdapGetInfo", -1, kFunc, "0123").rc, 0);
}

TEST(SplitInventory, BrokenIndexOrAdapterFileIsReportedWithItsPath) {
  TempDir dir;
  const std::string split = dir.file("split");
  writeSplit(kFixture, split);
  ScopedEnv st("PELK_SIM_STATE", "");
  ScopedEnv inv("PELK_SIM_INVENTORY", split);
  // The file for adapter 0400 is cut off mid-object, so it is no longer valid JSON.
  writeText(split + "/adapter-0400.json", "{\"Function\": ");
  {
    Lib lib;
    CallResult r = lib.adap("PelkAdapGetInfo", -1, kNet, "0400");
    EXPECT_EQ(r.rc, 5);
    EXPECT_NE(firstSts(r.json)["Message"].get<std::string>().find("adapter-0400.json"),
              std::string::npos);
    // The list over all adapters reads every adapter file, so one broken file fails the whole
    // list.
    r = lib.adap("PelkAdapDiscList", -1, kSys, "");
    EXPECT_EQ(r.rc, 5);
    // The other adapter's file alone answers a call about it.
    EXPECT_EQ(lib.adap("PelkAdapGetInfo", -1, kFunc, "0123").rc, 0);
  }
  // The three indexes hold an id that is no plain name, an id with no adapter file, and an array
  // instead of an object. None lists 0400, so each failure comes from the index itself, not from
  // the broken file above.
  for (const char* index :
       {"{\"Adapters\": [\"../x\"]}", "{\"Adapters\": [\"0123\", \"0777\"]}", "[]"}) {
    SCOPED_TRACE(index);
    writeText(split + "/index.json", index);
    // A new Lib for each index, so each one reads the index just rewritten.
    Lib lib;
    CallResult r = lib.adap("PelkAdapDiscList", -1, kSys, "");
    EXPECT_EQ(r.rc, 5);
    EXPECT_FALSE(firstSts(r.json)["Message"].get<std::string>().empty());
  }
}

}  // namespace
