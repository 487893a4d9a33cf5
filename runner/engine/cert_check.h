#pragma once
// Certificates the desktop trusts through an authority the user gave: reading that authority's
// PEM text, and checking a service's presented chain against it for the host it was reached at.
// Plain C++ over OpenSSL (no GTK), so both are tested without a display or a network.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::engine {

struct AuthorityInfo {
  std::string subject;      // the certificate's subject, one line (RFC 2253)
  std::string fingerprint;  // SHA-256 of its DER form, as isFingerprint() expects
};

// Reads a PEM text that must hold exactly one X.509 certificate of a certificate authority (basic
// constraints CA:TRUE), in its validity period, and nothing else (no private key). `info` is set
// when it does; `error` says otherwise, in words for the user.
struct AuthorityCheck {
  std::optional<AuthorityInfo> info;
  std::string error;
};
AuthorityCheck checkAuthorityPem(std::string_view pem);

// Checks the chain a service presented (PEM of each certificate, the service's own first) against
// the authority: it must lead to the authority, every certificate in its validity period, fit
// for a TLS server, and the service's certificate must name `host` (a DNS name, an IPv4 address
// or an IPv6 address with or without brackets). Empty when it holds, else why not.
std::string verifyWithAuthority(const std::vector<std::string>& chainPem,
                                std::string_view authorityPem, std::string_view host);

}  // namespace orv::engine
