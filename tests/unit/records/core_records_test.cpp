/*
 * Unit tests for the base record types. They cover status entries on a record: adding, merging,
 * trimming and checking severity. They also cover strict decoding, which throws DecodeError on bad
 * input, and the JSON written for actions, resources, the root and collections. Further tests pin
 * resource ordering and identity, integer decoding of reals, and parsing of the OS type.
 */
#include <gtest/gtest.h>

#include "records/core_records.h"

namespace orv {
namespace {

// Serializes through toJson and dumps compactly, so the expectations compare exact text, including
// key order.
std::string dump(JsonData& d) { return d.toJson().dump(); }

TEST(CoreRecords, StatusEntriesWriteInOrderWithSeverityAndId) {
  JsonData d;
  EXPECT_EQ(dump(d), "{}");
  // addSts returns the record, so calls chain. It defaults to severity error and writes no Id key
  // when none is given.
  d.addSts("x").addSts("y", JsonStsSev::info, JsonStsId::devNotFound);
  EXPECT_EQ(dump(d),
            R"({"Status":[{"Message":"x","Severity":"error"},)"
            R"({"Message":"y","Severity":"info","Id":"devNotFound"}]})");
}

TEST(CoreRecords, EmptyStatusListIsTrimmed) {
  JsonData d;
  d.status.emplace();
  EXPECT_EQ(dump(d), "{}");
  // Writing trims an empty status list and also resets the optional on the record itself.
  EXPECT_FALSE(d.status.has_value());
}

TEST(CoreRecords, MergeAppendsWithoutChangingTheSource) {
  JsonData a, b;
  a.addSts("a1");
  b.addSts("b1").addSts("b2");
  auto before = &*a.status;
  (void)before;
  // Appends b's entries after a's own, so the order is a1, b1, b2.
  a.mergeSts(&b);
  ASSERT_EQ(a.status->size(), 3u);
  EXPECT_EQ((*a.status)[0]->message, "a1");
  EXPECT_EQ((*a.status)[2]->message, "b2");
  EXPECT_EQ(b.status->size(), 2u);
  EXPECT_EQ((*a.status)[1], (*b.status)[0]);  // entries are shared
  JsonData c;
  // Merging from null or from itself adds nothing, and an empty record keeps no status list.
  c.mergeSts(nullptr);
  c.mergeSts(&c);
  EXPECT_FALSE(c.status.has_value());
}

// Only alert, critical and error count as errors; info and warning do not.
TEST(CoreRecords, SeverityChecks) {
  struct Case {
    const char* name;
    std::vector<JsonStsSev> sevs;
    bool anyError;
  } cases[] = {
      {"none", {}, false},
      {"info and warning only", {JsonStsSev::info, JsonStsSev::warning}, false},
      {"single alert", {JsonStsSev::alert}, true},
      {"critical", {JsonStsSev::warning, JsonStsSev::critical}, true},
      {"error", {JsonStsSev::error}, true},
  };
  for (const auto& c : cases) {
    JsonData d;
    for (auto s : c.sevs) d.addSts("m", s);
    EXPECT_EQ(d.hasAnyErrorSts(), c.anyError) << c.name;
  }
}

TEST(CoreRecords, StsDecoding) {
  auto s = JsonSts::fromJson(Json::parse(R"({"Message":"m"})"));
  // A missing or null Severity decodes as error, and a missing Id stays absent.
  EXPECT_EQ(s->severity, JsonStsSev::error);
  EXPECT_FALSE(s->id);
  s = JsonSts::fromJson(Json::parse(R"({"Message":"m","Severity":null,"Id":"sysNotFound"})"));
  EXPECT_EQ(s->severity, JsonStsSev::error);
  EXPECT_EQ(s->id, JsonStsId::sysNotFound);
}

TEST(CoreRecords, DecodingFailures) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const Json&)> decode;
  } cases[] = {
      {"severity outside table", R"({"Message":"m","Severity":"fatal"})",
       [](const Json& j) { JsonSts::fromJson(j); }},
      {"missing required message", R"({"Severity":"info"})", [](const Json& j) { JsonSts::fromJson(j); }},
      {"null required message", R"({"Message":null})", [](const Json& j) { JsonSts::fromJson(j); }},
      {"number where string expected", R"({"Message":5})", [](const Json& j) { JsonSts::fromJson(j); }},
      {"unknown command", R"({"Url":"/a","Commands":["reset","reboot"]})",
       [](const Json& j) { JsonAction::fromJson(j); }},
      {"command not a string", R"({"Url":"/a","Commands":[1]})", [](const Json& j) { JsonAction::fromJson(j); }},
      {"commands missing", R"({"Url":"/a"})", [](const Json& j) { JsonAction::fromJson(j); }},
      {"url missing", R"({"Commands":[]})", [](const Json& j) { JsonAction::fromJson(j); }},
      {"query params not an object", R"({"Url":"/a","QueryParams":[]})",
       [](const Json& j) { JsonRsrc::fromJson(j); }},
      {"not an object", R"([1])", [](const Json& j) { JsonRsrc::fromJson(j); }},
      {"bad status entry", R"({"Status":[{"Severity":"info"}]})", [](const Json& j) { JsonData::fromJson(j); }},
      {"register client field missing", R"({"ClientType":"a","ProductId":"b"})",
       [](const Json& j) { JsonRegisterClient::fromJson(j); }},
  };
  for (const auto& c : cases) {
    // Each case must throw DecodeError in particular; any other exception, or none, fails the
    // case.
    EXPECT_THROW(c.decode(Json::parse(c.json)), DecodeError) << c.name;
  }
}

TEST(CoreRecords, ActionRoundTripAndUnknownKeysIgnored) {
  auto a = JsonAction::fromJson(Json::parse(
      R"({"Url":"/x/Rescan","Commands":["exec","delete"],"Command":"delete","Extra":{"a":1}})"));
  EXPECT_FALSE(a->queryParams);  // decoding leaves a missing map absent
  // The unknown key Extra is dropped, and the known keys are written in a fixed order.
  EXPECT_EQ(a->toJson().dump(), R"({"Url":"/x/Rescan","Commands":["exec","delete"],"Command":"delete"})");
}

TEST(CoreRecords, ResourceQueryParamsWrittenUntrimmedUntilMinimized) {
  JsonRsrc r("/api/v1/Systems/srv7", "srv7");
  // A new resource writes an empty QueryParams object; minimize() removes it from the output.
  EXPECT_EQ(r.toJson().dump(), R"({"Url":"/api/v1/Systems/srv7","Id":"srv7","QueryParams":{}})");
  r.minimize();
  EXPECT_EQ(r.toJson().dump(), R"({"Url":"/api/v1/Systems/srv7","Id":"srv7"})");
  auto d = JsonRsrc::fromJson(Json::parse(R"({"Url":"/u","QueryParams":{"collection":["adap","mpd"]}})"));
  ASSERT_TRUE(d->queryParams);
  EXPECT_EQ(d->queryParams->at("collection").size(), 2u);
}

// Ids compare by their numbers, not as text: "2" comes before "10", and "eth10" comes after
// "eth2". The last case puts "0x10" above "15", which plain text comparison would not give.
TEST(CoreRecords, ResourceOrdering) {
  struct Case {
    std::optional<std::string> a, b;
    int expect;
  } cases[] = {
      {"2", "10", -1}, {"10", "2", 1},     {"eth10", "eth1", 1}, {"eth10", "eth2", -1},
      {"x", "x", 0},   {std::nullopt, "1", -1}, {"1", std::nullopt, -1}, {"0x10", "15", 1},
  };
  for (const auto& c : cases) {
    JsonRsrc a("/a", c.a), b("/b", c.b);
    EXPECT_EQ(a.compareTo(b), c.expect) << c.a.value_or("-") << " vs " << c.b.value_or("-");
  }
}

TEST(CoreRecords, ResourceIdentity) {
  // Resources with the same id are the same whatever their URLs. Without ids, the URLs decide. An
  // id on only one side never matches.
  EXPECT_TRUE(JsonRsrc("/a", "1").sameIdentity(JsonRsrc("/b", "1")));
  EXPECT_TRUE(JsonRsrc("/a").sameIdentity(JsonRsrc("/a")));
  EXPECT_FALSE(JsonRsrc("/a").sameIdentity(JsonRsrc("/b")));
  EXPECT_FALSE(JsonRsrc("/a", "1").sameIdentity(JsonRsrc("/a")));
  EXPECT_EQ(JsonRsrc("/a", "1").identityHash(), JsonRsrc("/b", "1").identityHash());
}

TEST(CoreRecords, RootWithSystemLinkAndEmptyCollection) {
  auto ver = std::make_shared<JsonVersion>(1, 0, 14, 3, "6f1591867828", "1.00.14");
  JsonRoot root("/api/v1", "Orvane Storage", ver);
  // A collection with no URL is empty and is left out of the root's JSON entirely.
  root.systems = std::make_shared<JsonSystemCollection>(std::nullopt);
  EXPECT_EQ(root.toJson().dump(),
            R"({"Url":"/api/v1","Name":"Orvane Storage","Version":{"Major":1,"Minor":0,"Patch":14,)"
            R"("BldType":3,"Changeset":"6f1591867828","Version":"1.00.14"}})");

  root.systems = std::make_shared<JsonSystemCollection>("/api/v1/Systems");
  auto link = std::make_shared<JsonSystemRsrc>("/api/v1/Systems/srv7", "srv7");
  link->osType = JsonOsType::linux;
  root.systems->addUrl(link);
  root.systems->addUrl(std::make_shared<JsonSystemRsrc>("/other", "srv7"));  // same id: dropped
  EXPECT_EQ(root.toJson().dump(),
            R"({"Url":"/api/v1","Name":"Orvane Storage","Version":{"Major":1,"Minor":0,"Patch":14,)"
            R"("BldType":3,"Changeset":"6f1591867828","Version":"1.00.14"},"Systems":{"Url":"/api/v1/Systems",)"
            R"("Urls":[{"Url":"/api/v1/Systems/srv7","Id":"srv7","QueryParams":{},"OsType":"linux"}]}})");
}

TEST(CoreRecords, CollectionEmptiness) {
  JsonSystemCollection c(std::nullopt);
  EXPECT_TRUE(c.isEmpty());
  EXPECT_EQ(c.toJson().dump(), "{}");
  JsonSystemCollection u("/api/v1/Systems");
  EXPECT_FALSE(u.isEmpty());
  EXPECT_EQ(u.toJson().dump(), R"({"Url":"/api/v1/Systems"})");
}

TEST(CoreRecords, IntegerAndRealCodecs) {
  struct Case {
    const char* json;
    bool ok;
    // Reals are truncated toward zero. Text, booleans and reals outside the int64 range, such as
    // 1e300, throw.
    int64_t value;
  } cases[] = {
      {"2.9", true, 2}, {"-2.9", true, -2}, {"7", true, 7}, {"\"7\"", false, 0}, {"true", false, 0},
      {"1e300", false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    if (c.ok) {
      Codec<int64_t>::read(Json::parse(c.json), v);
      EXPECT_EQ(v, c.value) << c.json;
    } else {
      EXPECT_THROW(Codec<int64_t>::read(Json::parse(c.json), v), DecodeError) << c.json;
    }
  }
  // Whole-valued doubles keep their ".0" when dumped.
  EXPECT_EQ(Json(15.0).dump(), "15.0");
  EXPECT_EQ(Json(0.1).dump(), "0.1");
}

TEST(CoreRecords, OsTypeFromStringIsCaseSensitive) {
  EXPECT_EQ(jsonOsTypeFromString("linux"), JsonOsType::linux);
  EXPECT_FALSE(jsonOsTypeFromString("Linux"));
}

}  // namespace
}  // namespace orv
