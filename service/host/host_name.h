#pragma once
// The computer's host name, one source for every part of the service: the system id, the
// issuer of bearer tokens, the discovery answer's host-name header and the address lookup.
#include <string>

namespace orv {

// The host name as gethostname reports it; empty when the call fails (no name is made up).
std::string osHostName();

}  // namespace orv
