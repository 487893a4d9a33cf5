// The checks every message of the web client passes before a plugin acts on it, the address and
// discovery texts, the remembered host list, the certificate authority the user gives and the
// chains checked against it, and the window's title-bar choice.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "engine/cert_check.h"
#include "engine/host_list.h"
#include "engine/message_check.h"
#include "engine/ssdp_text.h"
#include "window_policy.h"

namespace orv::engine {
namespace {

// Each method of each plugin is shown in a form that must pass. This includes messages with no
// args at all and an authority whose pem is null.
TEST(MessageCheck, AcceptsEachMethodWithItsArguments) {
  const char* good[] = {
      R"({"plugin":"credentials","method":"lookup","id":1,"args":{"service":"srv7:40501","kind":"registration"}})",
      R"({"plugin":"credentials","method":"store","id":2,"args":{"service":"10.0.0.5:40501","kind":"login","value":"{\"user\":\"admin\"}"}})",
      R"({"plugin":"credentials","method":"clear","id":3,"args":{"service":"srv7:40501","kind":"login"}})",
      R"({"plugin":"launcher","method":"open","id":4,"args":{"url":"https://example.org/help"}})",
      R"({"plugin":"launcher","method":"open","id":5,"args":{"url":"mailto:support@example.org"}})",
      R"({"plugin":"window","method":"resize","id":6,"args":{"width":1400,"height":900}})",
      R"({"plugin":"finder","method":"search","id":7})",
      R"({"plugin":"finder","method":"search","id":8,"args":{"timeoutMs":500}})",
      R"({"plugin":"trust","method":"inspect","id":9,"args":{"url":"https://srv7:40501"}})",
      R"({"plugin":"trust","method":"forget","id":10,"args":{"url":"https://127.0.0.2:40501"}})",
      R"({"plugin":"trust","method":"authority","id":11})",
      R"({"plugin":"trust","method":"authority","id":12,"args":{"pem":null}})",
      R"({"plugin":"trust","method":"authority","id":13,"args":{"pem":"-----BEGIN CERTIFICATE-----\nMII=\n-----END CERTIFICATE-----\n"}})",
      R"({"plugin":"hosts","method":"load","id":14})",
      R"({"plugin":"hosts","method":"save","id":15,"args":{"hosts":[]}})",
      R"({"plugin":"hosts","method":"save","id":16,"args":{"hosts":[{"url":"https://srv7:40501","name":"Rack 3","added":true},{"url":"https://10.0.0.5:40501"}]}})",
  };
  for (const char* text : good) {
    CheckedMessage c = checkMessage(text);
    EXPECT_TRUE(c.message.has_value()) << text << ": " << c.error;
  }
}

TEST(MessageCheck, RefusesMalformedAndHostileMessages) {
  // The stored value alone is kMaxMessageBytes long, so the whole message, with its envelope, is
  // over the message limit. bigValue is one byte over the value limit, while its message stays far
  // below the message limit, so the two limits are tested apart.
  std::string huge =
      R"({"plugin":"credentials","method":"store","id":1,"args":{"service":"a:1","kind":"login","value":")" +
      std::string(kMaxMessageBytes, 'x') + "\"}}";
  std::string bigValue =
      R"({"plugin":"credentials","method":"store","id":1,"args":{"service":"a:1","kind":"login","value":")" +
      std::string(kMaxValueBytes + 1, 'x') + "\"}}";
  // 95 is the length of a 32-byte fingerprint as formatFingerprint writes it: 64 hex digits plus
  // 31 colons. The length fits, but the colons are missing.
  std::string fp(95, 'A');
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"[1,2]", "not an object"},
      {"\"text\"", "a string"},
      {"{not json", "broken JSON"},
      {huge, "larger than the message limit"},
      {bigValue, "stored value too large"},
      {R"({"plugin":"launcher","method":"open","args":{"url":"https://a.example"}})", "no id"},
      {R"({"plugin":"launcher","method":"open","id":"7","args":{"url":"https://a.example"}})",
       "id not a number"},
      {R"({"plugin":"launcher","method":"open","id":-1,"args":{"url":"https://a.example"}})",
       "negative id"},
      {R"({"plugin":"shell","method":"run","id":1,"args":{}})", "unknown plugin"},
      {R"({"plugin":"launcher","method":"exec","id":1,"args":{"url":"https://a.example"}})",
       "unknown method"},
      {R"({"plugin":7,"method":"open","id":1})", "plugin not a text"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":"https://a.example"})",
       "args not an object"},
      {R"x({"plugin":"launcher","method":"open","id":1,"args":{"url":"javascript:alert(1)"}})x",
       "javascript: URL"},
      {R"x({"plugin":"launcher","method":"open","id":1,"args":{"url":"JavaScript:alert(1)"}})x",
       "javascript: URL in other case"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"file:///etc/passwd"}})",
       "file: URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"data:text/html,<b>x</b>"}})",
       "data: URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"ftp://a.example/x"}})",
       "ftp: URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https:///nohost"}})",
       "https without host"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://a.example/x y"}})",
       "blank in URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://a.example/\nx"}})",
       "newline in URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://user@a.example/"}})",
       "user info in URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://a.example","extra":1}})",
       "extra argument"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://a.example"},"more":1})",
       "extra member"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{}})", "missing URL"},
      {R"({"plugin":"window","method":"resize","id":1,"args":{"width":"1200","height":900}})",
       "width a text"},
      {R"({"plugin":"window","method":"resize","id":1,"args":{"width":1200.5,"height":900}})",
       "width a fraction"},
      {R"({"plugin":"window","method":"resize","id":1,"args":{"width":0,"height":900}})",
       "width zero"},
      {R"({"plugin":"window","method":"resize","id":1,"args":{"width":99999999,"height":900}})",
       "width huge"},
      {R"({"plugin":"credentials","method":"store","id":1,"args":{"service":"srv7:40501","kind":"pin","value":"AA"}})",
       "pin written by the client"},
      {R"({"plugin":"credentials","method":"lookup","id":1,"args":{"service":"../../etc","kind":"login"}})",
       "service name with a path"},
      {R"({"plugin":"credentials","method":"lookup","id":1,"args":{"service":"","kind":"login"}})",
       "empty service"},
      {R"({"plugin":"credentials","method":"store","id":1,"args":{"service":"a:1","kind":"login","value":5}})",
       "value not a text"},
      {R"({"plugin":"finder","method":"search","id":1,"args":{"timeoutMs":600000}})",
       "search too long"},
      {R"({"plugin":"trust","method":"inspect","id":1,"args":{"url":"http://srv7:40501"}})",
       "trust of plain http"},
      {R"({"plugin":"trust","method":"inspect","id":1,"args":{"url":"https://srv7:99999"}})",
       "port out of range"},
      {R"({"plugin":"trust","method":"accept","id":1,"args":{"url":"https://srv7","fingerprint":")" +
           fp + "\"}}",
       "fingerprint without colons"},
      {R"({"plugin":"trust","method":"accept","id":1,"args":{"url":"https://srv7","fingerprint":"ab:cd"}})",
       "short fingerprint"},
      {R"({"plugin":"trust","method":"forget","id":1,"args":{"url":"http://srv7:40501"}})",
       "forget of plain http"},
      {R"({"plugin":"trust","method":"forget","id":1,"args":{}})", "forget without URL"},
      {R"({"plugin":"trust","method":"authority","id":1,"args":{"pem":5}})", "authority a number"},
      {R"({"plugin":"trust","method":"authority","id":1,"args":{"pem":""}})", "authority empty"},
      {R"({"plugin":"trust","method":"authority","id":1,"args":{"pem":")" +
           std::string(kMaxAuthorityPemBytes + 1, 'A') + "\"}}",
       "authority larger than 64 KiB"},
      {R"({"plugin":"trust","method":"authority","id":1,"args":{"pem":null,"url":"https://a:1"}})",
       "authority with an extra argument"},
      {R"({"plugin":"hosts","method":"load","id":1,"args":{"path":"/etc/passwd"}})",
       "load with a path"},
      {R"({"plugin":"hosts","method":"save","id":1,"args":{}})", "save without hosts"},
      {R"({"plugin":"hosts","method":"save","id":1,"args":{"hosts":{"url":"https://a:1"}}})",
       "save of an object"},
      {R"({"plugin":"hosts","method":"save","id":1,"args":{"hosts":[{"url":"https://a:1","password":"x"}]}})",
       "save of a host with a secret"},
      {R"({"plugin":"hosts","method":"delete","id":1,"args":{}})", "unknown hosts method"},
  };
  // Each refusal must also give a non-empty reason, so the caller can report why.
  for (const auto& c : cases) {
    CheckedMessage r = checkMessage(c.text);
    EXPECT_FALSE(r.message.has_value()) << c.why;
    EXPECT_FALSE(r.error.empty()) << c.why;
  }
}

TEST(MessageCheck, RefusalKeepsTheIdSoTheCallerGetsAnAnswer) {
  // The id is kept even though the file: URL is refused, so the reply can name request 42.
  CheckedMessage r =
      checkMessage(R"({"plugin":"launcher","method":"open","id":42,"args":{"url":"file:///x"}})");
  ASSERT_TRUE(r.id.has_value());
  EXPECT_EQ(*r.id, 42);
  EXPECT_FALSE(r.message);
}

// A list of `n` hosts 10.0.x.y:40501.
nlohmann::json manyHosts(size_t n) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < n; ++i)
    list.push_back({{"url", "https://10.0." + std::to_string(i / 250) + "." +
                                std::to_string(i % 250 + 1) + ":40501"}});
  return list;
}

TEST(HostList, ValidListsAreKept) {
  // Each character takes two bytes in UTF-8. The name sits at the character limit while being
  // twice that in bytes, which shows that the limit counts characters.
  std::string accents;
  for (size_t i = 0; i < kMaxHostNameChars; ++i)
    accents += "\xc3\xa9";  // 200 characters, 400 bytes
  struct Case {
    nlohmann::json hosts;
    const char* why;
  } cases[] = {
      {nlohmann::json::array(), "empty list"},
      {R"([{"url":"https://srv7:40501","name":"Rack 3","added":true}])"_json, "all members"},
      {R"([{"url":"https://srv7"},{"url":"https://srv8:40501/"}])"_json,
       "default port, trailing slash"},
      {R"([{"url":"https://[::1]:40501","added":false}])"_json, "IPv6 address"},
      {R"([{"url":"https://srv7:40501","name":""}])"_json, "empty name"},
      {nlohmann::json::array({{{"url", "https://srv7:40501"}, {"name", accents}}}),
       "name of 200 characters in more bytes"},
      {manyHosts(kMaxHosts), "the largest list"},
  };
  for (const auto& c : cases) {
    // An empty string means the list is accepted.
    EXPECT_EQ(checkHostList(c.hosts), "") << c.why;
    // What is saved reads back the same.
    HostListRead back = readHostList(hostListText(c.hosts));
    ASSERT_TRUE(back.hosts) << c.why << ": " << back.error;
    EXPECT_EQ(*back.hosts, c.hosts) << c.why;
  }
}

// Each case gives a bad list and a phrase that the reason must contain. The same list, written out
// as file text, must be refused on reading.
TEST(HostList, InvalidListsAreRefusedWithTheReason) {
  struct Case {
    nlohmann::json hosts;
    const char* says;
    const char* why;
  } cases[] = {
      {R"({"url":"https://srv7"})"_json, "not a list", "an object"},
      {R"(["https://srv7"])"_json, "host 1 is not an object", "a bare text"},
      {R"([{"name":"srv7"}])"_json, "no \"url\"", "no url"},
      {R"([{"url":7}])"_json, "no \"url\"", "url a number"},
      {R"([{"url":"http://srv7:40501"}])"_json, "not an https address", "plain http"},
      {R"([{"url":"https://user@srv7:40501"}])"_json, "not an https address", "user info"},
      {R"([{"url":"https://srv7:0"}])"_json, "not an https address", "port 0"},
      {R"([{"url":"https://srv7:40501/api/v1"}])"_json, "more than host and port", "a path"},
      {R"([{"url":"https://srv7:40501?x=1"}])"_json, "more than host and port", "a query"},
      {R"([{"url":"https://srv7"},{"url":"https://SRV7:40501"}])"_json,
       "host 2 lists srv7:40501 a second time", "same host and port written otherwise"},
      {R"([{"url":"https://srv7:40501","name":5}])"_json, "\"name\" that is not a text",
       "name a number"},
      {R"([{"url":"https://srv7:40501","name":"a\nb"}])"_json, "control characters",
       "newline in the name"},
      {R"([{"url":"https://srv7:40501","added":"yes"}])"_json, "\"added\"", "added a text"},
      {R"([{"url":"https://srv7:40501","token":"abc"}])"_json, "unexpected member \"token\"",
       "a member that might hold a secret"},
      {nlohmann::json::array(
           {{{"url", "https://srv7:40501"}, {"name", std::string(kMaxHostNameChars + 1, 'n')}}}),
       "longer than 200 characters", "name too long"},
      {nlohmann::json::array({{{"url", "https://" + std::string(kMaxHostUrlBytes, 'a') + ":1"}}}),
       "longer than 300 bytes", "url too long"},
      {manyHosts(kMaxHosts + 1), "at most 500", "too many hosts"},
  };
  for (const auto& c : cases) {
    std::string why = checkHostList(c.hosts);
    // Only a part of the reason is compared, so the wording around it may change.
    EXPECT_NE(why.find(c.says), std::string::npos) << c.why << ": " << why;
    // The same list in the file is refused as well.
    EXPECT_FALSE(readHostList(hostListText(c.hosts)).hosts) << c.why;
  }
}

// The cases are an empty text, broken JSON, a bare array, an extra member, the wrong member name,
// and "hosts" given twice. Each is refused with an error. A text one byte over the file limit is
// refused with "larger" in its reason.
TEST(HostList, DamagedFilesAreNotRead) {
  for (const char* text : {"", "{", "[]", R"({"hosts":[],"more":1})", R"({"list":[]})",
                           R"({"hosts":[{"url":"https://a:1"}],"hosts":7})"}) {
    HostListRead r = readHostList(text);
    EXPECT_FALSE(r.hosts) << text;
    EXPECT_FALSE(r.error.empty()) << text;
  }
  EXPECT_NE(readHostList(std::string(kMaxHostsFileBytes + 1, ' ')).error.find("larger"),
            std::string::npos);
}

// Certificates made for the test with OpenSSL: authorities, intermediates and services.
struct TestCert {
  // shared_ptr with the OpenSSL free functions as deleters, so copies of a TestCert share one key
  // and one certificate.
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
  std::string pem() const {
    // The memory BIO owns the buffer that data points into, so the text is copied into the string
    // before the BIO is freed.
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(b.get(), cert.get());
    char* data = nullptr;
    long len = BIO_get_mem_data(b.get(), &data);
    return std::string(data, static_cast<size_t>(len));
  }
  std::string keyPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher or passphrase is given, so the key is written unencrypted.
    PEM_write_bio_PrivateKey(b.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(b.get(), &data);
    return std::string(data, static_cast<size_t>(len));
  }
};

// What to make: Cert("srv7").names("DNS:srv7").by(root), Cert("Root").authority().valid(-1, 365).
struct Cert {
  explicit Cert(std::string name) : cn(std::move(name)) {}
  // The comma operator sets the field and then yields *this, which lets calls be chained.
  Cert& authority() { return ca = true, *this; }
  Cert& names(std::string alt) { return san = std::move(alt), *this; }
  Cert& valid(long from, long to) { return fromDays = from, toDays = to, *this; }
  Cert& by(const TestCert& signer) { return issuer = &signer, *this; }
  std::string cn;
  bool ca = false;
  std::string san;                   // e.g. "IP:127.0.0.2"; none when empty
  // By default the certificate is valid from one day ago until 30 days from now.
  long fromDays = -1;                // validity start, days from now
  long toDays = 30;                  // validity end, days from now
  const TestCert* issuer = nullptr;  // self-signed when none
};

TestCert makeCert(const Cert& want) {
  TestCert out;
  // Each certificate gets a new P-256 key.
  out.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  out.cert.reset(X509_new(), X509_free);
  X509* c = out.cert.get();
  // The static counter gives each certificate made in the process its own serial: 1, 2, 3 and so
  // on.
  static long serial = 1;
  // Version value 2 marks an X.509 v3 certificate, which extensions require.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  // Days are turned into seconds. For example, fromDays -1 sets notBefore to now minus 86400
  // seconds.
  X509_gmtime_adj(X509_getm_notBefore(c), want.fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(c), want.toDays * 86400);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(want.cn.c_str()), -1, -1, 0);
  // Without an issuer the certificate names itself as issuer. Its subject was set just above, and
  // it is signed with its own key, which makes it self-signed.
  const TestCert* issuer = want.issuer ? want.issuer : &out;
  X509_set_issuer_name(c, X509_get_subject_name(issuer->cert.get()));
  X509_set_pubkey(c, out.key.get());
  X509V3_CTX ctx;
  // The issuer certificate is given to the context so that extensions which refer to the issuer
  // are built against the signer.
  X509V3_set_ctx(&ctx, issuer->cert.get(), c, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    // ASSERT inside a lambda that returns void ends only the lambda. The failure is still
    // recorded.
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
  };
  // Authorities get CA:TRUE with certificate and CRL signing. Others get CA:FALSE,
  // digitalSignature and serverAuth.
  add(NID_basic_constraints, want.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add(NID_key_usage, want.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  if (!want.ca) add(NID_ext_key_usage, "serverAuth");
  if (!want.san.empty()) add(NID_subject_alt_name, want.san);
  // The signature comes last, after every extension, so it covers all of them.
  X509_sign(c, issuer->key.get(), EVP_sha256());
  return out;
}

TEST(Authority, OnlyOneCertificateAuthorityIsTaken) {
  // A current authority valid for a year is accepted. Its subject comes back as "CN=...", and its
  // fingerprint has the form isFingerprint expects.
  TestCert root = makeCert(Cert("Fleet Root").authority().valid(-1, 365));
  AuthorityCheck good = checkAuthorityPem(root.pem());
  ASSERT_TRUE(good.info) << good.error;
  EXPECT_EQ(good.info->subject, "CN=Fleet Root");
  EXPECT_TRUE(isFingerprint(good.info->fingerprint));

  TestCert other = makeCert(Cert("Other Root").authority());
  TestCert leaf = makeCert(Cert("srv7").names("DNS:srv7").by(root));
  // expired ended one day ago, and future starts in two days, so each falls outside its validity
  // window at test time.
  TestCert expired = makeCert(Cert("Old Root").authority().valid(-30, -1));
  TestCert future = makeCert(Cert("Later Root").authority().valid(2, 30));
  struct Case {
    std::string pem;
    const char* says;
    const char* why;
  } cases[] = {
      {"", "no certificate", "empty"},
      {"hello", "no certificate", "not PEM"},
      {leaf.pem(), "not a certificate authority", "a service's certificate"},
      {root.pem() + other.pem(), "2 certificates", "two authorities"},
      {root.pem() + root.keyPem(), "private key", "the authority with its key"},
      {root.keyPem(), "private key", "a key alone"},
      {expired.pem(), "has expired", "expired"},
      {future.pem(), "not valid yet", "not valid yet"},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "cannot be read",
       "a certificate block that does not decode"},
  };
  // Each refusal leaves info empty, and its error contains the phrase for its case.
  for (const auto& c : cases) {
    AuthorityCheck r = checkAuthorityPem(c.pem);
    EXPECT_FALSE(r.info) << c.why;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << c.why << ": " << r.error;
  }
}

// Checks a presented chain against a given authority for the host that was dialled. An empty
// result means the chain is accepted.
TEST(Authority, ChainsAreCheckedForTheHostTheyWereReachedAt) {
  TestCert root = makeCert(Cert("Fleet Root").authority().valid(-1, 365));
  TestCert other = makeCert(Cert("Other Root").authority().valid(-1, 365));
  TestCert mid = makeCert(Cert("Fleet Intermediate").authority().by(root));
  TestCert ip2 = makeCert(Cert("svc2").names("IP:127.0.0.2").by(root));
  TestCert named = makeCert(Cert("srv7").names("DNS:srv7.example").by(root));
  TestCert v6 = makeCert(Cert("v6").names("IP:::1").by(root));
  TestCert viaMid = makeCert(Cert("svc3").names("IP:127.0.0.3").by(mid));
  TestCert self = makeCert(Cert("svc2").names("IP:127.0.0.2"));
  TestCert foreign = makeCert(Cert("svc2").names("IP:127.0.0.2").by(other));
  TestCert expired = makeCert(Cert("svc2").names("IP:127.0.0.2").valid(-30, -1).by(root));
  TestCert noSan = makeCert(Cert("127.0.0.2").by(root));
  struct Case {
    std::vector<std::string> chain;
    std::string authority;
    std::string host;
    bool ok;
    const char* why;
  } cases[] = {
      {{ip2.pem()}, root.pem(), "127.0.0.2", true, "signed for the address it was reached at"},
      {{ip2.pem()}, root.pem(), "127.0.0.3", false, "signed for another address"},
      {{ip2.pem()}, root.pem(), "svc2", false, "a name not in the certificate"},
      {{named.pem()}, root.pem(), "srv7.example", true, "signed for the DNS name"},
      {{named.pem()}, root.pem(), "other.example", false, "another DNS name"},
      {{v6.pem()}, root.pem(), "[::1]", true, "IPv6 address in brackets"},
      {{viaMid.pem(), mid.pem()}, root.pem(), "127.0.0.3", true, "through an intermediate"},
      {{viaMid.pem()}, root.pem(), "127.0.0.3", false, "intermediate not presented"},
      {{viaMid.pem()}, mid.pem(), "127.0.0.3", true, "the intermediate given as the authority"},
      {{self.pem()}, root.pem(), "127.0.0.2", false, "self-signed"},
      {{foreign.pem()}, root.pem(), "127.0.0.2", false, "signed by another authority"},
      {{expired.pem()}, root.pem(), "127.0.0.2", false, "expired"},
      {{noSan.pem()}, root.pem(), "127.0.0.2", false, "address only in the common name"},
      {{mid.pem()}, root.pem(), "127.0.0.2", false, "an authority is no service certificate"},
      {{}, root.pem(), "127.0.0.2", false, "no certificate"},
  };
  for (const auto& c : cases) {
    std::string why = verifyWithAuthority(c.chain, c.authority, c.host);
    EXPECT_EQ(why.empty(), c.ok) << c.why << ": " << why;
  }
}

TEST(ServiceUrl, HostAndPort) {
  struct Case {
    const char* url;
    const char* host;
    int port;
  } cases[] = {{"https://srv7", "srv7", 40501},
               {"https://SRV7.example:40600/api/v1", "srv7.example", 40600},
               {"https://127.0.0.1:1234", "127.0.0.1", 1234},
               {"https://[::1]:40501/", "[::1]", 40501}};
  for (const auto& c : cases) {
    // parseServiceUrl drops any path and lowercases the host. It uses 40501 when no port is given
    // and keeps an IPv6 host in its brackets.
    auto a = parseServiceUrl(c.url);
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
  // Each of these is refused: plain http, no host, an empty port, port 0, user info, a blank in
  // the host, no scheme, and a port that is not a number.
  for (const char* bad : {"http://srv7", "https://", "https://srv7:", "https://srv7:0",
                          "https://a@srv7", "https://srv 7", "srv7:40501", "https://srv7:4x"})
    EXPECT_FALSE(parseServiceUrl(bad)) << bad;
}

TEST(WindowSize, ClampedToTheMinimum) {
  // 800 x 600 is raised to the minimum on both sides. 1400 x 700 keeps its width and raises only
  // the height. Any side over kMaxSide is lowered to kMaxSide.
  EXPECT_EQ(clampWindowSize(800, 600), std::make_pair(kMinWidth, kMinHeight));
  EXPECT_EQ(clampWindowSize(1400, 700), std::make_pair(1400, kMinHeight));
  EXPECT_EQ(clampWindowSize(1500, 1000), std::make_pair(1500, 1000));
  EXPECT_EQ(clampWindowSize(kMaxSide + 5, 1000), std::make_pair(kMaxSide, 1000));
}

TEST(Fingerprint, Form) {
  unsigned char d[32];
  // Each byte is i * 8 + 1: 1, 9, 17 and so on. In hex these are 01, 09 and 11, which is the start
  // the next lines expect.
  for (int i = 0; i < 32; ++i) d[i] = static_cast<unsigned char>(i * 8 + 1);
  std::string fp = formatFingerprint(d, 32);
  EXPECT_EQ(fp.substr(0, 9), "01:09:11:");
  EXPECT_TRUE(isFingerprint(fp));
  std::string lower = fp;
  // With "ab" as its first two characters the text is refused, so lower-case hex digits are not
  // accepted.
  lower[0] = 'a';
  lower[1] = 'b';
  EXPECT_FALSE(isFingerprint(lower));
}

TEST(Ssdp, SearchRequestNamesTheServiceType) {
  std::string req = ssdpSearchRequest(40499, 1);
  // The request must start with the M-SEARCH line. The port argument appears in the HOST line, and
  // the request must end with an empty line.
  EXPECT_EQ(req.rfind("M-SEARCH * HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(req.find("HOST: 239.192.65.84:40499\r\n"), std::string::npos);
  EXPECT_NE(req.find("MAN: \"ssdp:discover\"\r\n"), std::string::npos);
  EXPECT_NE(req.find("ST: urn:tarvikor:service:orvanes-rest:1\r\n"), std::string::npos);
  EXPECT_EQ(req.substr(req.size() - 4), "\r\n\r\n");
}

TEST(Ssdp, AnswersWithTheHostNameAreListed) {
  std::string answer =
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=70\r\nEXT:\r\n"
      "LOCATION: https://10.1.2.3:40501/upnp\r\nSERVER: Linux/6 UPnP/2.0 Orvane/1\r\n"
      "ST: urn:tarvikor:service:orvanes-rest:1\r\nUSN: "
      "uuid:1::urn:tarvikor:service:orvanes-rest:1\r\n"
      "TARVIKOR-HOSTNAME: srv7\r\n\r\n";
  // The location keeps only scheme, host and port (the /upnp path is dropped). The host name is
  // read from the TARVIKOR-HOSTNAME header.
  auto a = parseSsdpAnswer(answer);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->location, "https://10.1.2.3:40501");
  EXPECT_EQ(a->hostName, "srv7");

  auto without = [&](const std::string& header) {
    std::string s = answer;
    size_t at = s.find(header);
    // Removes the header's whole line, including its trailing CRLF, so the rest of the answer
    // stays well formed.
    s.erase(at, s.find("\r\n", at) + 2 - at);
    return s;
  };
  EXPECT_FALSE(parseSsdpAnswer(without("TARVIKOR-HOSTNAME"))) << "no host name";
  EXPECT_FALSE(parseSsdpAnswer(without("LOCATION"))) << "no location";
  std::string otherType = answer;
  // Only the ST line is changed here: "orvanes-rest:1" is 14 characters. The USN line still names
  // the original type, yet the answer is refused.
  otherType.replace(otherType.find("orvanes-rest:1\r\nUSN"), 14, "other-thing:1");
  EXPECT_FALSE(parseSsdpAnswer(otherType)) << "other service type";
  std::string plainHttp = answer;
  plainHttp.replace(plainHttp.find("https://"), 8, "http://");
  EXPECT_FALSE(parseSsdpAnswer(plainHttp)) << "location not https";
  // A search request is not an answer, even though it carries the right ST, so it is refused.
  EXPECT_FALSE(
      parseSsdpAnswer("M-SEARCH * HTTP/1.1\r\nST: urn:tarvikor:service:orvanes-rest:1\r\n\r\n"));
}

TEST(TitleBar, HeaderBarExceptOnX11UnderOtherWindowManagers) {
  // With the first argument true, only "GNOME Shell" gives true among the names tried, and an
  // empty name gives false. With the first argument false, every name tried gives true.
  EXPECT_FALSE(orv::runner::useHeaderBar(true, "Openbox"));
  EXPECT_FALSE(orv::runner::useHeaderBar(true, ""));
  EXPECT_TRUE(orv::runner::useHeaderBar(true, "GNOME Shell"));
  EXPECT_TRUE(orv::runner::useHeaderBar(false, "Openbox"));
  EXPECT_TRUE(orv::runner::useHeaderBar(false, ""));
}

}  // namespace
}  // namespace orv::engine
