/*
 * Tests the Authorization header parser, issuing and verifying signed tokens, secret comparison
 * and the token form check. OpenSSL base64 and HMAC-SHA256 build tokens by hand, so headers,
 * payloads and signatures the issuer would never produce can be fed to tokenVerify. Issued tokens
 * are also decoded with the jwt library to check the claims they carry. Most cases only expect
 * refusal, so they pin down what must be rejected, not why.
 */
#include "rest/auth_token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <jwt/jwt.hpp>

namespace orv {
namespace {

// Current Unix time in whole seconds, the unit of the iat, exp and nbf claims the tests compare.
int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string b64(std::string_view s) {
  // Room for padded base64 output, four characters per started three-byte group; for example 5
  // input bytes give 4 * ((5 + 2) / 3) = 8 characters.
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  return out;
}

// JWT parts are unpadded base64url: trailing '=' is dropped, then '+' becomes '-' and '/' becomes
// '_'.
std::string b64url(std::string_view s) {
  std::string out = b64(s);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (auto& c : out) c = c == '+' ? '-' : (c == '/' ? '_' : c);
  return out;
}

// A token with exactly this header and payload, signed HS256 with `key`.
std::string signRaw(std::string_view header, std::string_view payload, std::string_view key) {
  // The signing input is the encoded header and payload joined by a dot, so the MAC covers exactly
  // the text that precedes the last dot.
  std::string input = b64url(header) + "." + b64url(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // HMAC-SHA256 writes 32 bytes into mac and stores that count in len; only those bytes are
  // encoded as the signature.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  return input + "." + b64url(std::string_view(reinterpret_cast<char*>(mac), len));
}

// The scheme is expected lowercased whatever case the header used, and a bearer header yields
// neither user nor password.
TEST(AuthHeader, Parsing) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    bool ok;
    const char* scheme;
    const char* user;
    const char* password;
  } cases[] = {
      {"absent", std::nullopt, false, "", "", ""},
      {"basic", "Basic " + b64("ann:pw"), true, "basic", "ann", "pw"},
      {"scheme in any case", "bAsIc " + b64("ann:pw"), true, "basic", "ann", "pw"},
      {"empty password", "Basic " + b64("ann:"), true, "basic", "ann", ""},
      {"no colon", "Basic " + b64("annpw"), false, "", "", ""},
      {"two colons", "Basic " + b64("ann:p:w"), false, "", "", ""},
      {"not base64", "Basic %%%%", false, "", "", ""},
      {"not utf-8", "Basic " + b64("ann:\xff\xfe"), false, "", "", ""},
      {"three pieces", "Basic " + b64("a:b") + " x", false, "", "", ""},
      {"double blank", "Basic  " + b64("a:b"), false, "", "", ""},
      {"one piece", "Basic", false, "", "", ""},
      {"other scheme", "Digest abc", false, "", "", ""},
      {"bearer", "Bearer tok.en.x", true, "bearer", "", ""},
  };
  for (const auto& c : cases) {
    // A missing header is modelled by nullopt rather than by an empty string.
    auto creds = parseAuthHdr(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt);
    ASSERT_EQ(creds.has_value(), c.ok) << c.name;
    // A refused header has no fields to compare.
    if (!c.ok) continue;
    EXPECT_EQ(creds->scheme, c.scheme) << c.name;
    EXPECT_EQ(creds->user, c.user) << c.name;
    EXPECT_EQ(creds->password, c.password) << c.name;
  }
  // For a bearer header the token field holds the text after the scheme and its single blank.
  EXPECT_EQ(parseAuthHdr(std::string_view("Bearer abc"))->token, "abc");
}

TEST(AuthToken, IssuedTokenVerifiesAndCarriesClaims) {
  // The claim set passes client id, origin and issue time; verification must return the client id
  // it was issued for.
  auto tok = tokenCreate("k3y", {"client-1", "127.0.0.1", now(), ""}, "srv7");
  auto check = tokenVerify(tok, "k3y", "srv7");
  EXPECT_TRUE(check.valid);
  EXPECT_EQ(check.clientId, "client-1");
  // Decoding with the jwt library checks that the issued token is ordinary HS256 with the same
  // key, independent of tokenVerify.
  auto dec = jwt::decode(tok, jwt::params::algorithms({"HS256"}), jwt::params::secret("k3y"));
  auto p = dec.payload().create_json_obj();
  EXPECT_EQ(p["grant_type"], "password");
  EXPECT_EQ(p["scope"], "global");
  EXPECT_EQ(p["origin"], "127.0.0.1");
  // The lifetime is exp minus iat, 600 seconds.
  EXPECT_EQ(p["exp"].get<int64_t>() - p["iat"].get<int64_t>(), 600);
  EXPECT_EQ(p["iss"], "srv7");
}

TEST(AuthToken, RefusedTokens) {
  auto fresh = tokenCreate("k3y", {"c", "o", now(), ""}, "srv7");
  // Issued 601 seconds ago, so it ran out one second before now.
  auto expired = tokenCreate("k3y", {"c", "o", now() - 601, ""}, "srv7");
  std::string iss = R"("iss":"srv7","client_id":"c")";
  std::string hdr = R"({"alg":"HS256","typ":"JWT"})";
  auto dot = fresh.find('.');
  // The payload segment keeps its leading dot and drops the trailing one, so it can be spliced
  // between a new header and an empty signature.
  auto payloadPart = fresh.substr(dot, fresh.rfind('.') - dot);

  struct Case {
    const char* name;
    std::string token;
    std::string key;
    std::string host;
  } cases[] = {
      {"wrong key", fresh, "other", "srv7"},
      {"other host", fresh, "k3y", "srv8"},
      {"expired after 601 s", expired, "k3y", "srv7"},
      {"header without typ", signRaw(R"({"alg":"HS256"})", "{" + iss + "}", "k3y"), "k3y", "srv7"},
      {"typ in other case", signRaw(R"({"alg":"HS256","typ":"jwt"})", "{" + iss + "}", "k3y"), "k3y", "srv7"},
      {"not yet valid", signRaw(hdr, "{" + iss + ",\"nbf\":" + std::to_string(now() + 300) + "}", "k3y"), "k3y", "srv7"},
      {"no issuer", signRaw(hdr, R"({"client_id":"c"})", "k3y"), "k3y", "srv7"},
      {"alg none", b64url(R"({"alg":"none","typ":"JWT"})") + payloadPart + ".", "k3y", "srv7"},
      {"alg HS512", signRaw(R"({"alg":"HS512","typ":"JWT"})", "{" + iss + "}", "k3y"), "k3y", "srv7"},
      {"tampered payload", fresh.substr(0, dot + 3) + "x" + fresh.substr(dot + 4), "k3y", "srv7"},
      {"garbage", "a.b.c", "k3y", "srv7"},
      {"empty", "", "k3y", "srv7"},
  };
  // Every case must be refused, whatever the reason.
  for (const auto& c : cases) EXPECT_FALSE(tokenVerify(c.token, c.key, c.host).valid) << c.name;
  // The hand-made signer agrees with the library on a good token.
  EXPECT_TRUE(tokenVerify(signRaw(hdr, "{" + iss + "}", "k3y"), "k3y", "srv7").valid);
}

// A genuine signature shortened to any length (as bytes, or as its base64url text), or with a
// byte added, is refused: the whole 32-byte HMAC must be there and match.
TEST(AuthToken, ShortenedOrLengthenedGenuineSignatureIsRefused) {
  const auto token = tokenCreate("k3y", {"c", "o", now(), ""}, "srv7");
  ASSERT_TRUE(tokenVerify(token, "k3y", "srv7").valid);
  // head keeps the trailing dot, so any signature text can be appended directly.
  const auto dot2 = token.rfind('.');
  const std::string head = token.substr(0, dot2 + 1);
  const std::string sigText = token.substr(dot2 + 1);
  // Decode the genuine signature with the same alphabet the tokens use.
  std::string std64 = sigText;
  // Undo the base64url mapping and pad to a multiple of four, as EVP_DecodeBlock needs: 43
  // signature characters become 44.
  for (auto& c : std64) c = c == '-' ? '+' : (c == '_' ? '/' : c);
  while (std64.size() % 4) std64.push_back('=');
  // EVP_DecodeBlock counts padding as output, so 44 characters report 33 bytes; hence the 48-byte
  // buffer, the check for at least 32 and keeping only the first 32.
  unsigned char raw[48] = {};
  const int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(std64.data()),
                                static_cast<int>(std64.size()));
  ASSERT_GE(n, 32);
  const std::string sig(reinterpret_cast<const char*>(raw), 32);
  // Each real prefix of the 32 bytes, 1 to 31 of them, is re-encoded and must fail.
  for (size_t len = 1; len < sig.size(); ++len)
    EXPECT_FALSE(tokenVerify(head + b64url(sig.substr(0, len)), "k3y", "srv7").valid)
        << "signature bytes kept: " << len;
  // Prefixes of the signature text include lengths that are not valid base64url at all; all must
  // fail.
  for (size_t len = 1; len < sigText.size(); ++len)
    EXPECT_FALSE(tokenVerify(head + sigText.substr(0, len), "k3y", "srv7").valid)
        << "signature characters kept: " << len;
  // A 33rd byte, zero, is appended to the genuine MAC.
  EXPECT_FALSE(tokenVerify(head + b64url(sig + std::string(1, '\0')), "k3y", "srv7").valid)
      << "one byte added";
}

// Both differing content and differing length must compare unequal.
TEST(AuthToken, SecretEquality) {
  EXPECT_TRUE(secretEquals("abc", "abc"));
  EXPECT_FALSE(secretEquals("abc", "abd"));
  EXPECT_FALSE(secretEquals("abc", "abcd"));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST(AuthTokenForm, OnlyThreeBase64UrlPartsOfBoundedSizePass) {
  const std::string good = tokenCreate("k3y", {"c", "o", now(), ""}, "srv7");
  // "largest size" is kTokenMaxBytes - 4 letters plus the four characters ".b.c", exactly
  // kTokenMaxBytes; one letter more must fail.
  struct Case {
    const char* name;
    std::string token;
    bool ok;
  } cases[] = {
      {"issued token", good, true},
      {"non-ASCII bytes", "\xff\xff.\xff.\xff", false},
      {"non-ASCII in the signature", good.substr(0, good.size() - 1) + "\xc3\xa9", false},
      {"two parts", "abc.def", false},
      {"four parts", "a.b.c.d", false},
      {"empty first part", ".b.c", false},
      {"empty last part", "a.b.", false},
      {"padding", "YQ==.Yg.Yw", false},
      {"standard base64 characters", "a+b.c/d.e", false},
      {"blank inside", "a.b c.d", false},
      {"NUL inside", std::string("a.b\0c.d", 7), false},
      {"largest size", std::string(kTokenMaxBytes - 4, 'a') + ".b.c", true},
      {"one byte too large", std::string(kTokenMaxBytes - 3, 'a') + ".b.c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenFormOk(c.token), c.ok) << c.name;
    // Whatever the form check refuses, full verification must refuse as well.
    if (!c.ok) {
      EXPECT_FALSE(tokenVerify(c.token, "k3y", "srv7").valid) << c.name;
    }
  }
}

// 43 characters is the unpadded length of a 32-byte signature; 43 * 6 = 258 bits leaves two bits
// over, which all-'_' text sets.
TEST(AuthTokenForm, HostileTokensAreRefusedWithoutHarm) {
  const std::string hdr = b64url(R"({"alg":"HS256","typ":"JWT"})");
  const std::string body = b64url(R"({"iss":"srv7","client_id":"c"})");
  const std::string cases[] = {
      "\xff\xff.\xff.\xff",
      hdr + "." + body + ".",                              // no signature
      hdr + "." + body + "." + b64url("short"),            // signature of the wrong length
      hdr + "." + body + "." + std::string(43, '_'),      // right length, stray bits
      b64url("not json") + "." + body + "." + std::string(43, 'A'),
      std::string(100000, 'a') + ".b.c",
  };
  for (const auto& t : cases) EXPECT_FALSE(tokenVerify(t, "k3y", "srv7").valid);
}

}  // namespace
}  // namespace orv
