/*
 * Unit tests for the authentication layer of a REST server. Each test gets a fresh server whose
 * credential callback counts its calls and records the product it was asked about. The fixture
 * registers the authentication routes, the API root and one protected resource, then drives
 * synthetic requests through handle() to completion. Cases are tables of request against expected
 * status, challenge header and body. One table therefore pins down the order between the version
 * check, route lookup and credential checks. Tokens are minted directly with tokenCreate from the
 * key and host the server was given, so only a case's own values decide whether it passes.
 */
#include "rest/rest_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>

#include "rest/auth_token.h"
#include "support/run_co.h"

namespace orv {
namespace {

// Sizes the output as four characters per started three-byte group. For example, 8 bytes give
// 4*((8+2)/3) = 12 characters. EVP_EncodeBlock pads with '=' and writes its terminating zero just
// past the counted characters, into the string's own terminator.
std::string b64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  return out;
}

// Wall-clock seconds since the epoch, the unit of a token's issue time; the expiry case subtracts
// from it.
int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kKey = "tok-key1";
constexpr const char* kSecret = "registration-secret-28-chars";
constexpr const char* kHost = "srv7";

class AuthTest : public ::testing::Test {
 protected:
  // Authentication is configured before its routes are added. The triple passed last holds the
  // token key, registration secret and host, the same constants that tokenFor and the registration
  // test check against.
  AuthTest() : server(gProdRestCfg(), OsProps{}) {
    server.initAuthentication(
        server.providerRoot(),
        [this](std::string product, std::string user, std::string pw) -> asio::awaitable<bool> {
          ++credChecks;
          lastProduct = product;
          // Exactly one user and password pair passes; any other pair is a failed login, which the
          // tables use for wrong-password cases.
          co_return user == "ann" && pw == "good";
        },
        {kKey, kSecret, kHost});
    server.addAuthentication();
    server.addRestRootHandler();
    // A protected resource below the root.
    const RestRsrcRoot systems(std::nullopt, "Systems");
    // The handler reaches its empty record only through the root provider's procRequest, so it
    // only answers after the request has got past the authentication in front of routing.
    server.addRestGetHandler(systems.toString(), systems, [this](HttpRequest& req) {
      return server.providerRoot().procRequest(req, [this](auto rsrc) -> asio::awaitable<HttpResponse> {
        JsonData d;
        co_return server.restRspOk(*rsrc, d);
      });
    });
  }

  // Target and path are the same string, and the remote address is loopback, matching the address
  // carried inside tokenFor's tokens.
  HttpResponse run(std::string method, std::string path, HeaderList headers = {}, std::string body = {}) {
    HttpRequest req;
    req.method = std::move(method);
    req.target = path;
    req.path = std::move(path);
    req.headers = std::move(headers);
    req.body = std::move(body);
    req.remoteAddress = "127.0.0.1";
    return test::runCo(server.handle(req));
  }

  // Exact, case-sensitive name match that returns the first such header; HttpRequest::header, by
  // contrast, ignores case.
  static std::optional<std::string> header(const HttpResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return std::nullopt;
  }

  // The default arguments let a case move the issue time or sign with another key, the two ways
  // the table makes a token invalid.
  std::string tokenFor(std::string clientId, int64_t issued = now(), std::string key = kKey) {
    return tokenCreate(key, {std::move(clientId), "127.0.0.1", issued, "ops"}, kHost);
  }

  RestServerAuth server;
  int credChecks = 0;
  std::string lastProduct;
};

TEST_F(AuthTest, WhoGetsThroughAndHow) {
  auto basicGood = HeaderList{{"authorization", "Basic " + b64("ann:good")}};
  auto basicBad = HeaderList{{"authorization", "Basic " + b64("ann:bad")}};
  // The client id header is added only when one is given, so a case can send a token without it.
  auto bearer = [&](std::string tok, std::optional<std::string> cid) {
    HeaderList h{{"authorization", "Bearer " + tok}};
    if (cid) h.emplace_back("tarvik-client-id", *cid);
    return h;
  };
  struct Case {
    const char* name;
    std::string method, path;
    HeaderList headers;
    int status;
    bool wwwAuth;
    std::string body;  // checked when not empty
  } cases[] = {
      {"api root is open", "GET", "/api/v1", {}, 200, false, ""},
      {"protected path needs credentials", "GET", "/api/v1/Systems", {}, 401, true, "Unauthorized"},
      {"unknown path is 401 before 404", "GET", "/api/v1/Nothing", {}, 401, true, "Unauthorized"},
      {"unknown path with credentials is 404", "GET", "/api/v1/Nothing", basicGood, 404, false, "Route not found"},
      {"probe without credentials has no challenge", "GET", "/api/v1/AuthGrant", {}, 401, false, "Unauthorized"},
      {"probe with good basic", "GET", "/api/v1/AuthGrant", basicGood, 200, false, "{}"},
      {"wrong basic password", "GET", "/api/v1/Systems", basicBad, 401, false, "Unauthorized"},
      {"malformed header", "GET", "/api/v1/Systems", {{"authorization", "Basic"}}, 401, false, "Unauthorized"},
      {"bad api version before credentials", "GET", "/api/v9/Systems", {}, 500, false, ""},
      {"outside the api", "GET", "/other", {}, 404, false, "Route not found"},
      {"options needs nothing", "OPTIONS", "/api/v1/Systems", {}, 404, false, ""},
      {"token with its client id", "GET", "/api/v1/Systems", bearer(tokenFor("c1"), "c1"), 200, false, ""},
      {"token without client id header", "GET", "/api/v1/Systems", bearer(tokenFor("c1"), std::nullopt), 401,
       false, "Unauthorized"},
      {"token with another client id", "GET", "/api/v1/Systems", bearer(tokenFor("c1"), "c2"), 401, false,
       "Unauthorized"},
      {"expired token", "GET", "/api/v1/Systems", bearer(tokenFor("c1", now() - 601), "c1"), 401, false,
       "{\n \"error\": \"invalid_token\"\n}"},
      {"token of another key", "GET", "/api/v1/Systems", bearer(tokenFor("c1", now(), "other"), "c1"), 401,
       false, "{\n \"error\": \"invalid_token\"\n}"},
  };
  // All cases share one server, so lastProduct ends up holding what the last credential check was
  // asked about.
  for (const auto& c : cases) {
    auto rsp = run(c.method, c.path, c.headers);
    EXPECT_EQ(rsp.status, c.status) << c.name;
    EXPECT_EQ(header(rsp, "www-authenticate").has_value(), c.wwwAuth) << c.name;
    if (c.wwwAuth) {
      EXPECT_EQ(*header(rsp, "www-authenticate"), "Basic realm=\"Orvane Storage\"") << c.name;
    }
    if (!c.body.empty()) {
      EXPECT_EQ(rsp.body, c.body) << c.name;
    }
    // Every 401 still carries an allowed origin, so a browser client can read the refusal.
    if (c.status == 401) {
      EXPECT_TRUE(header(rsp, "access-control-allow-origin")) << c.name;
    }
  }
  // The product id of the production configuration is what the server hands to the credential
  // callback.
  EXPECT_EQ(lastProduct, "orvanes");
}

TEST_F(AuthTest, TokenEndpointChecksInOrder) {
  // The client secret equals kSecret and the user pair passes the checker, so this body clears
  // every step.
  const std::string good = "client_id=c1&client_secret=registration-secret-28-chars&scope=global&"
                           "grant_type=password&username=ann&password=good";
  struct Case {
    const char* name;
    std::string body;
    HeaderList headers;
    std::string error;  // empty: success
  } cases[] = {
      {"bad form escape", "client_id=%zz", {}, "invalid_request"},
      {"no client credentials", "scope=global&grant_type=password&username=ann&password=good", {},
       "invalid_request"},
      {"wrong scope and grant type", "client_id=c&client_secret=s&scope=x&grant_type=y", {}, "invalid_scope"},
      {"wrong grant type", "client_id=c&client_secret=s&scope=global&grant_type=code", {},
       "unsupported_grant_type"},
      {"user missing", "client_id=c&client_secret=s&scope=global&grant_type=password&password=good", {},
       "invalid_request"},
      {"bad user password", "client_id=c&client_secret=s&scope=global&grant_type=password&username=ann&password=x",
       {}, "invalid_grant"},
      {"wrong client secret after good user",
       "client_id=c&client_secret=s&scope=global&grant_type=password&username=ann&password=good", {},
       "invalid_client"},
      {"client from basic header", "scope=global&grant_type=password&username=ann&password=good",
       {{"authorization", "Basic " + b64("c1:registration-secret-28-chars")}}, ""},
      {"success", good, {}, ""},
  };
  // The table follows the order of checks: form decoding, client credentials present, scope, grant
  // type, user present, user password, then client secret. Each case therefore stops at one step.
  // For example, "wrong client secret after good user" logs in successfully and only then fails
  // with invalid_client.
  for (const auto& c : cases) {
    auto rsp = run("POST", "/api/v1/AuthGrant", c.headers, c.body);
    if (!c.error.empty()) {
      EXPECT_EQ(rsp.status, 400) << c.name;
      EXPECT_EQ(rsp.body, "{\n \"error\": \"" + c.error + "\"\n}") << c.name;
      // Token endpoint errors carry no origin header, unlike the 401 answers of the other test.
      EXPECT_FALSE(header(rsp, "access-control-allow-origin")) << c.name;
      continue;
    }
    ASSERT_EQ(rsp.status, 200) << c.name << rsp.body;
    auto j = Json::parse(rsp.body);
    EXPECT_EQ(j["token_type"], "bearer");
    // A 600-second lifetime; the expired case in the other test issues its token 601 seconds back.
    EXPECT_EQ(j["expires_in"], 600);
    // The client id inside the token is the same whether it came from the form or from a Basic
    // header.
    auto check = tokenVerify(j["access_token"].get<std::string>(), kKey, kHost);
    EXPECT_TRUE(check.valid) << c.name;
    EXPECT_EQ(check.clientId, "c1") << c.name;
  }
}

TEST_F(AuthTest, ClientRegistration) {
  auto ok = run("POST", "/api/v1/RegisterClient", {},
                R"({"ClientType":"public","ProductId":"orvanes","ProductName":"Orvane Storage"})");
  ASSERT_EQ(ok.status, 200);
  auto j = Json::parse(ok.body);
  EXPECT_EQ(j["ClientSecret"], kSecret);
  auto id = j["ClientId"].get<std::string>();
  // 36 characters is the hyphenated UUID text form, whose character at index 14 is the version
  // digit.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '1');  // time-based (version 1)

  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"not json", "Invalid input data."},
      {R"({"ClientType":"public","ProductId":"orvanes"})", "Invalid input data."},
      {R"({"ClientType":"private","ProductId":"orvanes","ProductName":"Orvane Storage"})",
       "Invalid registration data."},
      {R"({"ClientType":"public","ProductId":"other","ProductName":"Orvane Storage"})",
       "Invalid registration data."},
  };
  // Unparseable JSON or a missing field gives "Invalid input data.", while complete data with
  // another client type or product id gives "Invalid registration data."; both are 500 status
  // records.
  for (const auto& c : cases) {
    auto rsp = run("POST", "/api/v1/RegisterClient", {}, c.body);
    EXPECT_EQ(rsp.status, 500) << c.body;
    EXPECT_EQ(Json::parse(rsp.body)["Status"][0]["Message"], c.message) << c.body;
  }
}

}  // namespace
}  // namespace orv
