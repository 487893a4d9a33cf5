// Request-target decoding of the HTTPS worker and its TLS identity from PKCS#12 files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rest/tls.h"
#include "rest/url_form.h"
#include "rest/web_server.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Query = std::vector<std::pair<std::string, std::string>>;

// One row of the table: the raw target, whether parseRequestTarget must accept it, and for
// accepted rows the expected decoded path and the query pairs in arrival order.
struct TargetCase {
  const char* name;
  const char* target;
  bool ok;
  const char* path;
  Query query;
};

// Lets gtest print the row's name, not a byte dump of the struct, when a parameter is reported.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class RequestTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RequestTarget, Decodes) {
  const auto& c = GetParam();
  std::string path;
  Query query;
  // The outputs start empty for each row; for refused rows the test returns early, so whatever a
  // failed parse leaves in them is never checked.
  ASSERT_EQ(parseRequestTarget(c.target, path, query), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(path, c.path);
  EXPECT_EQ(query, c.query);
}

// Each row fixes one decoding rule: percent escapes decode in both path and query, '+' becomes a
// space only in the query, pairs keep their order and duplicates, empty items between '&' vanish,
// a key without '=' gets an empty value, the fragment is dropped, "*" is accepted, an
// absolute-form target is refused, an escape needs two hex digits, and an escaped NUL is refused.
// The last lambda names each generated test after the row's name, so names must stay valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    WebServer, RequestTarget,
    ::testing::Values(
        TargetCase{"plain", "/api/v1", true, "/api/v1", {}},
        TargetCase{"percent_in_path", "/api/v1/Systems/my%20host", true, "/api/v1/Systems/my host", {}},
        TargetCase{"plus_stays_in_path", "/a+b", true, "/a+b", {}},
        TargetCase{"query_in_order", "/x?b=2&a=1&b=3", true, "/x", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
        TargetCase{"query_decoding", "/x?na%6De=a+b%26c", true, "/x", {{"name", "a b&c"}}},
        TargetCase{"query_without_value_and_empty_items", "/x?flag&&k=", true, "/x", {{"flag", ""}, {"k", ""}}},
        TargetCase{"fragment_dropped", "/x?a=1#frag", true, "/x", {{"a", "1"}}},
        TargetCase{"asterisk", "*", true, "*", {}},
        TargetCase{"absolute_form_refused", "http://h/x", false, "", {}},
        TargetCase{"empty_refused", "", false, "", {}},
        TargetCase{"bad_escape", "/x%zz", false, "", {}},
        TargetCase{"truncated_escape", "/x%4", false, "", {}},
        TargetCase{"encoded_nul", "/x%00", false, "", {}},
        TargetCase{"bad_escape_in_query", "/x?a=%g1", false, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder with a self-signed server.p12 made by the openssl tool.
class P12Files : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in the string's own buffer, so after the call tmpl holds the
  // created folder's path. The password goes into a file so openssl reads it through file:pass,
  // not from the command line. The key is written without encryption (-nodes) and only the PKCS#12
  // export is protected by the password; key.pem and cert.pem stay in the folder, and cert.pem
  // serves the not_pkcs12 case. Any nonzero exit, including a missing openssl, fails the test
  // here.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orv-tls-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    std::ofstream(dir / "pass") << password;
    const std::string d = dir.string();
    const std::string cmd =
        "cd '" + d + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -days 2 -subj /CN=localhost -keyout key.pem -out cert.pem >/dev/null 2>&1 &&"
        " openssl pkcs12 -export -inkey key.pem -in cert.pem -passout file:pass -out server.p12"
        " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Deletes the folder and every file made in it, so each test starts from a fresh key and
  // certificate.
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string password = "p12-unit-secret";
};

TEST_F(P12Files, RightPasswordGivesAContext) {
  // The success path: the right password on the real file must give a non-null context rather than
  // throw.
  EXPECT_NE(serverContextFromP12((dir / "server.p12").string(), password), nullptr);
}

// One refusal: which file in the folder to load, whether to pass the right password, and a phrase
// the TlsError message must contain.
struct P12Failure {
  const char* name;
  const char* file;      // relative to the folder
  bool rightPassword;
  const char* mentions;  // text the message must contain
};

void PrintTo(const P12Failure& c, std::ostream* os) { *os << c.name; }

// Combines the fixture with parameters, so each refusal case gets its own freshly made folder.
class P12Refused : public P12Files, public ::testing::WithParamInterface<P12Failure> {};

// Every refusal must throw TlsError whose message names the cause and the file, and does not
// contain the password that was passed. The missing and non-PKCS#12 rows pass the right password,
// so they also check that the real password does not leak. FAIL runs only when nothing was thrown;
// any other exception type escapes the catch and fails the test.
TEST_P(P12Refused, WithAMessageThatNeverHoldsThePassword) {
  const auto& c = GetParam();
  const std::string given = c.rightPassword ? password : "wrong-secret-xyz";
  try {
    serverContextFromP12((dir / c.file).string(), given);
    FAIL() << "accepted";
  } catch (const TlsError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find(c.mentions), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.file), std::string::npos) << msg;
    EXPECT_EQ(msg.find(given), std::string::npos) << msg;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WebServer, P12Refused,
    ::testing::Values(P12Failure{"wrong_password", "server.p12", false, "password"},
                      P12Failure{"missing_file", "absent.p12", true, "Cannot read"},
                      P12Failure{"not_pkcs12", "cert.pem", true, "not a PKCS#12"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
