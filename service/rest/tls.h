#pragma once
// TLS identity of the HTTPS worker: a server context whose certificate chain and private key
// come from a PKCS#12 file beside the executable, protected by the deployment password
// (ORVANES_P12_PASSWORD). The header keeps Asio and OpenSSL out of its includers.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace orv {

// Why a TLS context could not be built. The message names the file and the cause, never the
// password.
struct TlsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A TLS server context from the file `path` read with `password`: TLS 1.2 with ECDHE key exchange
// and AEAD ciphers (AES-GCM, ChaCha20-Poly1305) only, in the server's order of preference, TLS 1.3
// with its default suites. It trusts
// no certificate authorities of its own and asks clients for no certificate. Throws TlsError
// when the file is missing or unreadable, the password is wrong, or the file holds no matching
// certificate and key.
std::shared_ptr<boost::asio::ssl::context> serverContextFromP12(const std::string& path,
                                                                const std::string& password);

// The context from `name` + ".p12" in the executable's directory ("server.p12" by default).
std::shared_ptr<boost::asio::ssl::context> serverSelfSignedSecurityContext(
    const std::string& password, std::string_view name = "server");

}  // namespace orv
