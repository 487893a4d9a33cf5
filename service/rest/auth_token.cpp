#include "rest/auth_token.h"

#include "host/parse.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <jwt/jwt.hpp>
#include <nlohmann/json.hpp>
#include <vector>

namespace orv {

std::string tokenCreate(std::string_view key, const TokenClaims& claims, std::string_view host) {
  using namespace jwt::params;
  jwt::jwt_object obj{algorithm("HS256"), secret(std::string(key))};
  obj.header().add_header("typ", "JWT");
  obj.add_claim("client_id", claims.clientId)
      .add_claim("grant_type", "password")
      .add_claim("scope", "global")
      .add_claim("origin", claims.origin)
      .add_claim("iat", claims.issuedAt)
      .add_claim("exp", claims.issuedAt + kTokenLifetimeSeconds)
      .add_claim("iss", std::string(host));
  return obj.signature();
}

namespace {

// Header "typ" must be exactly "JWT"; the token library accepts it in any case or missing.
bool headerTypIsJwt(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return false;
  std::string decoded;
  try {
    decoded = jwt::base64_uri_decode(token.data(), dot);
  } catch (...) {
    return false;
  }
  auto hdr = nlohmann::json::parse(decoded, nullptr, false);
  if (!hdr.is_object()) return false;
  auto it = hdr.find("typ");
  return it != hdr.end() && it->is_string() && it->get<std::string>() == "JWT";
}



}  // namespace

TokenCheck tokenVerify(std::string_view token, std::string_view key, std::string_view host) {
  TokenCheck out;
  if (token.empty() || !headerTypIsJwt(token)) return out;
  try {
    using namespace jwt::params;
    std::error_code ec;
    auto obj = jwt::decode(jwt::string_view(token.data(), token.size()), algorithms({"HS256"}), ec,
                           secret(std::string(key)), issuer(std::string(host)), verify(true));
    if (ec) return out;
    const auto& payload = obj.payload().create_json_obj();
    if (payload.contains("nbf")) {
      auto nbf = payload.at("nbf");
      if (!nbf.is_number()) return out;
      auto now = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
      if (nbf.get<int64_t>() > now) return out;
    }
    out.valid = true;
    auto cid = payload.find("client_id");
    if (cid != payload.end() && cid->is_string()) out.clientId = cid->get<std::string>();
  } catch (...) {
    out = TokenCheck{};
  }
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
    pieces.push_back(h.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  RestAuthCreds creds;
  for (char c : pieces[0]) creds.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (creds.isBearer()) {
    creds.token = std::string(pieces[1]);
    return creds;
  }
  if (!creds.isBasic()) return std::nullopt;
  const auto& b64 = pieces[1];
  if (b64.empty() || b64.size() % 4 != 0) return std::nullopt;
  std::string decoded(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (b64.back() == '=') pad = (b64[b64.size() - 2] == '=') ? 2 : 1;
  decoded.resize(static_cast<size_t>(n) - pad);
  // The decoded text must be UTF-8 and split at ":" into exactly two pieces.
  auto colon = decoded.find(':');
  if (colon == std::string::npos || decoded.find(':', colon + 1) != std::string::npos) return std::nullopt;
  if (!isValidUtf8(decoded)) return std::nullopt;
  creds.user = decoded.substr(0, colon);
  creds.password = decoded.substr(colon + 1);
  return creds;
}

bool secretEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orv
