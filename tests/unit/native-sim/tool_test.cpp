// The pelk tool: its command line, the "-j N" input, settings changes and the credential check.
#include <crypt.h>

#include <cstring>
#include <memory>
#include <thread>

#include "sim_test_util.h"

namespace {

using namespace simtest;

// Path set 0 under director 0, the target of every path-set call in these tests.
const std::string kPs = kSys + "/MpDirectors/0/PathSets/0";

// Length of a UTF-8 text in UTF-16 code units, as the service counts it.
size_t utf16Units(const std::string& s) {
  // Counts each byte that does not begin with the bits 10, that is, each first byte of a
  // character. A first byte of 0xF0 or above starts a four-byte character, which UTF-16 writes as
  // two units. For example, "café" is 5 bytes and 0xA9 is a continuation byte, giving 4; a
  // four-byte emoji gives 2.
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// Each test gets a fresh temp dir and state file. env is handed to the tool's child processes,
// while the ScopedEnv members set the same variables in this process for the library that Lib
// loads.
class SimTool : public ::testing::Test {
 protected:
  // dir must stay declared before env and the ScopedEnv members: members are built in declaration
  // order, and those members call dir.file().
  TempDir dir;
  std::map<std::string, std::string> env{{"PELK_SIM_INVENTORY", kFixture},
                                         {"PELK_SIM_STATE", dir.file("state.json")}};
  // The same files for the library loaded by the test itself.
  ScopedEnv invEnv{"PELK_SIM_INVENTORY", kFixture};
  ScopedEnv stateEnv{"PELK_SIM_STATE", dir.file("state.json")};

  // Sends rec on the tool's standard input, with -j giving its length in UTF-16 units rather than
  // bytes. The resource path is built from the adapter id.
  ToolResult adapSetInfo(const std::string& id, const Json& rec) {
    std::string text = rec.dump();
    return runTool({"-f", "PelkAdapSetInfo", "-o", "1", "-u:" + kSys + "/PcieFunctions/" + id, "-i",
                    id, "-p", "0", "-j", std::to_string(utf16Units(text))},
                   env, text);
  }
  // The count is passed through unchanged, so tests can send one that does not match the text.
  ToolResult psSetInfo(const std::string& text, const std::string& count) {
    return runTool(
        {"-f", "PelkMpPsSetInfo", "-u:" + kPs, "-i", "0", "-I", "0", "-p", "0", "-j", count}, env,
        text);
  }
};

// NewDynVal and Stores are added only when their argument is not null, so param(key, Json()) sends
// no new dynamic value at all.
Json param(const std::string& key, const Json& dyn, const Json& stores = Json()) {
  Json p{
      {"ParamType", "misc"}, {"Key", key}, {"FriendlyName", key}, {"KeyType", 0}, {"ValType", 4}};
  if (!dyn.is_null()) p["NewDynVal"] = dyn;
  if (!stores.is_null()) p["Stores"] = stores;
  return p;
}

// The record's Url is always kFunc; adapSetInfo builds the -u path from the id it is given, so for
// other adapters the two differ.
Json funcWith(std::initializer_list<Json> params) {
  Json list = Json::array();
  for (const auto& p : params) list.push_back(p);
  return Json{{"Url", kFunc}, {"DiscMethod", "tarvikDriver"}, {"Parameters", list}};
}

TEST_F(SimTool, AdapSetInfoAppliesParametersAndTheLibrarySeesThem) {
  // Asks for dynamic value 5 and value 6 in store 2; the tool's answer must show them as CurrVal
  // and SavedVal.
  ToolResult r = adapSetInfo(
      "0123", funcWith({param("IntCoalescing", 5, Json::array({{{"Id", 2}, {"NewVal", 6}}}))}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  Json out = r.json();
  EXPECT_EQ(out["Url"], kFunc);
  EXPECT_EQ(out["Parameters"][0]["CurrVal"], 5);
  EXPECT_EQ(out["Parameters"][0]["Stores"][0]["SavedVal"], 6);

  // A Lib in the test process reads the same state file, showing that the tool process kept the
  // change after it exited.
  Lib lib;
  CallResult after = lib.adap("PelkAdapGetInfo", -1, kFunc, "0123");
  EXPECT_EQ(after.json["Parameters"][0]["CurrVal"], 5);
  EXPECT_EQ(after.json["Parameters"][0]["Stores"][0]["SavedVal"], 6);
}

TEST_F(SimTool, AdapSetInfoRefusesBadChangesAndKeepsNothing) {
  struct Case {
    const char* name;
    std::string id;
    Json param;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"above maximum", "0123", param("IntCoalescing", 9),
       "Interrupt Coalescing value out of range."},
      {"wrong type", "0123", param("IntCoalescing", "high"),
       "Interrupt Coalescing value in wrong format."},
      {"unknown key", "0123", param("Nope", 1), "Parameter Nope is not supported."},
      {"not changeable while running", "0123", param("FixedMode", false),
       "Fixed Mode cannot be changed while the adapter runs."},
      {"store the parameter does not have", "0123",
       param("IntCoalescing", Json(), Json::array({{{"Id", 0}, {"NewVal", 1}}})),
       "Interrupt Coalescing cannot be saved in store 0."},
      {"unknown adapter", "9", param("IntCoalescing", 1), "Adapter 9 not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid change next to the refused one must not be applied either.
    ToolResult r = adapSetInfo(c.id, funcWith({param("IntCoalescing", 3), c.param}));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(firstSts(r.json())["Message"], c.message) << r.out;
    Lib lib;
    // CurrVal must still read 2 after every case; a 3 means part of a refused record was kept.
    EXPECT_EQ(lib.adap("PelkAdapGetInfo", -1, kFunc, "0123").json["Parameters"][0]["CurrVal"], 2);
  }
}

TEST_F(SimTool, PathSetChangeIsPendingUntilCommitted) {
  Json rec{{"Url", kPs}, {"Parameters", Json::array({param("LoadBalance", 2)})}};
  std::string text = rec.dump();
  ToolResult r = psSetInfo(text, std::to_string(utf16Units(text)));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Before the commit the path set answers PsStatus 3 and is not persistent, though CurrVal
  // already shows 2.
  EXPECT_EQ(r.json()["PsStatus"], 3);
  EXPECT_EQ(r.json()["IsPersistent"], false);
  EXPECT_EQ(r.json()["Parameters"][0]["CurrVal"], 2);
  {
    Lib lib;
    CallResult c = lib.mp("PelkMpPsCommitCfg", kPs, "0", "0");
    EXPECT_EQ(c.json["PsStatus"], 0);
    EXPECT_EQ(c.json["PsStatusStr"], "Online");
  }
  Lib lib;
  // After the commit a fresh Lib sees the change as persistent, with the value kept.
  CallResult g = lib.mp("PelkMpPsGetInfo", kPs, "0", "0");
  EXPECT_EQ(g.json["IsPersistent"], true);
  EXPECT_EQ(g.json["Parameters"][0]["CurrVal"], 2);
}

TEST_F(SimTool, JsonInputIsReadByUtf16Count) {
  struct Case {
    const char* name;
    std::string text;
    std::string count;
    bool ok;
    std::string message;  // substring of the first status message when refused
  };
  const std::string ascii = R"({"Url":"x"})";
  const std::string accent = "{\"Identifier\":\"caf\xC3\xA9\"}";      // é: 2 bytes, 1 unit
  const std::string emoji = "{\"Identifier\":\"\xF0\x9F\x98\x80\"}";  // U+1F600: 4 bytes, 2 units
  // Each count is the byte size minus the extra bytes beyond one unit per character: accent.size()
  // - 1 because é is two bytes but one unit, and emoji.size() - 2 because the emoji is four bytes
  // but two units. Giving accent's byte count asks for one unit more than the text holds, so
  // reading ends early.
  const std::vector<Case> cases = {
      {"ascii", ascii, std::to_string(ascii.size()), true, ""},
      {"two-byte character counts once", accent, std::to_string(accent.size() - 1), true, ""},
      {"byte count is too long for it", accent, std::to_string(accent.size()), false,
       "ended after"},
      {"astral character counts twice", emoji, std::to_string(emoji.size() - 2), true, ""},
      {"count ends inside a surrogate pair", ascii + "\xF0\x9F\x98\x80",
       std::to_string(ascii.size() + 1), false, "character boundary"},
      {"bytes after the count are ignored", ascii + "trailing", std::to_string(ascii.size()), true,
       ""},
      {"count shorter than the object", ascii, "5", false, "not a JSON object"},
      {"invalid UTF-8", "{\"Url\":\"\xFF\"}", "10", false, "not valid UTF-8"},
      {"count not a number", ascii, "abc", false, "Invalid character count abc."},
      {"negative count", ascii, "-1", false, "Invalid character count -1."},
      {"empty input", "", "3", false, "ended after 0 of 3"},
  };
  // In the surrogate case the count covers the object plus only the first of the emoji's two
  // units. A count of 5 stops after {"Url, which is no whole object.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult r = psSetInfo(c.text, c.count);
    if (c.ok) {
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(r.json()["Url"], kPs);
    } else {
      EXPECT_NE(r.exitCode, 0);
      // value() gives an empty text when the status has no Message, so the substring check below
      // fails instead of throwing.
      std::string msg = firstSts(r.json()).value("Message", "");
      EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
  }
}

TEST_F(SimTool, CommandLineErrorsAreReportedAsJson) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no function", {"-x", "y"}, "Usage: pelk -f NAME [arguments] [-j N]"},
      {"unknown function", {"-f", "PelkNothing"}, "Unknown function PelkNothing."},
      {"unknown argument", {"-f", "PelkAdapSetInfo", "-z", "1"}, "Unknown argument -z."},
      {"argument without value",
       {"-f", "PelkAdapSetInfo", "-u:" + kFunc, "-i"},
       "Argument -i needs a value."},
      {"no resource path",
       {"-f", "PelkAdapSetInfo", "-i", "0123", "-j", "2"},
       "The resource path (-u:PATH) is missing."},
      {"no path-set id",
       {"-f", "PelkMpPsSetInfo", "-u:" + kPs, "-i", "0", "-j", "2"},
       "The path-set id (-I) is missing."},
      {"no input",
       {"-f", "PelkAdapSetInfo", "-u:" + kFunc, "-i", "0123", "-p", "0"},
       "The record is missing: -j N and N characters of JSON on standard input."},
      {"bad flags",
       {"-f", "PelkAdapSetInfo", "-o", "one", "-u:" + kFunc, "-i", "0123", "-j", "2"},
       "Invalid flags one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case sends "{}" on standard input; only the command line varies, and the refusal must
    // still come back as a JSON status.
    ToolResult r = runTool(c.args, env, "{}");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(firstSts(r.json())["Message"], c.message) << r.out;
  }
}

// Separate tool processes changing different adapters at once all keep their change.
TEST_F(SimTool, ConcurrentProcessesLoseNoChange) {
  // Six adapters, ids "0" to "5", each with one changeable IntCoalescing parameter starting at 0.
  Json inv{{"Adapters", Json::object()}};
  const int n = 6;
  for (int i = 0; i < n; ++i)
    inv["Adapters"][std::to_string(i)] = {
        {"Function",
         {{"Parameters", Json::array({{{"ParamType", "misc"},
                                       {"Key", "IntCoalescing"},
                                       {"FriendlyName", "IC"},
                                       {"KeyType", 0},
                                       {"ValType", 4},
                                       {"CurrValChangeable", true},
                                       {"CurrVal", 0}}})}}}};
  writeText(dir.file("inv.json"), inv.dump());
  // Only the child processes get this inventory; all of them share the one state file.
  env["PELK_SIM_INVENTORY"] = dir.file("inv.json");
  std::vector<std::thread> threads;
  std::vector<int> codes(n, -1);
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      codes[i] = adapSetInfo(std::to_string(i), funcWith({param("IntCoalescing", i + 1)})).exitCode;
    });
  for (auto& t : threads) t.join();
  // The fixture-wide ScopedEnv members point at kFixture; these override them for the Lib below,
  // within this scope.
  ScopedEnv invEnv("PELK_SIM_INVENTORY", dir.file("inv.json"));
  ScopedEnv stateEnv("PELK_SIM_STATE", dir.file("state.json"));
  Lib lib;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(codes[i], 0);
    std::string id = std::to_string(i);
    // Each adapter must read i + 1; a lost update would still show 0.
    EXPECT_EQ(lib.adap("PelkAdapGetInfo", -1, kSys + "/PcieFunctions/" + id, id)
                  .json["Parameters"][0]["CurrVal"],
              i + 1);
  }
}

// ---- credential check ----

std::string sha512Crypt(const std::string& password, const std::string& salt) {
  // crypt_data is large, so it is kept on the heap, and it is zeroed before crypt_r uses it.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  // A setting of "$6$salt$" selects SHA-512 crypt; a null result becomes an empty string.
  const char* h = crypt_r(password.c_str(), ("$6$" + salt + "$").c_str(), data.get());
  return h ? h : "";
}

class SimCred : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string password = "S3cret-Pa55!";
  void SetUp() override {
    // The file starts with a comment line. alice has a plain hash line, bob's hash is preceded by
    // "!", and carol's line ends in CRLF.
    writeText(dir.file("users"),
              "# users of the simulated tool\n"
              "alice:" +
                  sha512Crypt(password, "aliceSalt123") +
                  "\n"
                  "bob:!" +
                  sha512Crypt(password, "bobSalt12345") +
                  "\n"
                  "carol:" +
                  sha512Crypt("other", "carolSalt123") + "\r\n");
  }
  ToolResult check(const std::string& user, const std::string& pw, const std::string& usersFile) {
    return runTool({"-f", "PelkCredAuthenticate", "-p", "orvanes", "-w", user, "-x", pw},
                   {{"PELK_USERS_FILE", usersFile}});
  }
};

TEST_F(SimCred, AcceptsOnlyTheRightPasswordOfAKnownUser) {
  struct Case {
    const char* name;
    std::string user, pw;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"right password", "alice", password, true},
      {"file with CRLF line end", "carol", "other", true},
      {"wrong password", "alice", "S3cret-Pa55", false},
      {"unknown user", "mallory", password, false},
      {"locked entry", "bob", password, false},
      {"empty password", "alice", "", false},
      {"empty user", "", password, false},
      {"user name is a prefix", "alic", password, false},
      {"hash given as password", "alice", sha512Crypt(password, "aliceSalt123"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult r = check(c.user, c.pw, dir.file("users"));
    EXPECT_EQ(r.exitCode == 0, c.accepted) << r.out << r.err;
    EXPECT_TRUE(r.json().is_object()) << r.out;
    // The password must appear in neither output stream. This is skipped for the empty password,
    // which find would always locate.
    if (!c.pw.empty()) {
      EXPECT_EQ(r.out.find(c.pw), std::string::npos);
      EXPECT_EQ(r.err.find(c.pw), std::string::npos);
    }
  }
}

TEST_F(SimCred, WithoutUsersFileEverythingIsRefusedWithAMessage) {
  // With an empty users-file setting, the error output must name the variable.
  ToolResult r = check("alice", password, "");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("PELK_USERS_FILE"), std::string::npos);
  EXPECT_EQ(r.err.find(password), std::string::npos);

  // With a users file that does not exist, the error names that path.
  r = check("alice", password, dir.file("missing-users"));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find(dir.file("missing-users")), std::string::npos);
  EXPECT_EQ((r.out + r.err).find(password), std::string::npos);
}

TEST_F(SimCred, MissingArgumentsAreRefused) {
  // Leaves out -x, so there is no password.
  ToolResult r = runTool({"-f", "PelkCredAuthenticate", "-p", "orvanes", "-w", "alice"},
                         {{"PELK_USERS_FILE", dir.file("users")}});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(firstSts(r.json())["Message"],
            "PelkCredAuthenticate needs -p PRODUCT -w USER -x PASSWORD.");
}

}  // namespace
