/*
 * Checks the settings records: parameters with their stores, profiles, the profile and diagnostic
 * actions, the system file and flash actions, temperature sensors and profile status. Full records
 * are printed against golden fixtures, and each fixture is decoded and printed again unchanged.
 * Separate tests pin the defaults filled on reading, the inputs that must throw DecodeError and
 * the trimming rules. Others cover how a parameter picks its store, when it counts as changed,
 * what equality and hashing compare, and how diagnostic issues are built from a profile status.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "support/fixture_text.h"
#include "records/settings_records.h"

namespace orv {
namespace {

// Fixtures are read from the records/settings directory, next to the PCIe fixtures.
std::string readSettingsFixture(const std::string& name) { return test::readFixture("records/settings", name); }

using test::pretty;

// Every optional key of a parameter gets a value distinct from its defaults, so param.json covers
// the whole writer.
std::shared_ptr<JsonParam> fullParam() {
  auto p = std::make_shared<JsonParam>(JsonParamType::ethtool, "rx-usecs", "Receive interrupt delay",
                                       JsonParamKeyType::appSaveable, JsonParamValType::dword);
  p->storeKey = "RxUsecs";
  p->cliHelp = "Microseconds before an interrupt";
  p->keyFormat = JsonParamKeyFmt::ipSuffix;
  p->valFormat = JsonParamValFmt::hexMask;
  p->groupId = JsonParamGroupId::perf;
  p->currValChangeable = true;
  p->paramId = 17;
  p->maxValSize = 15;
  // dispUnits is fractional, and maxValSize is read back as a double in ParamGolden.
  p->dispUnits = 0.1;
  p->currVal = 8;
  p->defVal = "auto";
  p->newDynVal = 16;
  // The store arguments are id, saved value and new value. The device store has both; the global
  // store has only a saved value.
  p->addStore(std::make_shared<JsonParamStore>(JsonParamStoreId::localHw, 8, 16));
  p->addStore(std::make_shared<JsonParamStore>(JsonParamStoreId::globalSys, 8));
  p->widgetType = JsonParamWidgetType::edit;
  p->guiHelp = "Delay of receive interrupts";
  p->valHelp = "0 to 1024";
  p->minVal = 0;
  p->maxVal = 1024;
  // The literal is parsed as an object, which get_ref to JsonObject requires.
  p->widgetOptions.emplace(Json::parse(R"({"Step":2,"Labels":["low","high"]})").get_ref<const JsonObject&>());
  p->depParamId = 3;
  p->depParamKey = "adaptive-rx";
  return p;
}

// Enum and size fields are checked one by one before the text comparison, so a reader fault points
// at the field. maxValSize 15 comes back as 15.0.
TEST(SettingsRecords, ParamGolden) {
  auto expected = readSettingsFixture("param.json");
  EXPECT_EQ(pretty(*fullParam()), expected);
  auto back = JsonParam::fromJson(Json::parse(expected));
  EXPECT_EQ(back->valFormat, JsonParamValFmt::hexMask);
  EXPECT_EQ(back->valType, JsonParamValType::dword);
  EXPECT_EQ(back->keyFormat, JsonParamKeyFmt::ipSuffix);
  ASSERT_TRUE(back->maxValSize);
  EXPECT_EQ(*back->maxValSize, 15.0);
  EXPECT_EQ(pretty(*back), expected);
}

TEST(SettingsRecords, ActionRecordsGolden) {
  // Profile action: trims, holds profiles with their defaults.
  JsonProfileMgt mgt({JsonActionCmd::update}, "/api/v1/Systems/srv7/Profiles");
  mgt.id = "Profiles";
  mgt.command = JsonActionCmd::update;
  mgt.addSts("Profile applied", JsonStsSev::info);
  auto low = std::make_shared<JsonProfile>("lowLatency", "Low latency", "Fewer interrupts delayed");
  // This profile keeps a non-empty adapter filter of codes, so profile_mgt.json shows the filter
  // written as numbers.
  low->adapFilter = std::vector<int64_t>{7, 13, 16};
  auto bal = std::make_shared<JsonProfile>("balanced");
  bal->vendor = "Other";
  bal->vendorId = "other";
  bal->adapFilter.emplace();  // empty: dropped by the profile's own trimming
  mgt.profiles->push_back(low);
  mgt.profiles->push_back(bal);
  mgt.savedProfile = "balanced";
  mgt.newProfile = "lowLatency";
  EXPECT_EQ(pretty(mgt), readSettingsFixture("profile_mgt.json"));

  JsonDiagMgt diag({JsonActionCmd::update}, "/api/v1/Systems/srv7/Diagnostics");
  // The constructor creates savedHiddenKeys. Adding pciSpeed twice leaves one entry, since the set
  // keeps the first occurrence in insertion order.
  diag.savedHiddenKeys->add(JsonDiagKey::pciSpeed);
  diag.savedHiddenKeys->add(JsonDiagKey::overTemp);
  diag.savedHiddenKeys->add(JsonDiagKey::pciSpeed);
  // newHiddenKeys is replaced by a set holding one key, so both sets appear in the fixture.
  diag.newHiddenKeys = JsonDiagKeySet{JsonDiagKey::mpPsStatus};
  EXPECT_EQ(pretty(diag), readSettingsFixture("diag_mgt.json"));

  // System file and flash action are written as they stand: "QueryParams": {} stays.
  JsonSystemFile file({JsonActionCmd::start, JsonActionCmd::download, JsonActionCmd::del}, "tgz",
                      "/api/v1/Systems/srv7/Report");
  file.filePath = "/tmp/orvanes-report.tgz";
  EXPECT_EQ(pretty(file), readSettingsFixture("system_file.json"));

  // A default flash manager holds only the flash action set here, whose id is set by hand.
  JsonFlashMgr mgr;
  mgr.flashMgt = std::make_shared<JsonFlashMgt>(
      std::vector{JsonActionCmd::upload}, "grp", "/api/v1/Systems/srv7/PcieFunctions/1/FlashManagement");
  mgr.flashMgt->id = "FlashManagement";
  EXPECT_EQ(pretty(mgr), readSettingsFixture("flash_mgr.json"));

  JsonTempSensor sensor;
  sensor.description = "Board";
  // The state text is set by hand; nothing in this test derives it from the temperature 97 and the
  // thresholds.
  sensor.tempState = "Out of Range";
  sensor.id = 1;
  sensor.temperature = 97;
  sensor.tempThreshLower = 0;
  sensor.tempThreshWarn = 85;
  sensor.tempThreshUpper = 95;
  EXPECT_EQ(pretty(sensor), readSettingsFixture("temp_sensor.json"));

  JsonProfileSts sts;
  sts.status.emplace();  // not trimmed: an empty list that is present is written
  sts.isChanged = true;
  sts.rebootRequired = false;
  EXPECT_EQ(pretty(sts), readSettingsFixture("profile_sts.json"));
}

// Each fixture written by ActionRecordsGolden must decode and print back to the same text, which
// checks every reader against its writer.
TEST(SettingsRecords, GoldenFilesDecodeBackUnchanged) {
  struct Case {
    const char* file;
    std::function<std::shared_ptr<JsonData>(const Json&)> decode;
  } cases[] = {
      {"profile_mgt.json", [](const Json& j) { return JsonProfileMgt::fromJson(j); }},
      {"diag_mgt.json", [](const Json& j) { return JsonDiagMgt::fromJson(j); }},
      {"system_file.json", [](const Json& j) { return JsonSystemFile::fromJson(j); }},
      {"flash_mgr.json", [](const Json& j) { return JsonFlashMgr::fromJson(j); }},
      {"temp_sensor.json", [](const Json& j) { return JsonTempSensor::fromJson(j); }},
      {"profile_sts.json", [](const Json& j) { return JsonProfileSts::fromJson(j); }},
  };
  for (const auto& c : cases) {
    auto text = readSettingsFixture(c.file);
    EXPECT_EQ(pretty(*c.decode(Json::parse(text))), text) << c.file;
  }
}

TEST(SettingsRecords, DefaultsWhenRead) {
  // A profile read with only Key gets its friendly name, vendor, vendor id and GUI help filled
  // with defaults, and these defaults are written out.
  auto prof = JsonProfile::fromJson(Json::parse(R"({"Key":"k"})"));
  EXPECT_EQ(prof->toJson().dump(),
            R"({"Key":"k","FriendlyName":"","Vendor":"TARVIK","VendorId":"tarvik","GuiHelp":""})");

  // A parameter read with only its required keys gets enabled true and both change flags false. A
  // null CurrVal stays null and is left out on writing, and the unknown key is ignored.
  auto p = JsonParam::fromJson(Json::parse(
      R"({"ParamType":"misc","Key":"k","FriendlyName":"F","KeyType":1,"ValType":3,"ParamId":17.9,)"
      R"("CurrVal":null,"Unknown":[1,2]})"));
  EXPECT_TRUE(p->enabled);
  EXPECT_FALSE(p->currValChangeable);
  EXPECT_FALSE(p->mustSetAndSave);
  EXPECT_EQ(p->paramId, 17);  // truncated toward zero
  EXPECT_TRUE(p->currVal.is_null());
  // The written form also includes defaulted keys never given, such as CliHelp, KeyFormat,
  // ValFormat, GuiHelp and ValHelp.
  EXPECT_EQ(p->toJson().dump(),
            R"({"ParamType":"misc","Enabled":true,"Key":"k","FriendlyName":"F","CliHelp":"","KeyType":1,)"
            R"("ValType":3,"KeyFormat":0,"ValFormat":0,"CurrValChangeable":false,"MustSetAndSave":false,)"
            R"("ParamId":17,"GuiHelp":"","ValHelp":""})");

  // A decoded flash action gets the image name "Firmware" and no query map.
  auto f = JsonFlashMgt::fromJson(Json::parse(R"({"Url":"/f","Commands":["upload"]})"));
  EXPECT_EQ(f->imgName, "Firmware");
  EXPECT_FALSE(f->queryParams);
  // Duplicate hidden keys collapse to their first occurrences in order. The absent savedHiddenKeys
  // stays absent instead of becoming an empty set.
  auto d = JsonDiagMgt::fromJson(
      Json::parse(R"({"Url":"/d","Commands":[],"NewHiddenKeys":["pciSpeed","pciSpeed","overTemp"]})"));
  ASSERT_TRUE(d->newHiddenKeys);
  EXPECT_EQ(d->newHiddenKeys->items(), (std::vector{JsonDiagKey::pciSpeed, JsonDiagKey::overTemp}));
  EXPECT_FALSE(d->savedHiddenKeys);
}

TEST(SettingsRecords, DecodingFailures) {
  // The required parameter keys, without braces, so a case can append one bad key and fail only on
  // that key.
  const std::string param = R"("ParamType":"misc","Key":"k","FriendlyName":"F","KeyType":0,"ValType":1)";
  // The result is discarded so every case fits the same void-returning decoder type.
  auto asParam = [](const Json& j) { JsonParam::fromJson(j); };
  struct Case {
    const char* name;
    std::string json;
    std::function<void(const Json&)> decode;
  } cases[] = {
      {"param without Key", R"({"ParamType":"misc","FriendlyName":"F","KeyType":0,"ValType":1})", asParam},
      {"param without FriendlyName", R"({"ParamType":"misc","Key":"k","KeyType":0,"ValType":1})", asParam},
      {"param without ParamType", R"({"Key":"k","FriendlyName":"F","KeyType":0,"ValType":1})", asParam},
      {"param without KeyType", R"({"ParamType":"misc","Key":"k","FriendlyName":"F","ValType":1})", asParam},
      {"param with null ValType", R"({"ParamType":"misc","Key":"k","FriendlyName":"F","KeyType":0,"ValType":null})",
       asParam},
      {"ValFormat outside its table", "{" + param + R"(,"ValFormat":1})", asParam},
      {"ValType 0 outside its table", R"({"ParamType":"misc","Key":"k","FriendlyName":"F","KeyType":0,"ValType":0})",
       asParam},
      {"GroupId outside its table", "{" + param + R"(,"GroupId":5})", asParam},
      {"ParamType unknown", R"({"ParamType":"wmi","Key":"k","FriendlyName":"F","KeyType":0,"ValType":1})", asParam},
      {"ParamType as integer", R"({"ParamType":1,"Key":"k","FriendlyName":"F","KeyType":0,"ValType":1})", asParam},
      {"KeyType as string", R"({"ParamType":"misc","Key":"k","FriendlyName":"F","KeyType":"0","ValType":1})",
       asParam},
      {"ParamId as string", "{" + param + R"(,"ParamId":"5"})", asParam},
      {"MaxValSize as string", "{" + param + R"(,"MaxValSize":"1.5"})", asParam},
      {"Enabled as number", "{" + param + R"(,"Enabled":1})", asParam},
      {"WidgetOptions not an object", "{" + param + R"(,"WidgetOptions":[]})", asParam},
      {"store without Id", "{" + param + R"(,"Stores":[{"SavedVal":1}]})", asParam},
      {"store Id outside its table", "{" + param + R"(,"Stores":[{"Id":3}]})", asParam},
      {"profile without Key", R"({"FriendlyName":"x"})", [](const Json& j) { JsonProfile::fromJson(j); }},
      {"adapter filter of texts", R"({"Key":"k","AdapFilter":["4"]})",
       [](const Json& j) { JsonProfile::fromJson(j); }},
      {"profile action with bad profile", R"({"Url":"/p","Commands":[],"Profiles":[{"Vendor":"x"}]})",
       [](const Json& j) { JsonProfileMgt::fromJson(j); }},
      {"system file without Format", R"({"Url":"/r","Commands":[],"Enabled":true,"InProg":false})",
       [](const Json& j) { JsonSystemFile::fromJson(j); }},
      {"system file without InProg", R"({"Url":"/r","Commands":[],"Format":"tgz","Enabled":true})",
       [](const Json& j) { JsonSystemFile::fromJson(j); }},
      {"system file without Commands", R"({"Url":"/r","Format":"tgz","Enabled":true,"InProg":false})",
       [](const Json& j) { JsonSystemFile::fromJson(j); }},
      {"hidden key outside its table", R"({"Url":"/d","Commands":[],"NewHiddenKeys":["bogus"]})",
       [](const Json& j) { JsonDiagMgt::fromJson(j); }},
      {"flash action without Url", R"({"Commands":["upload"]})", [](const Json& j) { JsonFlashMgt::fromJson(j); }},
      {"flash manager with bad action", R"({"FlashMgt":{"Url":"/f"}})",
       [](const Json& j) { JsonFlashMgr::fromJson(j); }},
      {"sensor without Id", R"({"Temperature":40})", [](const Json& j) { JsonTempSensor::fromJson(j); }},
      {"sensor Id as string", R"({"Id":"1"})", [](const Json& j) { JsonTempSensor::fromJson(j); }},
      {"profile state flag as number", R"({"IsChanged":1})", [](const Json& j) { JsonProfileSts::fromJson(j); }},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(c.decode(Json::parse(c.json)), DecodeError) << c.name;
  }
}

TEST(SettingsRecords, Trimming) {
  // New actions hold empty sets and lists; trimming writers drop them with the empty query map.
  JsonDiagMgt diag({JsonActionCmd::update}, "/d");
  EXPECT_EQ(diag.toJson().dump(), R"({"Url":"/d","Commands":["update"]})");
  JsonProfileMgt mgt({JsonActionCmd::update}, "/p");
  EXPECT_EQ(mgt.toJson().dump(), R"({"Url":"/p","Commands":["update"]})");

  // The parameter's emplaced empty stores and widget options are dropped on writing, while a
  // present empty list as CurrVal is kept.
  JsonParam p(JsonParamType::dpm, "k", "F", JsonParamKeyType::notSaveable, JsonParamValType::boolean);
  p.stores.emplace();
  p.widgetOptions.emplace();
  p.currVal = Json::array();  // a present empty list value is data, not trimmed
  auto j = p.toJson();
  EXPECT_FALSE(j.contains("Stores"));
  EXPECT_FALSE(j.contains("WidgetOptions"));
  EXPECT_EQ(j.at("CurrVal"), Json::array());
  // The boolean value type is written as its code, 3.
  EXPECT_EQ(j.at("ValType"), 3);
}

// Store choice prefers the device store, then the device's system store, then the global one. With
// hasNewVal set, only stores that hold a new value are considered, and none found gives nullptr.
TEST(SettingsRecords, GetStore) {
  using Id = JsonParamStoreId;
  struct StoreDef {
    Id id;
    bool withNew;
  };
  struct Case {
    const char* name;
    std::optional<std::vector<StoreDef>> stores;
    bool hasNewVal;
    std::optional<Id> expect;
  } cases[] = {
      {"no stores", std::nullopt, false, std::nullopt},
      {"empty stores", std::vector<StoreDef>{}, false, std::nullopt},
      {"localSys before globalSys", std::vector<StoreDef>{{Id::globalSys, false}, {Id::localSys, false}}, false,
       Id::localSys},
      {"localHw first", std::vector<StoreDef>{{Id::globalSys, true}, {Id::localSys, true}, {Id::localHw, true}},
       false, Id::localHw},
      {"only a store with a new value counts",
       std::vector<StoreDef>{{Id::globalSys, true}, {Id::localSys, false}}, true, Id::globalSys},
      {"none with a new value", std::vector<StoreDef>{{Id::localHw, false}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    JsonParam p(JsonParamType::misc, "k", "F", JsonParamKeyType::appSaveable, JsonParamValType::dword);
    if (c.stores) {
      p.stores.emplace();
      for (const auto& s : *c.stores)
        p.addStore(std::make_shared<JsonParamStore>(s.id, nullptr, s.withNew ? Json(1) : Json()));
    }
    auto got = p.getStore(c.hasNewVal);
    // isPersistent is true exactly when the store list is present and non-empty, whatever the
    // stores hold.
    EXPECT_EQ(p.isPersistent(), c.stores && !c.stores->empty()) << c.name;
    ASSERT_EQ(got != nullptr, c.expect.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->id, *c.expect) << c.name;
    }
  }
  // The first store with the preferred id wins.
  JsonParam p(JsonParamType::misc, "k", "F", JsonParamKeyType::appSaveable, JsonParamValType::dword);
  auto first = std::make_shared<JsonParamStore>(Id::localSys, 1);
  p.addStore(first);
  p.addStore(std::make_shared<JsonParamStore>(Id::localSys, 2));
  // The comparison is by pointer, so the store first added must be returned, not just one equal to
  // it.
  EXPECT_EQ(p.getStore(), first);
}

// The cases pin when a parameter counts as changed. A disabled parameter never is. A dynamic value
// counts when it differs from the current value by JSON type and number (1 equals 1.0, but not "1"
// or true), or when there is no current value. Lists and objects always count. A store's new value
// is compared with its saved value, or with the current value when nothing is saved, and any one
// differing store is enough.
TEST(SettingsRecords, IsChanged) {
  struct Case {
    const char* name;
    bool enabled;
    const char* curr;
    const char* newDyn;
    std::vector<std::pair<const char*, const char*>> stores;  // (SavedVal, NewVal), "" = absent
    bool expect;
  } cases[] = {
      {"disabled never changes", false, "4", "5", {{"1", "2"}}, false},
      {"nothing asked", true, "4", "", {{"4", ""}}, false},
      {"new dynamic value differs", true, "4", "5", {}, true},
      {"new dynamic value equal", true, "4", "4", {}, false},
      {"1 equals 1.0", true, "1", "1.0", {}, false},
      {"number never equals its text", true, "1", "\"1\"", {}, true},
      {"flag never equals a number", true, "1", "true", {}, true},
      {"dynamic value without current value", true, "", "5", {}, true},
      {"list value always changed", true, "[1]", "[1]", {}, true},
      {"object value always changed", true, "{}", "{}", {}, true},
      {"store new value equals current when nothing saved", true, "4", "", {{"", "4"}}, false},
      {"store new value differs from saved", true, "4", "", {{"3", "4"}}, true},
      {"store new value equals saved", true, "7", "", {{"4", "4.0"}}, false},
      {"second store differs", true, "4", "", {{"4", "4"}, {"", "5"}}, true},
      {"store text values", true, "\"on\"", "", {{"\"off\"", "\"off\""}}, false},
  };
  // An empty string becomes a null Json, which is how absent values are expressed in the case
  // table.
  auto parse = [](const char* s) { return *s ? Json::parse(s) : Json(); };
  for (const auto& c : cases) {
    JsonParam p(JsonParamType::misc, "k", "F", JsonParamKeyType::appSaveable, JsonParamValType::dword);
    p.enabled = c.enabled;
    p.currVal = parse(c.curr);
    p.newDynVal = parse(c.newDyn);
    for (const auto& [saved, nv] : c.stores)
      p.addStore(std::make_shared<JsonParamStore>(JsonParamStoreId::localHw, parse(saved), parse(nv)));
    EXPECT_EQ(p.isChanged(), c.expect) << c.name;
  }
}

// Parameter equality and hash use only the parameter type and key, so a differing friendly name,
// key type or value type still compares equal. Profiles compare by key, and stores by id, ignoring
// their values.
TEST(SettingsRecords, EqualityAndTextForms) {
  JsonParam a(JsonParamType::misc, "k", "First", JsonParamKeyType::appSaveable, JsonParamValType::dword);
  JsonParam b(JsonParamType::misc, "k", "Second", JsonParamKeyType::notSaveable, JsonParamValType::ascii);
  JsonParam c(JsonParamType::ethtool, "k", "First", JsonParamKeyType::appSaveable, JsonParamValType::dword);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a == c);
  EXPECT_EQ(a.toString(), "First");
  EXPECT_TRUE(JsonProfile("x", "One") == JsonProfile("x", "Two"));
  EXPECT_EQ(JsonProfile("x", "One").hash(), JsonProfile("x").hash());
  EXPECT_FALSE(JsonProfile("x") == JsonProfile("y"));
  EXPECT_TRUE(JsonParamStore(JsonParamStoreId::localSys, 1) == JsonParamStore(JsonParamStoreId::localSys, 2));
  // Each store id has a fixed display text.
  EXPECT_EQ(JsonParamStore(JsonParamStoreId::localHw).toString(), "Device store");
  EXPECT_EQ(JsonParamStore(JsonParamStoreId::localSys).toString(), "System store (device)");
  EXPECT_EQ(JsonParamStore(JsonParamStoreId::globalSys).toString(), "System store (global)");
}

// The override changes only the word used in the issue messages: the reboot message reads "system
// profile changes" instead of "adapter profile changes".
struct SystemLike : JsonDiagIssues {
  std::string diagDesc() const override { return "system"; }
};

TEST(SettingsRecords, DiagFromProfileSts) {
  JsonDiagIssues adapter;
  JsonProfileSts sts;
  // With both flags absent, the call still creates the list, leaving it empty. diagMinimize then
  // resets that empty list to absent.
  adapter.diagFromProfileSts(&sts);  // both flags absent: only the empty list
  ASSERT_TRUE(adapter.diagIssues);
  EXPECT_TRUE(adapter.diagIssues->empty());
  adapter.diagMinimize();
  EXPECT_FALSE(adapter.diagIssues);

  sts.isChanged = true;
  sts.rebootRequired = true;
  // Both flags set give two issues, profile change first and reboot second, each with its fixed
  // message.
  adapter.diagFromProfileSts(&sts);
  ASSERT_EQ(adapter.diagIssues->size(), 2u);
  EXPECT_EQ((*adapter.diagIssues)[0]->key, JsonDiagKey::profileChanged);
  EXPECT_EQ((*adapter.diagIssues)[0]->message,
            "The adapter configuration changed since the saved profile was last applied.");
  EXPECT_EQ((*adapter.diagIssues)[1]->key, JsonDiagKey::rebootRequired);
  EXPECT_EQ((*adapter.diagIssues)[1]->message,
            "A system reboot is required for adapter profile changes to take effect.");

  SystemLike sys;
  sts.isChanged = false;
  // With isChanged false, only the reboot issue is built.
  sys.diagFromProfileSts(&sts);
  ASSERT_EQ(sys.diagIssues->size(), 1u);
  EXPECT_EQ((*sys.diagIssues)[0]->message,
            "A system reboot is required for system profile changes to take effect.");
}

}  // namespace
}  // namespace orv
