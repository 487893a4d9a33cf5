/*
 * Builds the HTTPS server context from a PKCS#12 file. The file's bytes are read whole, decoded,
 * checked against the password and split into key, certificate and chain. They are then installed
 * into a context configured for TLS 1.2 or later. Each OpenSSL object is held by a unique_ptr with
 * its own deleter, so it is freed on every exit, and every failure becomes a TlsError that names
 * the file and, where OpenSSL gives one, the cause.
 */
#include "rest/tls.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/paths.h"

namespace orv {

namespace {

namespace ssl = boost::asio::ssl;

// This list governs TLS 1.2 only; OpenSSL picks TLS 1.3 suites separately, so they are not
// restricted by it.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

struct P12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
  void operator()(X509* p) const { X509_free(p); }
};
struct ChainFree {
  // Frees each certificate in the stack, then the stack itself.
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

// The text of OpenSSL's most recent error, emptying its queue.
std::string opensslError() {
  unsigned long code = ERR_get_error();
  std::string text;
  // A zero code means the queue was empty; callers then end their message with a plain "." instead
  // of a cause.
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

std::string readCertFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw TlsError("Cannot read the certificate file " + path + ": " + std::strerror(errno) + ".");
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file is reported here as unreadable rather than falling through to the less helpful
  // "not a PKCS#12 file".
  if (in.bad() || bytes.empty()) {
    throw TlsError("Cannot read the certificate file " + path +
                   ": the file is empty or unreadable.");
  }
  return bytes;
}

}  // namespace

std::shared_ptr<ssl::context> serverContextFromP12(const std::string& path,
                                                   const std::string& password) {
  const std::string bytes = readCertFile(path);
  // Clearing the queue first ensures that any error text reported below comes from this file's
  // decoding, not from earlier OpenSSL calls.
  ERR_clear_error();

  // d2i_PKCS12 advances the pointer it is given, so a separate copy is passed and the string's own
  // data is left alone.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
  if (!p12) {
    // Called only to empty the error queue; its text is dropped in favour of a clearer message.
    opensslError();
    throw TlsError("The certificate file " + path + " is not a PKCS#12 file.");
  }
  // The MAC is checked only when the file has one; the -1 length tells OpenSSL the password is
  // NUL-terminated. A mismatch here yields the specific wrong-password message before parsing is
  // attempted.
  if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), password.c_str(), -1)) {
    opensslError();
    throw TlsError("Cannot open the certificate file " + path +
                   ": the certificate password (ORVANES_P12_PASSWORD) is wrong.");
  }

  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawChain = nullptr;
  if (!PKCS12_parse(p12.get(), password.c_str(), &rawKey, &rawCert, &rawChain)) {
    std::string why = opensslError();
    throw TlsError("Cannot open the certificate file " + path +
                   (why.empty() ? std::string(".") : ": " + why + "."));
  }
  std::unique_ptr<EVP_PKEY, KeyFree> key(rawKey);
  std::unique_ptr<X509, CertFree> cert(rawCert);
  std::unique_ptr<STACK_OF(X509), ChainFree> chain(rawChain);
  // A file can parse successfully yet hold only certificates or no matching key, so both are
  // required.
  if (!key || !cert) {
    throw TlsError("The certificate file " + path + " holds no certificate with its private key.");
  }

  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  // The minimum version and the no_tlsv1/no_tlsv1_1 options both exclude anything older than TLS
  // 1.2.
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                   ssl::context::single_dh_use);
  // The server's order of the ciphers below (strongest key exchange and AEAD first), except that
  // a client which prefers ChaCha20 (one without AES instructions) gets it.
  SSL_CTX_set_options(
      native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
  // Resumption by session tickets only (stateless): no server-side session cache, which would
  // otherwise keep up to 20,480 sessions in memory after a burst of new connections.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  // The common "intermediate" server profile: TLS 1.2 with ephemeral ECDH key exchange and
  // AEAD ciphers only, in this order; TLS 1.3 with OpenSSL's defaults.
  if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1 ||
      SSL_CTX_set1_groups_list(native, "X25519:prime256v1:secp384r1") != 1) {
    std::string why = opensslError();
    throw TlsError("The TLS settings cannot be applied: " + why + ".");
  }
  // No client certificate is requested, so the context needs no trust store.
  ctx->set_verify_mode(ssl::verify_none);

  // The context takes its own references to the certificate and key, so the unique_ptrs can still
  // free theirs on return; the last check rejects a key that does not match the certificate.
  if (SSL_CTX_use_certificate(native, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    std::string why = opensslError();
    throw TlsError("The certificate and private key in " + path + " cannot be used" +
                   (why.empty() ? std::string(".") : ": " + why + "."));
  }
  // add1 also takes its own reference, so the stack can be freed at return; a file without a chain
  // gives no iterations.
  for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
    if (SSL_CTX_add1_chain_cert(native, sk_X509_value(chain.get(), i)) != 1) {
      std::string why = opensslError();
      throw TlsError("The certificate chain in " + path + " cannot be used: " + why + ".");
    }
  }
  return ctx;
}

std::shared_ptr<ssl::context> serverSelfSignedSecurityContext(const std::string& password,
                                                              std::string_view name) {
  // For example, the default name "server" looks for "server.p12".
  return serverContextFromP12(pathRelativeToExe(std::string(name) + ".p12"), password);
}

}  // namespace orv
