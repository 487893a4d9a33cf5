/*
 * Issues and verifies HS256 tokens in the three-part base64url form, and parses Authorization
 * headers into bearer or basic credentials. tokenCreate signs header.payload with HMAC-SHA256.
 * tokenVerify reverses it in a fixed order: shape, then signature, then decoding and claims, so no
 * JSON is parsed from a token whose signature does not match. Both sides share the unpadded
 * base64url codec and check the issuer against host.
 */
#include "rest/auth_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/parse.h"

namespace orv {

namespace {

using TokenJson = nlohmann::json;

constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Unpadded: a trailing 1 byte gives 2 characters and 2 bytes give 3, so 4 input bytes give 6
// characters.
std::string b64UrlEncode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kB64Url[v >> 18 & 63];
    out += kB64Url[v >> 12 & 63];
    out += kB64Url[v >> 6 & 63];
    out += kB64Url[v & 63];
  }
  if (in.size() - i == 1) {
    uint32_t v = byte(i) << 16;
    out += kB64Url[v >> 18 & 63];
    out += kB64Url[v >> 12 & 63];
  } else if (in.size() - i == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kB64Url[v >> 18 & 63];
    out += kB64Url[v >> 12 & 63];
    out += kB64Url[v >> 6 & 63];
  }
  return out;
}

int b64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Strict unpadded base64url: only the alphabet, no length of 1 modulo 4, and no stray bits in
// the last character.
std::optional<std::string> b64UrlDecode(std::string_view in) {
  // A lone trailing character carries only 6 bits, never a whole byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = b64UrlValue(c);
    if (v < 0) return std::nullopt;
    // Bits shifted out of the top of acc are never read again; only the low bits still pending
    // matter.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero: "Zg" decodes to one byte with 4 zero bits left, while "Zh" leaves
  // a 1 and is rejected, so each byte string has exactly one accepted encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// The output is always 32 bytes, the SHA-256 size, which tokenVerify requires of the signature.
std::array<unsigned char, 32> hmacSha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> mac{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &len);
  return mac;
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time claim as whole seconds; absent when it is not a number.
std::optional<int64_t> timeClaim(const TokenJson& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  // Floats are truncated toward zero; the range test also rejects NaN and infinities, since every
  // comparison with NaN is false.
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!(d > -9.0e18 && d < 9.0e18)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::string tokenCreate(std::string_view key, const TokenClaims& claims, std::string_view host) {
  TokenJson header = TokenJson::object();
  header["alg"] = "HS256";
  header["typ"] = "JWT";
  TokenJson payload = TokenJson::object();
  payload["client_id"] = claims.clientId;
  payload["grant_type"] = "password";
  payload["scope"] = "global";
  payload["origin"] = claims.origin;
  payload["iat"] = claims.issuedAt;
  // exp is derived, e.g. issuedAt 1000 gives exp 1000 + kTokenLifetimeSeconds.
  payload["exp"] = claims.issuedAt + kTokenLifetimeSeconds;
  payload["iss"] = std::string(host);
  // The user the token speaks for: each request's role is that user's role at the time.
  if (!claims.user.empty()) payload["sub"] = claims.user;
  // dump with the replace handler substitutes invalid UTF-8 instead of throwing.
  std::string input = b64UrlEncode(header.dump(-1, ' ', false, TokenJson::error_handler_t::replace)) +
                      "." +
                      b64UrlEncode(payload.dump(-1, ' ', false, TokenJson::error_handler_t::replace));
  auto mac = hmacSha256(key, input);
  return input + "." +
         b64UrlEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

bool tokenFormOk(std::string_view token) {
  // Bounds the size before any per-character work.
  if (token.empty() || token.size() > kTokenMaxBytes) return false;
  size_t dots = 0;
  size_t segment = 0;
  for (char c : token) {
    if (c == '.') {
      // A dot at the start or right after another dot is rejected, as is a third dot; with the
      // final check this demands exactly three non-empty segments, so "a..b" and "a.b." fail.
      if (segment == 0 || ++dots > 2) return false;
      segment = 0;
      continue;
    }
    if (b64UrlValue(c) < 0) return false;
    ++segment;
  }
  return dots == 2 && segment > 0;
}

TokenCheck tokenVerify(std::string_view token, std::string_view key, std::string_view host) {
  TokenCheck out;
  // The form first: nothing is decoded before the text is known to be three base64url parts of
  // a bounded size.
  if (!tokenFormOk(token)) return out;
  // Both dots exist, as tokenFormOk has checked.
  const size_t dot1 = token.find('.');
  const size_t dot2 = token.find('.', dot1 + 1);
  const std::string_view signedPart = token.substr(0, dot2);

  // The signature, compared in constant time, before any claim is looked at.
  auto sig = b64UrlDecode(token.substr(dot2 + 1));
  if (!sig || sig->size() != 32) return out;
  auto mac = hmacSha256(key, signedPart);
  if (CRYPTO_memcmp(mac.data(), sig->data(), mac.size()) != 0) return out;

  auto headerText = b64UrlDecode(token.substr(0, dot1));
  auto payloadText = b64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!headerText || !payloadText) return out;
  TokenJson header = TokenJson::parse(*headerText, nullptr, false);
  TokenJson payload = TokenJson::parse(*payloadText, nullptr, false);
  // Non-throwing parse; anything other than two objects is rejected.
  if (!header.is_object() || !payload.is_object()) return out;

  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get_ref<const std::string&>() != "HS256")
    return out;
  auto typ = header.find("typ");
  if (typ == header.end() || !typ->is_string() || typ->get_ref<const std::string&>() != "JWT")
    return out;

  const int64_t now = nowSeconds();
  if (auto exp = payload.find("exp"); exp != payload.end()) {
    auto t = timeClaim(*exp);
    // An exp earlier than now, or one that is not a number, rejects the token; nbf likewise must
    // not lie in the future.
    if (!t || *t < now) return out;
  }
  if (auto nbf = payload.find("nbf"); nbf != payload.end()) {
    auto t = timeClaim(*nbf);
    if (!t || *t > now) return out;
  }
  auto iss = payload.find("iss");
  if (iss == payload.end() || !iss->is_string() || iss->get_ref<const std::string&>() != host)
    return out;

  // A missing or non-string client_id or sub leaves that field empty in a valid result.
  out.valid = true;
  auto cid = payload.find("client_id");
  if (cid != payload.end() && cid->is_string()) out.clientId = cid->get<std::string>();
  auto sub = payload.find("sub");
  if (sub != payload.end() && sub->is_string()) out.user = sub->get<std::string>();
  return out;
}

std::optional<RestAuthCreds> parseAuthHdr(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  // Split at every blank: exactly two pieces.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  std::string_view h = *header;
  while (true) {
    auto sp = h.find(' ', start);
    pieces.push_back(
        h.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  RestAuthCreds creds;
  // The scheme is lower-cased before isBearer and isBasic look at it.
  for (char c : pieces[0])
    creds.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (creds.isBearer()) {
    creds.token = std::string(pieces[1]);
    return creds;
  }
  if (!creds.isBasic()) return std::nullopt;
  const auto& b64 = pieces[1];
  // Standard padded base64 must come in whole groups of 4 characters.
  if (b64.empty() || b64.size() % 4 != 0) return std::nullopt;
  std::string decoded(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "YQ==" returns 3, and removing 2 for the padding
  // leaves 1.
  size_t pad = 0;
  if (b64.back() == '=') pad = (b64[b64.size() - 2] == '=') ? 2 : 1;
  decoded.resize(static_cast<size_t>(n) - pad);
  // The decoded text must be UTF-8 and split at ":" into exactly two pieces.
  auto colon = decoded.find(':');
  // Exactly one colon is allowed, so a password containing a colon is rejected.
  if (colon == std::string::npos || decoded.find(':', colon + 1) != std::string::npos)
    return std::nullopt;
  if (!isValidUtf8(decoded)) return std::nullopt;
  creds.user = decoded.substr(0, colon);
  creds.password = decoded.substr(colon + 1);
  return creds;
}

bool secretEquals(std::string_view a, std::string_view b) {
  // A length difference returns at once; only equal-length contents are compared in constant time.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orv
