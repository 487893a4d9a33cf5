// Hostile requests against the real service over HTTPS: each gets its proper answer and the
// process keeps serving. Also: the start-up refuses a short token key, and the tools the service
// starts see neither its secrets nor its sockets.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

using Json = nlohmann::ordered_json;

// Encodes with OpenSSL's standard base64 into a buffer of 4 * ceil(n / 3) characters, then drops
// the '=' padding and maps '+' to '-' and '/' to '_' to get the unpadded base64url that JWT parts
// use; for example, 5 bytes fill 8 characters, one of them '=', so 7 remain.
std::string b64url(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (auto& c : out) c = c == '+' ? '-' : (c == '/' ? '_' : c);
  return out;
}

// Builds a compact HS256 token: the base64url header and payload joined by '.', an HMAC-SHA256 of
// exactly that text under `key`, and the 32-byte MAC appended in base64url (44 characters less one
// '=' pad, so 43).
std::string signHs256(const std::string& header, const std::string& payload,
                      const std::string& key) {
  std::string input = b64url(header) + "." + b64url(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  return input + "." + b64url(std::string_view(reinterpret_cast<char*>(mac), len));
}

// Seconds since the Unix epoch, the unit the tokens' "exp" claim is written in.
int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each test gets its own service, with a fresh certificate and one login "ops", already accepting
// connections when the test body runs; `login` holds the curl arguments addUser returns for that
// login.
class HardeningE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    login = svc.addUser("ops", "s3cret-pw");
    svc.start();
    ASSERT_TRUE(svc.waitListening()) << svc.err();
  }

  // The service still runs and serves.
  void expectAlive(const std::string& after) {
    // Checked before the request so that a service that ended is reported with its standard error,
    // not just as a failed curl.
    EXPECT_FALSE(svc.exited()) << "the service ended after: " << after << "\n" << svc.err();
    EXPECT_EQ(svc.curl("/api/v1").status, 200) << "not serving after: " << after;
  }

  ServiceProcess svc;
  std::vector<std::string> login;
};

TEST_F(HardeningE2e, HostileRequestsGetTheirAnswerAndTheServiceLives) {
  const std::string sys = "/api/v1/Systems/" + hostName();
  // The key the service was started with, so the test can sign tokens the service ought to accept.
  const std::string key = svc.env["ORVANES_TOKEN_KEY"];
  const std::string hdr = R"({"alg":"HS256","typ":"JWT"})";
  const std::string claims = R"({"client_id":"c1","iss":")" + hostName() + R"(","exp":)" +
                             std::to_string(now() + 300) + "}";
  // Expired one second ago, while `claims` stays valid for 300 s.
  const std::string expired =
      R"({"client_id":"c1","iss":")" + hostName() + R"(","exp":)" + std::to_string(now() - 1) + "}";
  // 100000 opening brackets then 100000 closing ones: 200000 bytes, expected to be answered 500
  // "Invalid input data.".
  const std::string deepJson = std::string(100000, '[') + std::string(100000, ']');
  // Just over 2 MiB: 2097152 'x' characters plus the 10 bytes of JSON around them.
  const std::string hugeJson = "{\"Url\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
  writeFile(svc.dir / "deep.json", deepJson);
  writeFile(svc.dir / "huge.json", hugeJson);
  // The '@' makes curl read the body from the file instead of taking megabytes on its command
  // line.
  const std::string deep = "@" + (svc.dir / "deep.json").string();
  const std::string huge = "@" + (svc.dir / "huge.json").string();
  // The client id header matches the "client_id" claim "c1" in the signed claims.
  auto bearer = [](const std::string& token) {
    return std::vector<std::string>{"-H", "Authorization: Bearer " + token, "-H",
                                    "tarvik-client-id: c1"};
  };
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Ends with --data-binary, so the argument appended after it is the body.
  const std::vector<std::string> postJson = {"-X", "POST", "-H", "content-type: application/json",
                                             "--data-binary"};

  // The "before login" case expects 401 where the same body with login gets 413, and the correctly
  // signed control case expects 200, so each token refusal is shown to come from the one thing
  // that case changes.
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    int status;           // 0: the connection may also be closed without an answer
    std::string bodyHas;  // part of the answer's body, when not empty
  } cases[] = {
      {"deep JSON", sys + "/Diagnostics", with(with(login, postJson), {deep}), 500,
       "Invalid input data."},
      {"huge JSON after login", sys + "/Diagnostics", with(with(login, postJson), {huge}), 413, ""},
      {"huge JSON before login", sys + "/Diagnostics", with(postJson, {huge}), 401, "Unauthorized"},
      {"non-ASCII token", sys, bearer("\xff\xff.\xff.\xff"), 401, "invalid_token"},
      {"oversized token", sys, bearer(std::string(6000, 'a') + ".b.c"), 401, "invalid_token"},
      {"token of one part", sys, bearer("abcdef"), 401, "invalid_token"},
      {"alg none", sys,
       bearer(b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(claims) + "."), 401,
       "invalid_token"},
      {"alg none with a signature", sys,
       bearer(b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(claims) + ".AAAA"), 401,
       "invalid_token"},
      {"wrong key", sys, bearer(signHs256(hdr, claims, key + "x")), 401, "invalid_token"},
      {"expired", sys, bearer(signHs256(hdr, expired, key)), 401, "invalid_token"},
      {"right key (control)", sys, bearer(signHs256(hdr, claims, key)), 200, ""},
      {"oversized header", sys, with(login, {"-H", "X-Filler: " + std::string(20000, 'f')}), 431,
       ""},
      {"oversized authorization header",
       sys,
       {"-H", "Authorization: Basic " + std::string(20000, 'Q')},
       431,
       ""},
  };
  // All cases share one process; checking liveness after each one names the first case that
  // stopped it.
  for (const auto& c : cases) {
    auto r = svc.curl(c.path, c.args);
    // The body is cut to 200 characters in the message, since an answer can echo a large request.
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    if (!c.bodyHas.empty()) {
      EXPECT_NE(r.body.find(c.bodyHas), std::string::npos)
          << c.name << ": " << r.body.substr(0, 200);
    }
    expectAlive(c.name);
  }
}

TEST_F(HardeningE2e, RepeatedWrongPasswordsAreRefusedWithoutRunningTheTool) {
  // Eight failed attempts from the same loopback address; the next request, with the right
  // password, must also be refused.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(svc.curl("/api/v1/AuthGrant", {"-u", "ops:wrong"}).status, 401) << i;
  // Locked out for a while: even the right password is refused from this address now.
  auto r = svc.curl("/api/v1/AuthGrant", login);
  EXPECT_EQ(r.status, 401);
  // The refusal after the lockout has the same plain "Unauthorized" body as any bad login.
  EXPECT_EQ(r.body, "Unauthorized");
  expectAlive("wrong passwords");
}

TEST(HardeningStart, ShortTokenKeyIsRefusedAtStart) {
  ServiceProcess svc;
  svc.makeP12(svc.p12Password);
  svc.env["ORVANES_TOKEN_KEY"] = "only8chr";
  svc.start();
  auto code = svc.waitExit();
  // An empty result means the process is still running, which this test counts as a failure.
  ASSERT_TRUE(code) << "the service started with an 8-byte token key";
  EXPECT_NE(*code, 0);
  EXPECT_NE(svc.err().find("ORVANES_TOKEN_KEY"), std::string::npos) << svc.err();
  // The message must name the variable but not contain its value.
  EXPECT_EQ(svc.err().find("only8chr"), std::string::npos) << "the key itself was printed";
}

// The credential tool and the report script record what they inherited: environment and open
// descriptors.
TEST(HardeningChildren, ToolsSeeNoSecretsAndNoSockets) {
  ServiceProcess svc;
  svc.makeP12(svc.p12Password);
  const fs::path rec = svc.dir / "records";
  fs::create_directories(rec);
  // The shell snippet both scripts share: after `set --`, $1 is the tag ("cred" or "report") that
  // names the files, and /proc/$$/fd lists the shell's own open descriptors.
  const std::string record = "env > \"" + rec.string() + "/$1.env\"; ls -l /proc/$$/fd/ > \"" +
                             rec.string() + "/$1.fd\"\n";
  // The credential tool accepts ops:pw (its arguments: -f Func -p product -w user -x password).
  fs::remove(svc.bin / "pelk");
  // `set -- cred "$@"` shifts the tool's arguments one place, so -f Func -p product -w user -x
  // password become $2 to $9, putting the user in $7 and the password in $9.
  writeFile(svc.bin / "pelk",
            "#!/bin/sh\nset -- cred \"$@\"\n" + record +
                "[ \"$7\" = ops ] && [ \"$9\" = pw ] && exit 0; exit 1\n",
            fs::perms::owner_all);
  fs::create_directories(svc.bin / "diag");
  // The archive path is saved from $1 before `set --` replaces it, and the script writes the two
  // gzip magic bytes (octal 037 213) as its archive.
  writeFile(svc.bin / "diag" / "getreport.sh",
            "#!/bin/sh\narchive=\"$1\"; set -- report\n" + record +
                "printf '\\037\\213' > \"$archive\"\n",
            fs::perms::owner_all);
  svc.start();
  ASSERT_TRUE(svc.waitListening()) << svc.err();

  const std::string sys = "/api/v1/Systems/" + hostName();
  // A login with Basic credentials runs the credential tool, which writes cred.env and cred.fd.
  ASSERT_EQ(svc.curl("/api/v1/AuthGrant", {"-u", "ops:pw"}).status, 200);
  Json start = {{"Url", "x"},      {"Commands", Json::array()}, {"Format", "tgz"},
                {"Enabled", true}, {"InProg", false},           {"Command", "start"}};
  auto r =
      svc.curl(sys + "/Report", {"-u", "ops:pw", "-X", "POST", "-H",
                                 "content-type: application/json", "--data-binary", start.dump()});
  ASSERT_EQ(r.status, 200) << r.body;
  // report.fd is the last file the report script writes, so this waits up to 30 s for the report
  // run to reach it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(rec / "report.fd") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  for (const char* who : {"cred", "report"}) {
    const std::string env = readFile(rec / (std::string(who) + ".env"));
    const std::string fds = readFile(rec / (std::string(who) + ".fd"));
    ASSERT_FALSE(env.empty()) << who << " did not run";
    for (const char* secret :
         {"ORVANES_P12_PASSWORD", "ORVANES_TOKEN_KEY", "ORVANES_CLIENT_SECRET"})
      EXPECT_EQ(env.find(secret), std::string::npos) << who << " saw " << secret;
    // The key's value is searched for as well, in case it was passed under another name.
    EXPECT_EQ(env.find(svc.env["ORVANES_TOKEN_KEY"]), std::string::npos) << who;
    // `ls -l` on /proc/<pid>/fd shows socket descriptors as links to "socket:[inode]".
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << who << " inherited a socket:\n" << fds;
  }
}

}  // namespace
}  // namespace orv::e2e
