// The record building of the storage and multipath families, on fixture records: no socket, no
// library.
#include "storage/storage_build.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <sstream>

#include "rest/json_body.h"
#include "rest/rest_response.h"

namespace orv {
namespace {

// Checks the record-building helpers of the storage and multipath families against JSON fixture
// files and hand-built resource chains, without any HTTP round trip. fixture reads a file from the
// storage fixtures folder and records a failure, without stopping the test, when the content is
// not a JSON object. Resource chains come from feeding a request path to RestRsrcRoot and then
// calling each level's fromParent, so the numbers and URLs under test are parsed from that path.
// mpdExpandMembers is a coroutine, so it runs on a local io_context with a lambda reader that
// records each request. Action checks are compared by their first status message, and notFoundOk
// by the HTTP status that restRspOf picks.
Json fixture(const std::string& name) {
  std::ifstream in(std::string(ORVANES_FIXTURES_DIR) + "/storage/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  Json j = Json::parse(ss.str(), nullptr, false);
  EXPECT_TRUE(j.is_object()) << name;
  return j;
}

// The chain of a request path, parsed down to level T.
std::shared_ptr<RestRsrcSystem> systemOf(const std::string& path) {
  // The whole path is parsed once at the root, and the system level is then taken from it. A path
  // may run deeper than the system, and the lower levels are built from it one fromParent call at
  // a time, as pcieOf and the tests below do.
  return RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(path));
}
std::shared_ptr<RestRsrcPcie> pcieOf(const std::string& path) { return RestRsrcPcie::fromParent(systemOf(path)); }

// ---- Storage ----------------------------------------------------------------------------------

TEST(StorRsrcNum, DecimalIdsOnly) {
  // Each case pairs an optional id with the number expected. -1 marks every id that is absent,
  // empty or not plain decimal digits, which includes a leading space, trailing letters, a hex
  // prefix and the unfilled route placeholder. The last two cases test the range limit: 2147483647
  // is the largest int32_t and is kept, while one more overflows and gives -1.
  struct Case {
    std::optional<std::string> id;
    int32_t num;
  } cases[] = {{"0", 0},          {"17", 17},        {"abc", -1},   {"", -1}, {std::nullopt, -1},
               {"3x", -1},        {" 3", -1},        {"0x10", -1},  {"<targId>", -1},
               {"2147483647", 2147483647}, {"2147483648", -1}};
  // value_or labels a failing case, with "(absent)" printed for the nullopt id.
  for (const auto& c : cases) EXPECT_EQ(storRsrcNum(c.id), c.num) << c.id.value_or("(absent)");
}

TEST(StorNumbers, TakenFromTheChain) {
  // The path carries port 1, target 7 and LU 3. Building targ and lu from port shows that each
  // number is read from its own level of the parsed chain, and that toString rebuilds the full
  // path.
  auto port = pcieOf("/api/v1/Systems/h/PcieFunctions/0123/Ports/1/StorageTargets/7/LogicalUnits/3");
  auto targ = RestRsrcStorTarg::fromParent(port);
  auto lu = RestRsrcStorLu::fromParent(targ);
  EXPECT_EQ(storPortNum(*lu), 1);
  EXPECT_EQ(storTargetNum(*lu), 7);
  EXPECT_EQ(storLuNum(*lu), 3);
  EXPECT_EQ(lu->toString(), "/api/v1/Systems/h/PcieFunctions/0123/Ports/1/StorageTargets/7/LogicalUnits/3");

  // A target id that is not a number, and a function instead of a port.
  auto bad = RestRsrcStorTarg::fromParent(pcieOf("/api/v1/Systems/h/PcieFunctions/3/Ports/0/StorageTargets/abc"));
  // abc is not decimal, so the target number falls back to -1, while the valid port 0 above it
  // still reads as 0.
  EXPECT_EQ(storTargetNum(*bad), -1);
  EXPECT_EQ(storPortNum(*bad), 0);
  // With no Ports segment, or with a port id x that is not decimal, storPortNum gives -1.
  EXPECT_EQ(storPortNum(*pcieOf("/api/v1/Systems/h/PcieFunctions/3/StorageTargets")), -1);
  EXPECT_EQ(storPortNum(*pcieOf("/api/v1/Systems/h/PcieFunctions/3/Ports/x/StorageTargets")), -1);
}

TEST(StorAddTargetsLink, OnlyNativeStorageAdapters) {
  // Only the FC and SAS adapter types discovered through tarvikDriver get a link. A network
  // adapter type, sysfs discovery or an absent method all leave storageTargets null.
  struct Case {
    const char* name;
    std::optional<JsonPcieAdapType> type;
    std::optional<JsonPcieDiscMethod> method;
    bool linked;
  } cases[] = {
      {"FC adapter through the native library", JsonPcieAdapType::fchba4, JsonPcieDiscMethod::tarvikDriver, true},
      {"SAS adapter", JsonPcieAdapType::sashba5, JsonPcieDiscMethod::tarvikDriver, true},
      {"network adapter", JsonPcieAdapType::cna3, JsonPcieDiscMethod::tarvikDriver, false},
      {"storage adapter read from sysfs", JsonPcieAdapType::fchba4, JsonPcieDiscMethod::sysfs, false},
      {"no discovery method", JsonPcieAdapType::fchba4, std::nullopt, false},
  };
  auto rsrc = pcieOf("/api/v1/Systems/h/PcieFunctions/0123");
  for (const auto& c : cases) {
    // A fresh function record is made for each case, so a link set by an earlier case cannot carry
    // over into the next.
    JsonPcieFunc func("0123", "/api/v1/Systems/h/PcieFunctions/0123");
    func.adapterType = c.type;
    func.discMethod = c.method;
    storAddTargetsLink(func, *rsrc);
    // ASSERT ends the test before the dereference below whenever an expected link is missing.
    ASSERT_EQ(func.storageTargets != nullptr, c.linked) << c.name;
    if (c.linked) {
      // The link is an object with only a Url, which is the function's own path with
      // /StorageTargets appended.
      EXPECT_EQ(func.storageTargets->toJson().dump(),
                R"({"Url":"/api/v1/Systems/h/PcieFunctions/0123/StorageTargets"})")
          << c.name;
    }
  }
}

// ---- Path-set status issue ----------------------------------------------------------------------

TEST(MpPsStatusIssue, RaisedForEveryStateButOnline) {
  // The fixture holds five path sets, in the same order as expected.
  auto coll = JsonMpPathSetCollection::fromJson(fixture("path_sets.json"));
  ASSERT_TRUE(coll->members);
  // An issue is expected for every reported state except online, and none when no state is
  // reported. The message falls back from target and LUN, to the path set identifier, to the plain
  // id, as the three messages show.
  const std::vector<std::optional<std::string>> expected = {
      std::nullopt,
      "Target ID 0, LUN 1 status is Degraded.",
      "Path set 600a0b8000112233000000000000beef status is Offline.",  // no target id
      "Path set 3 status is Changed.",                                 // no identifier, no text
      std::nullopt,                                                    // no state reported
  };
  ASSERT_EQ(coll->members->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    auto& ps = *coll->members->items()[i];
    // The return value tells whether an issue was added, and it must match whether a message is
    // expected.
    EXPECT_EQ(mpPsAddStatusIssue(ps), expected[i].has_value()) << i;
    if (!expected[i]) {
      // Where no issue is expected, diagIssues may be absent or empty, but never filled.
      EXPECT_FALSE(ps.diagIssues && !ps.diagIssues->empty()) << i;
      continue;
    }
    Json j = ps.toJson();
    ASSERT_TRUE(j.contains("DiagIssues")) << i;
    // Exactly one issue is expected, and it must carry the key mpPsStatus.
    ASSERT_EQ(j["DiagIssues"].size(), 1u);
    EXPECT_EQ(j["DiagIssues"][0]["Key"], "mpPsStatus");
    EXPECT_EQ(j["DiagIssues"][0]["Message"], *expected[i]);
  }
}

// ---- Collection expansion -----------------------------------------------------------------------

TEST(MpdExpandMembers, FullRecordsInLinkOrderUnreadableLeftOut) {
  auto coll = JsonMpDirectorCollection::fromJson(fixture("mp_directors.json"));
  auto system = systemOf("/api/v1/Systems/host7");
  std::vector<std::string> asked;
  // The reader records every URL it is asked for. It answers director 9 with an error status
  // record instead of a director, which makes member 9 the unreadable case.
  MpdReader read = [&](std::shared_ptr<RestRsrcMpd> mpd) -> asio::awaitable<JsonDataPtr> {
    asked.push_back(mpd->toString());
    if (mpd->id == "9") co_return restStsCreate("Multipath director 9 not found.", JsonStsSev::error, JsonStsId::mpdNotFound);
    auto dir = std::make_shared<JsonMpDirector>(*mpd->id, mpd->toString());
    dir->modelName = "director " + *mpd->id;
    co_return dir;
  };
  asio::io_context io;
  asio::co_spawn(io, mpdExpandMembers(*coll, *system, read), asio::detached);
  io.run();

  // Links are read one by one in the fixture's listed order, so 9 is read before 2.
  EXPECT_EQ(asked, (std::vector<std::string>{"/api/v1/Systems/host7/MpDirectors/0", "/api/v1/Systems/host7/MpDirectors/1",
                                             "/api/v1/Systems/host7/MpDirectors/9",
                                             "/api/v1/Systems/host7/MpDirectors/2"}));
  ASSERT_TRUE(coll->members);
  std::vector<std::string> ids;
  for (const auto& m : *coll->members) ids.push_back(m->id.value_or(""));
  // The error record for 9 is left out of Members, and the remaining directors keep their link
  // order.
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "1", "2"}));
  Json j = coll->toJson();
  EXPECT_EQ(j["Urls"].size(), 4u);  // the links stay
  // Members[1] is the record built by the reader for director 1, so full records take the place of
  // the bare links.
  EXPECT_EQ(j["Members"][1]["ModelName"], "director 1");
}

TEST(MpdExpandMembers, NoLinksGivesEmptyMembers) {
  // The collection is built with a URL but with neither links nor members.
  JsonMpDirectorCollection coll(std::string("/api/v1/Systems/host7/MpDirectors"), std::nullopt, std::nullopt);
  int calls = 0;
  MpdReader read = [&](std::shared_ptr<RestRsrcMpd>) -> asio::awaitable<JsonDataPtr> {
    ++calls;
    co_return nullptr;
  };
  asio::io_context io;
  asio::co_spawn(io, mpdExpandMembers(coll, *systemOf("/api/v1/Systems/host7"), read), asio::detached);
  io.run();
  // With no links there is no read at all, yet members is still set to an empty list rather than
  // left absent.
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(coll.members);
  EXPECT_TRUE(coll.members->empty());
}

// ---- Action checks --------------------------------------------------------------------------------

std::optional<std::string> message(const JsonDataPtr& d) {
  // Null data, a missing status list and an empty one all read as no message, which matches the
  // std::nullopt expected for accepted cases.
  if (!d || !d->status || d->status->empty()) return std::nullopt;
  return d->status->front()->message;
}

std::shared_ptr<JsonAction> action(std::optional<JsonActionCmd> cmd) {
  // The allowed command list always holds start, and only the command member varies, so each check
  // turns on the chosen command alone.
  auto a = std::make_shared<JsonAction>("/x", std::vector<JsonActionCmd>{JsonActionCmd::start});
  a->command = cmd;
  return a;
}

TEST(MpCheckAction, MissingUnsupportedAccepted) {
  struct Case {
    const char* name;
    std::shared_ptr<JsonAction> act;
    std::optional<std::string> error;
  } cases[] = {
      {"no action member", nullptr, "Rescan is not supported."},
      {"no command", action(std::nullopt), "Unsupported rescan command."},
      {"another command", action(JsonActionCmd::stop), "Unsupported rescan command."},
      {"the expected command", action(JsonActionCmd::start), std::nullopt},
  };
  for (const auto& c : cases) {
    // The first message is expected for a null action, and the second for a command that is absent
    // or is not start.
    auto err = mpCheckAction(c.act, JsonActionCmd::start, "Rescan is not supported.", "Unsupported rescan command.");
    EXPECT_EQ(message(err), c.error) << c.name;
    if (err) {
      // Every rejection is expected to carry error severity.
      EXPECT_EQ(err->status->front()->severity, JsonStsSev::error) << c.name;
    }
  }
}

TEST(MpCheckPsConfiguration, SaveAndDeleteOnly) {
  struct Case {
    const char* name;
    std::shared_ptr<JsonAction> act;
    std::optional<JsonActionCmd> command;
    std::optional<std::string> error;
  } cases[] = {
      {"no action member", nullptr, std::nullopt, "Configuration is not supported."},
      {"save", action(JsonActionCmd::save), JsonActionCmd::save, std::nullopt},
      {"delete", action(JsonActionCmd::del), JsonActionCmd::del, std::nullopt},
      {"reset", action(JsonActionCmd::reset), std::nullopt, "Unsupported configuration command."},
      {"no command", action(std::nullopt), std::nullopt, "Unsupported configuration command."},
  };
  for (const auto& c : cases) {
    // The configuration action is the one checked. In each case here the result carries either the
    // accepted command or an error, but not both.
    JsonMpPathSet ps("1", "/p");
    ps.configuration = c.act;
    auto check = mpCheckPsConfiguration(ps);
    EXPECT_EQ(check.command, c.command) << c.name;
    EXPECT_EQ(message(check.error), c.error) << c.name;
  }
}

TEST(DecodeBody, MultipathObjectsThatDecodeOnly) {
  // Each malformed body decodes to nullptr: text that is not JSON, an array, an empty body, and a
  // Url of the wrong type.
  EXPECT_EQ(decodeBody<JsonMpDirector>("not json"), nullptr);
  EXPECT_EQ(decodeBody<JsonMpDirector>("[]"), nullptr);
  EXPECT_EQ(decodeBody<JsonMpDirector>(""), nullptr);
  EXPECT_EQ(decodeBody<JsonMpDirector>(R"({"Url": 5})"), nullptr);
  // A nested action that has a Command but no Commands list makes the whole decode fail, not just
  // that member.
  EXPECT_EQ(decodeBody<JsonMpDirector>(R"({"Url": "/d", "Rescan": {"Url": "/d/Rescan", "Command": "start"}})"),
            nullptr);  // an action without its commands
  // Once Commands is present, the nested action decodes and its command can be read back.
  auto d = decodeBody<JsonMpDirector>(
      R"({"Url": "/d", "Rescan": {"Url": "/d/Rescan", "Commands": ["start"], "Command": "start"}})");
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->rescan, nullptr);
  EXPECT_EQ(d->rescan->command, JsonActionCmd::start);
}

// ---- notFoundOk -----------------------------------------------------------------------------------

TEST(NotFoundOk, OnlyASingleNotFoundInformation) {
  // An empty route table is enough here, because the test checks only the status chosen from the
  // data and from notFoundOk.
  RouteMethods methods;
  auto ps = RestRsrcPathSet::fromParent(RestRsrcMpd::fromParent(systemOf("/api/v1/Systems/h/MpDirectors/0/PathSets/1")));
  auto deleted = restStsCreate("Path set 1 was deleted.", JsonStsSev::info, JsonStsId::devNotFound);
  auto missing = restStsCreate("Path set 1 not found.", JsonStsSev::error, JsonStsId::devNotFound);
  // two starts out the same as deleted, but a second status entry is added to it.
  auto two = restStsCreate("Path set 1 was deleted.", JsonStsSev::info, JsonStsId::devNotFound);
  two->addSts("more", JsonStsSev::info);
  // 200 comes only from real data, or from a single info-severity devNotFound entry with
  // notFoundOk set. Error severity, a second entry, or notFoundOk turned off each give 500.
  struct Case {
    const char* name;
    JsonDataPtr data;
    bool notFoundOk;
    int status;
  } cases[] = {
      {"deleted, with notFoundOk", deleted, true, 200},
      {"deleted, without notFoundOk", deleted, false, 500},
      {"not found as an error", missing, true, 500},
      {"a second entry", two, true, 500},
      {"a path set", std::make_shared<JsonMpPathSet>("1", "/p"), false, 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(restRspOf<JsonMpPathSet>(methods, *ps, c.data, c.notFoundOk).status, c.status) << c.name;
}

}  // namespace
}  // namespace orv
