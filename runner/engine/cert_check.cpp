/*
 * Reads PEM text into OpenSSL X.509 objects held by unique_ptr aliases with matching free
 * functions, then uses them in two checks. checkAuthorityPem rejects a user-supplied authority
 * file, with a message for the user, unless it is exactly one CA certificate inside its validity
 * period; on success it returns the RFC 2253 subject and a colon-separated SHA-256 fingerprint.
 * verifyWithAuthority rebuilds a service's presented chain and puts the single authority into a
 * fresh store as the only trust anchor. It then runs OpenSSL path validation with the TLS-server
 * purpose and host or IP matching.
 */
#include "engine/cert_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "engine/message_check.h"

namespace orv::engine {

namespace {

// Adapts a C release function, given as a non-type template argument, into a unique_ptr deleter,
// so each alias below calls the matching OpenSSL free without storing a function pointer per
// object.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
// A stack needs its own deleter: sk_X509_pop_free releases the stack and drops one reference on
// every certificate in it, which is why certificates pushed into it get an extra reference first.
struct CertStackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// A read-only memory BIO over the view's bytes, so the text must outlive the BIO; the size is
// narrowed to the int the call takes.
Bio bioOf(std::string_view text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The certificates of a PEM text; `other` counts the blocks that are not certificates or do not
// decode as one.
std::vector<Cert> readCertificates(std::string_view pem, int& other, int* broken = nullptr) {
  std::vector<Cert> out;
  // The counters are reset on entry, so a caller may reuse one variable across calls, as
  // verifyWithAuthority does with `other`.
  other = 0;
  if (broken) *broken = 0;
  Bio bio = bioOf(pem);
  // Each PEM_read_bio call consumes one BEGIN/END block of any type; the loop stops at the first
  // failed read, normally the end of the text.
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    // Only blocks labelled CERTIFICATE are decoded; a text holding one certificate and one PRIVATE
    // KEY block yields one Cert and other == 1.
    if (std::string_view(name) == PEM_STRING_X509) {
      const unsigned char* p = data;
      // d2i_X509 advances the pointer it is given, so a copy of `data` is passed and the original
      // stays available for OPENSSL_free below.
      X509* c = d2i_X509(nullptr, &p, len);
      if (c) {
        out.emplace_back(c);
      } else {
        // A CERTIFICATE block whose DER body does not parse counts as both other and broken, so
        // checkAuthorityPem can report damage before the generic "more than a certificate"
        // message.
        ++other;
        if (broken) ++*broken;
      }
    } else {
      ++other;
    }
    // PEM_read_bio allocates these three buffers on each successful read, so they are freed on
    // every pass.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The final failed read leaves an end-of-data error on the queue; clearing it keeps it out of
  // later OpenSSL error reports.
  ERR_clear_error();
  return out;
}

// Prints the subject as one RFC 2253 line into a memory BIO and copies the bytes into a string
// before the BIO is freed.
std::string subjectOf(X509* cert) {
  Bio out(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(out.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  long len = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// SHA-256 over the DER form; the 32 bytes become 95 characters of uppercase hex pairs joined by
// colons.
std::string fingerprintOf(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha256(), digest, &len);
  return formatFingerprint(digest, len);
}

}  // namespace

AuthorityCheck checkAuthorityPem(std::string_view pem) {
  AuthorityCheck out;
  // The size limit is checked before any parsing, so an oversized file never reaches OpenSSL.
  if (pem.size() > kMaxAuthorityPemBytes) {
    out.error = "The certificate authority's file is larger than 64 KiB.";
    return out;
  }
  int other = 0, broken = 0;
  std::vector<Cert> certs = readCertificates(pem, other, &broken);
  // Order of checks: damaged certificate, foreign block, none, several, not a CA, expired, not yet
  // valid; only the first failure is reported.
  if (broken > 0) {
    out.error = "A certificate in the file cannot be read (damaged PEM text?).";
  } else if (other > 0) {
    out.error =
        "The file holds more than a certificate (a private key?); give only the certificate "
        "authority's certificate.";
  } else if (certs.empty()) {
    out.error = "The file holds no certificate in PEM form (-----BEGIN CERTIFICATE-----).";
  } else if (certs.size() > 1) {
    out.error = "The file holds " + std::to_string(certs.size()) +
                " certificates; give exactly one certificate authority.";
  } else if (X509_check_ca(certs[0].get()) != 1) {
    out.error = "\"" + subjectOf(certs[0].get()) +
                "\" is not a certificate authority (its basic constraints do not say CA:TRUE).";
  } else if (X509_cmp_current_time(X509_get0_notAfter(certs[0].get())) <= 0) {
    out.error = "The certificate authority \"" + subjectOf(certs[0].get()) + "\" has expired.";
  } else if (X509_cmp_current_time(X509_get0_notBefore(certs[0].get())) >= 0) {
    out.error = "The certificate authority \"" + subjectOf(certs[0].get()) + "\" is not valid yet.";
  } else {
    out.info = AuthorityInfo{subjectOf(certs[0].get()), fingerprintOf(certs[0].get())};
  }
  return out;
}

std::string verifyWithAuthority(const std::vector<std::string>& chainPem,
                                std::string_view authorityPem, std::string_view host) {
  int other = 0;
  std::vector<Cert> anchors = readCertificates(authorityPem, other);
  // The authority must read back as exactly one certificate and nothing else.
  if (anchors.size() != 1 || other) return "the certificate authority cannot be read";
  if (chainPem.empty()) return "the service presented no certificate";
  std::vector<Cert> chain;
  // Each entry must hold exactly one certificate; the first is the service's own and becomes the
  // certificate under test.
  for (const auto& pem : chainPem) {
    std::vector<Cert> one = readCertificates(pem, other);
    if (one.size() != 1 || other) return "the service's certificate cannot be read";
    chain.push_back(std::move(one[0]));
  }
  Store store(X509_STORE_new());
  StoreCtx ctx(X509_STORE_CTX_new());
  CertStack untrusted(sk_X509_new_null());
  if (!store || !ctx || !untrusted) return "out of memory";
  // The store holds only this anchor and no system roots, so a chain passes only if it leads to
  // the given authority.
  X509_STORE_add_cert(store.get(), anchors[0].get());
  // Certificates after the leaf are offered as untrusted intermediates; up_ref balances the
  // reference the stack's deleter drops, because `chain` frees its own reference too.
  for (size_t i = 1; i < chain.size(); ++i) {
    X509_up_ref(chain[i].get());
    sk_X509_push(untrusted.get(), chain[i].get());
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), chain[0].get(), untrusted.get()) != 1)
    return "the check could not be started";
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // The user's authority may be an intermediate one: it is trusted as given.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  // The TLS-server purpose refuses a leaf whose key usage or extended key usage does not allow
  // server authentication.
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  std::string name(host);
  // Brackets are stripped from an IPv6 literal, so "[::1]" becomes "::1" for IP parsing; "[]" has
  // size 2 and is left as it is.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  // An address is matched against the certificate's IP entries, a name against its DNS ones;
  // never against the subject's common name, as browsers do.
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // set1_ip_asc succeeds only for a textual IPv4 or IPv6 address; otherwise its error is cleared
  // and the text is matched as a DNS name.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
    ERR_clear_error();
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }
  int ok = X509_verify_cert(ctx.get());
  ERR_clear_error();
  // Success is an empty string; otherwise the verify error code becomes OpenSSL's description of
  // it.
  if (ok == 1) return {};
  return X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
}

}  // namespace orv::engine
