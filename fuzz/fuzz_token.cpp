// The authorization header and bearer token checks on any header value: the form check, then
// the verification (signature before claims). Nothing may read outside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rest/auth_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto creds = orv::parseAuthHdr(text);
  if (creds && creds->isBearer()) (void)orv::tokenVerify(creds->token, "fuzz-key-0123456789abcdef0123456789", "fuzzhost");
  (void)orv::tokenFormOk(text);
  (void)orv::tokenVerify(text, "fuzz-key-0123456789abcdef0123456789", "fuzzhost");
  return 0;
}
