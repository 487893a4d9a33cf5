// Authentication end to end: the real service checks Basic logins with the stand-in tool, issues
// tokens and admits them with their client id.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "e2e/orvanesd_process.h"
#include "rest/auth_token.h"

namespace orv::e2e {
namespace {

// Each test gets a fresh service with a certificate bundle and the single user ops, and the test
// stops early if the service never listens.
class AuthE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    svc.addUser("ops", "s3cret-pw");
    svc.start();
    ASSERT_TRUE(svc.waitListening()) << svc.err();
  }

  std::string hostName() {
    // The last byte is left zero, so the name stays terminated even when it is truncated.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
  }

  // Token requests go to AuthGrant as a form-encoded POST.
  HttpReply tokenRequest(const std::string& form) {
    return svc.curl("/api/v1/AuthGrant", {"-X", "POST", "-H", "content-type: application/x-www-form-urlencoded",
                                           "--data-raw", form});
  }

  ServiceProcess svc;
};

// Only a missing login on a protected path carries a WWW-Authenticate challenge. AuthGrant answers
// 401 without one, and an unsupported API version gives 500 before credentials are looked at.
TEST_F(AuthE2e, BasicLoginsAndTheUnauthorizedAnswer) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    int status;
    bool challenge;
  } cases[] = {
      {"root is open", "/api/v1", {}, 200, false},
      {"no credentials", "/api/v1/Systems/x", {}, 401, true},
      {"probe without credentials", "/api/v1/AuthGrant", {}, 401, false},
      {"probe with good login", "/api/v1/AuthGrant", {"-u", "ops:s3cret-pw"}, 200, false},
      {"wrong password", "/api/v1/AuthGrant", {"-u", "ops:wrong"}, 401, false},
      {"unknown user", "/api/v1/AuthGrant", {"-u", "nobody:s3cret-pw"}, 401, false},
      {"unsupported version before credentials", "/api/v9/Systems", {}, 500, false},
  };
  for (const auto& c : cases) {
    auto r = svc.curl(c.path, c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header("www-authenticate").has_value(), c.challenge) << c.name;
    // Every 401 has the plain body and a CORS header, so a browser client can read the refusal.
    if (c.status == 401) {
      EXPECT_EQ(r.body, "Unauthorized") << c.name;
      EXPECT_TRUE(r.header("access-control-allow-origin")) << c.name;
    }
  }
  // A good Basic login on AuthGrant answers with an empty JSON object.
  EXPECT_EQ(svc.curl("/api/v1/AuthGrant", {"-u", "ops:s3cret-pw"}).body, "{}");
}

TEST_F(AuthE2e, RegisterThenTokenThenUseIt) {
  auto reg = svc.curl("/api/v1/RegisterClient",
                      {"-X", "POST", "-H", "content-type: application/json", "--data-raw",
                       R"({"ClientType":"public","ProductId":"orvanes","ProductName":"Orvane Storage"})"});
  ASSERT_EQ(reg.status, 200) << reg.body;
  auto client = nlohmann::json::parse(reg.body);
  std::string id = client["ClientId"], secret = client["ClientSecret"];
  // The issued secret is the one given to the service through its environment.
  EXPECT_EQ(secret, svc.env["ORVANES_CLIENT_SECRET"]);

  std::string base = "client_id=" + id + "&client_secret=" + secret + "&scope=global&grant_type=password";
  // Each bad form gets 400 with its own error code. The first case has a valid user but a bad
  // scope and grant type and still reports invalid_scope; the last has a valid user and password
  // but an unknown client pair.
  struct Case {
    const char* name;
    std::string form;
    std::string error;
  } cases[] = {
      {"wrong scope first", "client_id=a&client_secret=b&scope=x&grant_type=y&username=ops&password=s3cret-pw",
       "invalid_scope"},
      {"grant type", "client_id=a&client_secret=b&scope=global&grant_type=code", "unsupported_grant_type"},
      {"bad user", base + "&username=ops&password=nope", "invalid_grant"},
      {"wrong client secret", "client_id=a&client_secret=b&scope=global&grant_type=password&username=ops&password=s3cret-pw",
       "invalid_client"},
  };
  for (const auto& c : cases) {
    auto r = tokenRequest(c.form);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(nlohmann::json::parse(r.body)["error"], c.error) << c.name;
  }

  auto tok = tokenRequest(base + "&username=ops&password=s3cret-pw");
  ASSERT_EQ(tok.status, 200) << tok.body;
  auto t = nlohmann::json::parse(tok.body);
  EXPECT_EQ(t["token_type"], "bearer");
  // Tokens last 600 seconds, which the expired-token check below depends on.
  EXPECT_EQ(t["expires_in"], 600);
  std::string bearer = "authorization: Bearer " + t["access_token"].get<std::string>();

  EXPECT_EQ(svc.curl("/api/v1/AuthGrant", {"-H", bearer, "-H", "tarvik-client-id: " + id}).status, 200);
  // A valid bearer token is refused when the client id header is missing.
  auto noId = svc.curl("/api/v1/AuthGrant", {"-H", bearer});
  EXPECT_EQ(noId.status, 401);
  EXPECT_EQ(noId.body, "Unauthorized");

  // A token of this service's key and host that was issued 601 seconds ago.
  auto issued = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count() - 601;
  // Built with the service's key, this client id and this host, so the expected refusal comes from
  // its age: 601 seconds against the 600-second life.
  auto old = tokenCreate(svc.env["ORVANES_TOKEN_KEY"], {id, "127.0.0.1", issued, "ops"}, hostName());
  auto expired = svc.curl("/api/v1/AuthGrant", {"-H", "authorization: Bearer " + old, "-H", "tarvik-client-id: " + id});
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(nlohmann::json::parse(expired.body)["error"], "invalid_token");
}

}  // namespace
}  // namespace orv::e2e
