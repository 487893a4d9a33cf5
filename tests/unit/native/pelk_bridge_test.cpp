// The library channel and result decoding against tiny fixture libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "native/pelk_dll.h"
#include "native/pelk_ops.h"
#include "native/pelk_result.h"
#include "records/pcie_records.h"
#include "records/storage_records.h"

namespace orv {
namespace {

// Holds its own handle on the echo fixture so that the fixture's counters survive the bridge's
// load and unload around every call.
class EchoLib : public ::testing::Test {
 protected:
  // The fixture is opened before any bridge call and held until TearDown. This keeps it loaded, so
  // its counters and its set reply survive the bridge's own loading and unloading.
  void SetUp() override {
    handle_ = dlopen(FIXTURE_PELK_ECHO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    // Counters and the reply start fresh for every test.
    call<void (*)()>("fixture_reset")();
  }
  void TearDown() override {
    if (!handle_) return;
    call<void (*)()>("fixture_reset")();  // releases the fixture's copy of the reply
    dlclose(handle_);
  }
  // Looks up a fixture export by name and casts it to F. A missing export is marked as a test
  // failure, but the pointer is still returned.
  template <class F>
  F call(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(handle_, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  void reply(int rc, const char* json) { call<void (*)(int, const char*)>("fixture_set_reply")(rc, json); }
  int freeCount() { return call<int (*)()>("fixture_free_count")(); }
  int badFrees() { return call<int (*)()>("fixture_bad_free_count")(); }
  int outstanding() { return call<int (*)()>("fixture_outstanding")(); }
  Json lastCall() { return Json::parse(call<const char* (*)()>("fixture_last_call")()); }
  // The first path is the echo fixture; the second names a file that does not exist.
  PelkPaths paths() const { return PelkPaths{FIXTURE_PELK_ECHO, "/nonexistent/pelk"}; }

  void* handle_ = nullptr;
};

// Status messages in their order; empty when there is no answer or no status list.
std::vector<std::string> messages(const std::shared_ptr<JsonData>& d) {
  std::vector<std::string> m;
  if (d && d->status)
    for (const auto& s : *d->status) m.push_back(s->message);
  return m;
}

// True only when the dynamic type is exactly JsonData and not a record derived from it, which is
// the form a failed decode takes here.
bool isBareJsonData(const std::shared_ptr<JsonData>& d) { return d && typeid(*d) == typeid(JsonData); }

// A minimal adapter record that decodes as a JsonPcieFunc.
constexpr const char* kFunc = R"({"Url":"/api/v1/Systems/s/PcieFunctions/0123","Id":"0123","AdapterType":9})";

struct DecodeCase {
  const char* name;
  int rc;
  const char* text;  // null: the library answers no text
  bool success;
  std::vector<std::string> messages;
  // When set, the expected severity of the first status entry.
  std::optional<JsonStsSev> firstSeverity;
};

class DecodeTable : public EchoLib, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTable, AnswersRecordOrFailureAndReleasesEveryText) {
  const auto& c = GetParam();
  // The fixture will answer the next library call with this rc and text.
  reply(c.rc, c.text);
  auto answer = pelkAdapGetInfo("/api/v1/Systems/s/PcieFunctions/0123", 1, "0123", paths());
  ASSERT_TRUE(answer);
  // Only rc 0 with text that decodes gives a JsonPcieFunc.
  EXPECT_EQ(asPelkRecord<JsonPcieFunc>(answer) != nullptr, c.success);
  if (!c.success) {
    EXPECT_TRUE(isBareJsonData(answer));
  }
  EXPECT_EQ(messages(answer), c.messages);
  if (c.firstSeverity) {
    EXPECT_EQ(answer->status->front()->severity, *c.firstSeverity);
  }
  // One release for every text handed out, none for a null one, none of a foreign pointer.
  EXPECT_EQ(freeCount(), c.text ? 1 : 0);
  EXPECT_EQ(badFrees(), 0);
  EXPECT_EQ(outstanding(), 0);
}

// With a failure rc, a null text, a missing Status or an empty Status all give "Plugin failed to
// allocate memory". A Status that is not a list, or an entry with no Message, gives "Invalid
// plugin response". With rc 0, non-object text and an empty object give a bare answer with no
// messages. Another record type keeps its status, and wrongly typed fields give the deserialize
// message.
INSTANTIATE_TEST_SUITE_P(
    Results, DecodeTable,
    ::testing::Values(
        DecodeCase{"success", 0, kFunc, true, {}, {}},
        DecodeCase{"failureKeepsItsWarning", 3, R"({"Status":[{"Message":"busy","Severity":"warning"}]})",
                   false, {"busy"}, JsonStsSev::warning},
        DecodeCase{"failureWithNullText", 5, nullptr, false, {"Plugin failed to allocate memory"},
                   JsonStsSev::error},
        DecodeCase{"failureWithoutStatus", 2, R"({"Url":"x"})", false, {"Plugin failed to allocate memory"}, {}},
        DecodeCase{"failureWithEmptyStatus", 2, R"({"Status":[]})", false, {"Plugin failed to allocate memory"}, {}},
        DecodeCase{"failureWithMalformedStatus", 4, R"({"Status":"bad"})", false, {"Invalid plugin response"},
                   JsonStsSev::error},
        DecodeCase{"failureWithEntryLackingMessage", 4, R"({"Status":[{"Severity":"info"}]})", false,
                   {"Invalid plugin response"}, {}},
        DecodeCase{"successNotJson", 0, "not json at all", false, {}, {}},
        DecodeCase{"successJsonArray", 0, "[1,2]", false, {}, {}},
        DecodeCase{"successEmptyObject", 0, "{}", false, {}, {}},
        DecodeCase{"successOtherTypeKeepsStatus", 0, R"({"Status":[{"Message":"m","Severity":"info"}],"X":1})",
                   false, {"m"}, JsonStsSev::info},
        DecodeCase{"successUndecodable", 0, R"({"Id":7,"Status":5})", false,
                   {"Update PelkJsonResult.deserialize()."}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EchoLib, EmptyCollectionTextIsNoDiscovery) {
  // Every key of a collection is optional; no usable output must still not read as success.
  reply(0, "garbage");
  // Text that is not JSON gives a bare answer, not an empty collection.
  auto answer = pelkAdapDiscList("/api/v1/Systems/s", 1, paths());
  EXPECT_TRUE(isBareJsonData(answer));
  // An object holding only Url still decodes as a collection.
  reply(0, R"({"Url":"/api/v1/Systems/s/PcieFunctions"})");
  EXPECT_TRUE(asPelkRecord<JsonPcieFuncCollection>(pelkAdapDiscList("/api/v1/Systems/s", 1, paths())));
}

TEST_F(EchoLib, TextNotUtf8IsAnErrorAfterItWasReleased) {
  // The byte 0xFF never occurs in valid UTF-8.
  reply(0, "{\"Url\":\"\xff\"}");
  EXPECT_THROW(pelkAdapGetInfo("/p", 1, "0123", paths()), PelkError);
  // The text is released exactly once even though decoding throws.
  EXPECT_EQ(freeCount(), 1);
  EXPECT_EQ(outstanding(), 0);
}

TEST_F(EchoLib, RepeatedCallsEachReleaseTheirText) {
  reply(0, kFunc);
  for (int i = 0; i < 5; ++i) pelkAdapGetInfo("/p", 1, "0123", paths());
  // Null replies must add no release, so after these three calls the count stays at 5.
  reply(0, nullptr);
  for (int i = 0; i < 3; ++i) pelkMpdGetInfo("/p", "0", paths());
  EXPECT_EQ(freeCount(), 5);
  EXPECT_EQ(badFrees(), 0);
}

// ---- What each operation puts into the native records -----------------------------------------

struct FillCase {
  const char* name;
  std::function<void(const PelkPaths&)> op;
  Json expected;  // members of the fixture's record of the call that must match
};

class FillTable : public EchoLib, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillTable, FillsTheNativeRecords) {
  // A null reply is enough here; only the arguments the fixture recorded are checked.
  reply(0, nullptr);
  GetParam().op(paths());
  Json got = lastCall();
  // Only keys listed in expected are compared; got[k] on a key the fixture did not record reads
  // null.
  for (const auto& [k, v] : GetParam().expected.items()) EXPECT_EQ(got[k], v) << k << " in " << got.dump();
}

// The bytes sum to 1 + 2 + 3 + 250 = 256. The updFlash case expects this as dataSum with dataLen
// 4, showing the image reaches the library whole.
const std::vector<uint8_t> kImage{1, 2, 3, 250};

// The adapter disc list passes port -1 and an empty adapter id. Storage calls pass flags 1, and
// kPelkStorQueryLevel arrives as 4. Director calls pass flags -1 and a null path-set id unless one
// is given. The beacon passes start 1 for on and 0 for off.
INSTANTIATE_TEST_SUITE_P(
    Operations, FillTable,
    ::testing::Values(
        FillCase{"adapDiscListHasEmptyIdAndNoElement",
                 [](const PelkPaths& p) { pelkAdapDiscList("/api/v1/Systems/s", 3, p); },
                 {{"fn", "PelkAdapDiscList"}, {"flags", 3}, {"portNum", -1}, {"adapId", ""},
                  {"rsrcPath", "/api/v1/Systems/s"}, {"reservedNull", true}, {"dataNull", true}, {"dataLen", 0}}},
        FillCase{"portGetInfo", [](const PelkPaths& p) { pelkAdapPortGetInfo("/port", 1, "0123", 1, p); },
                 {{"fn", "PelkAdapPortGetInfo"}, {"portNum", 1}, {"adapId", "0123"}, {"rsrcPath", "/port"}}},
        FillCase{"phyResetStats", [](const PelkPaths& p) { pelkAdapPhyResetStats("/phy", 1, "0200", 3, p); },
                 {{"fn", "PelkAdapPhyResetStats"}, {"portNum", 3}, {"adapId", "0200"}}},
        FillCase{"connGetInfo", [](const PelkPaths& p) { pelkAdapConnGetInfo("/conn", 1, "0200", 0, p); },
                 {{"fn", "PelkAdapConnGetInfo"}, {"portNum", 0}}},
        FillCase{"updFlashCopiesTheImage",
                 [](const PelkPaths& p) { pelkAdapUpdFlash("/f", 1, "0123", kImage, p); },
                 {{"fn", "PelkAdapUpdFlash"}, {"portNum", -1}, {"dataNull", false}, {"dataLen", 4}, {"dataSum", 256}}},
        FillCase{"beaconOnPassesOne", [](const PelkPaths& p) { pelkAdapLocateBeacon("/f", 1, "0123", true, p); },
                 {{"fn", "PelkAdapLocateBeacon"}, {"start", 1}}},
        FillCase{"beaconOffPassesZero", [](const PelkPaths& p) { pelkAdapLocateBeacon("/f", 1, "0123", false, p); },
                 {{"fn", "PelkAdapLocateBeacon"}, {"start", 0}}},
        FillCase{"storDiscListUsesFlagsOne",
                 [](const PelkPaths& p) { pelkStorDiscList("0123", "/f", kPelkStorQueryLevel, -1, p); },
                 {{"fn", "PelkStorDiscList"}, {"flags", 1}, {"portNum", -1}, {"queryLevel", 4}, {"targetId", -1},
                  {"luId", -1}, {"adapId", "0123"}}},
        FillCase{"storTargGetInfo",
                 [](const PelkPaths& p) { pelkStorTargGetInfo("0123", 1, kPelkStorQueryLevel, "/t", -1, p); },
                 {{"fn", "PelkStorTargGetInfo"}, {"flags", 1}, {"portNum", 1}, {"targetId", -1}, {"luId", -1},
                  {"rsrcPath", "/t"}}},
        FillCase{"storLuGetInfo",
                 [](const PelkPaths& p) { pelkStorLuGetInfo("0200", 5, "/lu", 0, kPelkStorQueryLevel, 2, p); },
                 {{"fn", "PelkStorLuGetInfo"}, {"portNum", 0}, {"targetId", 2}, {"luId", 5}, {"rsrcPath", "/lu"}}},
        FillCase{"mpdDiscListHasEmptyDirector", [](const PelkPaths& p) { pelkMpdDiscList("/s", p); },
                 {{"fn", "PelkMpdDiscList"}, {"flags", -1}, {"mpdId", ""}, {"psId", nullptr},
                  {"reservedNull", true}, {"reserved3", 0}}},
        FillCase{"mpdGetInfoHasNoPathSet", [](const PelkPaths& p) { pelkMpdGetInfo("/d", "1", p); },
                 {{"fn", "PelkMpdGetInfo"}, {"mpdId", "1"}, {"psId", nullptr}, {"rsrcPath", "/d"}}},
        FillCase{"mpdRescan", [](const PelkPaths& p) { pelkMpdRescan("/d", "1", p); }, {{"fn", "PelkMpdRescan"}}},
        FillCase{"mpCfgFileSave", [](const PelkPaths& p) { pelkMpCfgFileSave("/d", "1", p); },
                 {{"fn", "PelkMpCfgFileSave"}}},
        FillCase{"mpPsDiscList", [](const PelkPaths& p) { pelkMpPsDiscList("/d", "1", p); },
                 {{"fn", "PelkMpPsDiscList"}, {"psId", nullptr}}},
        FillCase{"mpPsGetInfoPassesPathSet", [](const PelkPaths& p) { pelkMpPsGetInfo("/ps", "0", "7", p); },
                 {{"fn", "PelkMpPsGetInfo"}, {"mpdId", "0"}, {"psId", "7"}, {"flags", -1}}},
        FillCase{"mpPsResetStats", [](const PelkPaths& p) { pelkMpPsResetStats("/ps", "0", "1", p); },
                 {{"fn", "PelkMpPsResetStats"}, {"psId", "1"}}},
        FillCase{"mpPsCommitCfg", [](const PelkPaths& p) { pelkMpPsCommitCfg("/ps", "0", "1", p); },
                 {{"fn", "PelkMpPsCommitCfg"}, {"psId", "1"}}},
        FillCase{"mpPsDeleteCfg", [](const PelkPaths& p) { pelkMpPsDeleteCfg("/ps", "0", "1", p); },
                 {{"fn", "PelkMpPsDeleteCfg"}, {"psId", "1"}}},
        FillCase{"mlxGetPhyStatsPassesTheName", [](const PelkPaths& p) { pelkMlxGetPhyStats("ens1f0", p); },
                 {{"fn", "PelkMlxGetPhyStats"}, {"name", "ens1f0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Loading ----------------------------------------------------------------------------------

bool isLoaded(const char* path) {
  // With RTLD_NOLOAD, dlopen returns a handle only when the library is already loaded, and that
  // handle adds a reference, so it is closed again at once.
  void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(PelkDllLoading, EveryCallLoadsAndUnloadsItsOwnInstance) {
  // The library is not loaded before the call or after it, though the call in between answered a
  // collection.
  ASSERT_FALSE(isLoaded(FIXTURE_PELK_PARTIAL));
  auto answer = pelkAdapDiscList("/api/v1/Systems/s", 1, PelkPaths{FIXTURE_PELK_PARTIAL, ""});
  EXPECT_TRUE(asPelkRecord<JsonPcieFuncCollection>(answer));
  EXPECT_FALSE(isLoaded(FIXTURE_PELK_PARTIAL));
}

TEST(PelkDllLoading, MissingExportIsAnErrorOnlyWhenCalled) {
  // The library loads (its other exports are fine), the missing one fails, and nothing stays loaded.
  try {
    // The partial fixture lacks this export. The call fails only when looking it up, and the error
    // names the missing function.
    pelkAdapGetInfo("/f", 1, "0123", PelkPaths{FIXTURE_PELK_PARTIAL, ""});
    FAIL() << "expected PelkError";
  } catch (const PelkError& e) {
    EXPECT_NE(std::string(e.what()).find("PelkAdapGetInfo"), std::string::npos) << e.what();
  }
  // Nothing stays loaded after the failure either.
  EXPECT_FALSE(isLoaded(FIXTURE_PELK_PARTIAL));
}

TEST(PelkDllLoading, MissingLibraryIsAnError) {
  EXPECT_THROW(pelkAdapDiscList("/s", 1, PelkPaths{"/nonexistent/libpelk.so", ""}), PelkError);
  // The script exists but is no shared library, so loading it fails as well.
  EXPECT_THROW(pelkMpdDiscList("/s", PelkPaths{ORVANES_FIXTURES_DIR "/native/tool_record.sh", ""}), PelkError);
}

TEST(PelkBindings, LooksEachSymbolUpOnceAndKeepsIt) {
  // Opens the partial fixture directly, without the per-call load.
  PelkDll dll(FIXTURE_PELK_PARTIAL);
  void* first = dll.bindings.symbol(PelkSym::PelkAdapDiscList);
  EXPECT_EQ(first, dlsym(dll.dylib, "PelkAdapDiscList"));
  // A second lookup returns the same pointer as the first.
  EXPECT_EQ(dll.bindings.symbol(PelkSym::PelkAdapDiscList), first);
  // An export the partial fixture lacks throws at lookup.
  EXPECT_THROW(dll.bindings.symbol(PelkSym::PelkMpPsDeleteCfg), PelkError);
  dll.close();
  // After close the handle is null, and even the symbol found before now throws, so no kept
  // pointer outlives the library.
  EXPECT_EQ(dll.dylib, nullptr);
  EXPECT_THROW(dll.bindings.symbol(PelkSym::PelkAdapDiscList), PelkError);
}

// ---- Small pieces -----------------------------------------------------------------------------

TEST(PelkJsonResult, FromExeParsesOnlyObjects) {
  // Only JSON objects are parsed: empty text and a JSON string leave json empty, and rc is kept as
  // given.
  EXPECT_EQ(PelkJsonResult::fromExe(0, R"({"A":1})").json, Json({{"A", 1}}));
  EXPECT_TRUE(PelkJsonResult::fromExe(0, "").json.empty());
  EXPECT_TRUE(PelkJsonResult::fromExe(1, "\"text\"").json.empty());
  EXPECT_EQ(PelkJsonResult::fromExe(7, "{}").rc, 7);
}

TEST(Utf8, ValidityAndUtf16Length) {
  EXPECT_TRUE(isValidUtf8("plain"));
  // Valid two-, three- and four-byte sequences in a row.
  EXPECT_TRUE(isValidUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  EXPECT_FALSE(isValidUtf8("\xff"));
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(isValidUtf8("\xe2\x82"));          // truncated
  EXPECT_EQ(utf16Length("abc"), 3u);
  // é and € count one unit each and the emoji two, so 1 + 1 + 2 = 4.
  EXPECT_EQ(utf16Length("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 4u);  // é € 😀
}

// ---- Adapter lists ----------------------------------------------------------------------------

std::shared_ptr<JsonPcieFunc> func(const char* id, bool supported) {
  auto f = std::make_shared<JsonPcieFunc>();
  f->url = std::string("/f/") + id;
  f->id = id;
  // A supported adapter gets kFunc's AdapterType; an unsupported one leaves it unset.
  if (supported) f->adapterType = JsonPcieFunc::fromJson(Json::parse(kFunc))->adapterType;
  return f;
}

TEST(AdapterLists, ListOfKeepsSetOrderAndAbsentIsEmpty) {
  // Given in the order 10 then 2, and kept that way: adapterListOf does not sort.
  PcieFuncSet set{func("10", true), func("2", false)};
  auto list = adapterListOf(set);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(*list[0]->id, "10");
  EXPECT_EQ(*list[1]->id, "2");
  // An absent set gives an empty list.
  EXPECT_TRUE(adapterListOf(std::nullopt).empty());
}

TEST(AdapterLists, SupportedAdaptersFiltersAndSortsNumerically) {
  // "3" is dropped as unsupported. Numeric ids sort by value, so 2 comes before 10, and the other
  // ids follow in text order.
  auto out = supportedAdapters({func("10", true), func("2", true), func("3", false), func("b", true), func("a", true)});
  std::vector<std::string> ids;
  for (const auto& f : out) ids.push_back(*f->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "10", "a", "b"}));
}

}  // namespace
}  // namespace orv
