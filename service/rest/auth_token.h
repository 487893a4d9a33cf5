#pragma once
// Bearer tokens issued by the service: HS256 JSON Web Tokens, valid for 600 seconds, bound to
// the client id of the token request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

inline constexpr int64_t kTokenLifetimeSeconds = 600;
// Longest bearer token looked at; longer ones are refused unread.
inline constexpr size_t kTokenMaxBytes = 4096;
// The smallest token signing key accepted at start-up, in bytes.
inline constexpr size_t kTokenKeyMinBytes = 32;

struct TokenClaims {
  std::string clientId;
  std::string origin;
  int64_t issuedAt = 0;
  std::string user;  // the "sub" claim: the user who signed in (left out when empty)
};

// The compact token for these claims, signed with `key`, issuer `host`, expiring 600 s after
// `issuedAt`.
std::string tokenCreate(std::string_view key, const TokenClaims& claims, std::string_view host);

// True when `token` has the compact form: three non-empty unpadded base64url parts separated by
// dots, at most kTokenMaxBytes in all. Nothing is decoded.
bool tokenFormOk(std::string_view token);

// The "client_id" claim of a valid token, or absent when the token is not valid: not of the
// compact form, bad signature (HMAC-SHA-256, compared in constant time before any claim is
// read), another algorithm than HS256, header "typ" not "JWT", expired, not yet valid, or an
// issuer other than `host`. The client id is absent when the claim is missing; callers compare
// it with the client id header.
struct TokenCheck {
  bool valid = false;
  std::optional<std::string> clientId;
  // The user the token was issued to; absent in a token without a "sub" claim.
  std::optional<std::string> user;
};
TokenCheck tokenVerify(std::string_view token, std::string_view key, std::string_view host);

// Parsed "authorization" header.
struct RestAuthCreds {
  std::string scheme;  // lower case
  std::string user;
  std::string password;
  std::string token;
  bool isBasic() const { return scheme == "basic"; }
  bool isBearer() const { return scheme == "bearer"; }
};
std::optional<RestAuthCreds> parseAuthHdr(std::optional<std::string_view> header);

// Constant-time equality of two secrets (the length still shows).
bool secretEquals(std::string_view a, std::string_view b);

}  // namespace orv
