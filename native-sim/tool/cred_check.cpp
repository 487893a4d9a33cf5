#include "cred_check.h"

#include <crypt.h>
#include <string.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace orv::pelksim {

namespace {

// A SHA-512 crypt hash of a text nobody knows, hashed against when the user is unknown so that
// the answer takes as long as for a wrong password.
constexpr const char* kDummyHash =
    "$6$pelkSimDummySlt$dblHA6YwgamsYvrVOVUR3oXeOkn45uQhrN7KyQdSBRPJWa8BpqADRVpVrCPw1AfJWyLG8A."
    "hziFcF./fDSErf.";

std::string trimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Hashes password with the setting of hash and compares the outcome with hash.
bool hashMatches(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(password.c_str(), hash.c_str(), data.get());
  bool match = out && out[0] != '*' && constTimeEqual(out, hash);
  explicit_bzero(data.get(), sizeof(crypt_data));
  return match;
}

}  // namespace

bool constTimeEqual(const std::string& a, const std::string& b) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

CredVerdict credCheck(const std::string& usersFile, const std::string& user,
                      const std::string& password, std::string& message) {
  std::ifstream in(usersFile);
  if (!in) {
    message = "The users file " + usersFile + " cannot be read; every credential is refused.";
    return CredVerdict::unavailable;
  }
  std::string hash;
  bool known = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (!known && !user.empty() && line.compare(0, colon, user) == 0 && colon == user.size()) {
      hash = trimEnd(line.substr(colon + 1));
      known = true;
    }
  }
  // A hash that crypt(3) cannot use (a locked "!" or "*" entry) is treated like an unknown user.
  const bool usable = known && hash.size() > 3 && hash[0] == '$';
  const bool match = hashMatches(password, usable ? hash : std::string(kDummyHash));
  if (usable && match && !password.empty()) {
    message = "User " + user + " accepted.";
    return CredVerdict::accepted;
  }
  message = "Invalid user name or password.";
  return CredVerdict::refused;
}

}  // namespace orv::pelksim
