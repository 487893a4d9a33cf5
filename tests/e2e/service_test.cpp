// The real orvanesd over HTTPS on loopback: start-up, the REST core's answers through the
// worker, limits, interrupt handling and start-up failures.
#include <gtest/gtest.h>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

// The root record's bytes up to its version; the system link that follows names this host.
const char* const kRootHead =
    "{\n"
    " \"Url\": \"/api/v1\",\n"
    " \"Name\": \"Orvane Storage\",\n"
    " \"Version\": {\n"
    "  \"Major\": 1,\n"
    "  \"Minor\": 0,\n"
    "  \"Patch\": 14,\n"
    "  \"BldType\": 3,\n"
    "  \"Changeset\": \"6f1591867828\",\n"
    "  \"Version\": \"1.00.14\"\n"
    " }";

// A value of /etc/os-release without its quotes, or absent.
std::optional<std::string> osRelease(const std::string& key) {
  std::istringstream in(readFile("/etc/os-release"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
    return v;
  }
  return std::nullopt;
}

// The whole root record as this host's service writes it.
std::string rootBody() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string b = std::string(kRootHead) +
                  ",\n \"Systems\": {\n  \"Urls\": [\n   {\n"
                  "    \"Url\": \"/api/v1/Systems/" + host + "\",\n"
                  "    \"Id\": \"" + host + "\",\n"
                  "    \"QueryParams\": {},\n"
                  "    \"OsType\": \"linux\",\n"
                  "    \"OsName\": \"" + osRelease("NAME").value_or("Linux") + "\",\n";
  if (auto v = osRelease("VERSION_ID")) b += "    \"OsVersion\": \"" + *v + "\",\n";
  b += "    \"ProdVersion\": {\n"
       "     \"Major\": 1,\n     \"Minor\": 0,\n     \"Patch\": 14,\n     \"BldType\": 3,\n"
       "     \"Changeset\": \"6f1591867828\",\n     \"Version\": \"1.00.14\"\n    },\n"
       "    \"QueryParamSupport\": true\n   }\n  ]\n }\n}";
  return b;
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    // Requests carry a valid login, so they pass authentication where the service asks for it.
    login = svc.addUser("e2e", "e2e-login-pw");
    svc.curlDefaults = login;
  }

  void startServing() {
    svc.start();
    ASSERT_TRUE(svc.waitListening()) << "stdout:\n" << svc.out() << "\nstderr:\n" << svc.err();
  }

  ServiceProcess svc;
  std::vector<std::string> login;
};

TEST_F(Service, RootRecordOverHttps) {
  startServing();
  auto r = svc.curl("/api/v1");
  ASSERT_EQ(r.curlExit, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, rootBody());
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(r.header("content-length"), std::to_string(rootBody().size()));
}

TEST_F(Service, UnsupportedApiVersionIsStatusRecord) {
  startServing();
  auto r = svc.curl("/api/v2");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body,
            "{\n \"Status\": [\n  {\n   \"Message\": \"API version 2 is not supported.\",\n"
            "   \"Severity\": \"error\",\n   \"Id\": \"apiNotFound\"\n  }\n ]\n}");
}

TEST_F(Service, CorsOriginIsEchoed) {
  startServing();
  auto r = svc.curl("/api/v1", {"-H", "Origin: https://console.example:8443"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("access-control-allow-origin"), "https://console.example:8443");
  EXPECT_EQ(r.header("access-control-allow-credentials"), "true");
}

TEST_F(Service, PreflightAnswersAllow) {
  startServing();
  auto r = svc.curl("/api/v1", {"-X", "OPTIONS", "-H", "Origin: https://a.example"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("allow"), "OPTIONS, GET");
  EXPECT_EQ(r.header("access-control-allow-origin"), "https://a.example");
  EXPECT_EQ(r.body, "");
  auto none = svc.curl("/api/v1/NoSuchThing", {"-X", "OPTIONS"});
  EXPECT_EQ(none.status, 404);
}

// A second request on the same connection (curl --next): its status and body, and whether curl
// reused the connection.
struct Followup {
  int status = 0;
  std::string body;
  bool reused = false;
};

Followup followup(ServiceProcess& svc, std::vector<std::string> first, const std::string& path) {
  const fs::path hdr = svc.dir / "next.hdr", body = svc.dir / "next.body";
  first.insert(first.end(), {"--next", "-k", "-D", hdr.string(), "-o", body.string(), "-w",
                             "connects=%{num_connects}"});
  first.insert(first.end(), svc.curlDefaults.begin(), svc.curlDefaults.end());
  first.push_back(svc.url(path));
  svc.curl("/api/v1", first);
  Followup f;
  const std::string head = readFile(hdr);
  if (head.size() > 9) f.status = std::atoi(head.c_str() + 9);
  f.body = readFile(body);
  f.reused = readFile(svc.dir / "curl.out") == "connects=0";
  return f;
}

TEST_F(Service, HeadAnswersHeaderWithoutBody) {
  startServing();
  auto r = svc.curl("/api/v1", {"-I"});
  ASSERT_EQ(r.curlExit, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  // curl -I writes the header block where the body would go; no record follows it.
  EXPECT_EQ(r.body.find('{'), std::string::npos) << r.body;
  // The connection stays usable after a HEAD (no stray body bytes).
  auto again = followup(svc, {"-I"}, "/api/v1");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, rootBody());
  EXPECT_TRUE(again.reused);
}

TEST_F(Service, UnknownRouteIs404Text) {
  startServing();
  auto r = svc.curl("/api/v1/Nowhere");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Route not found");
}

TEST_F(Service, KeepAliveServesSeveralRequestsOnOneConnection) {
  startServing();
  auto second = followup(svc, {"-X", "OPTIONS"}, "/api/v1");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, rootBody());
  EXPECT_TRUE(second.reused);
}

TEST_F(Service, PlainHttpGetsNoRestAnswer) {
  startServing();
  auto r = svc.curl("/api/v1", {}, "http");
  EXPECT_NE(r.status, 200);
  EXPECT_EQ(r.body.find("Orvane Storage"), std::string::npos);
  // The listener is unharmed.
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
}

TEST_F(Service, OversizedHeaderEndsOnlyThatConnection) {
  startServing();
  auto r = svc.curl("/api/v1", {"-H", "X-Filler: " + std::string(16 * 1024, 'a')});
  EXPECT_NE(r.status, 200);
  if (r.curlExit == 0) {
    EXPECT_EQ(r.status, 431);
  }
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
}

struct MalformedCase {
  const char* name;
  std::string bytes;
  std::string statusLine = "HTTP/1.1 400 Bad Request\r\n";
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedRequest : public Service, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRequest, GetsBadRequestAndOnlyItsConnectionEnds) {
  startServing();
  const std::string answer = svc.rawTls(GetParam().bytes);
  EXPECT_EQ(answer.rfind(GetParam().statusLine, 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, MalformedRequest,
    ::testing::Values(
        MalformedCase{"header_line_without_colon", "GET /api/v1 HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n"},
        MalformedCase{"not_http", "HELLO THERE\r\n\r\n"},
        MalformedCase{"header_block_over_8k",
                      "GET /api/v1 HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(9000, 'a') + "\r\n\r\n",
                      "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        MalformedCase{"bad_percent_escape", "GET /api/v1%zz HTTP/1.1\r\nHost: x\r\n\r\n"},
        MalformedCase{"encoded_nul", "GET /api/v1%00 HTTP/1.1\r\nHost: x\r\n\r\n"},
        MalformedCase{"bad_content_length", "POST /api/v1 HTTP/1.1\r\nHost: x\r\nContent-Length: 12x\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Service, OversizedJsonBodyIs413) {
  startServing();
  writeFile(svc.dir / "big.json", std::string(1024 * 1024 + 1, ' '));
  auto r = svc.curl("/api/v1", {"-X", "POST", "-H", "Content-Type: application/json",
                                "--data-binary", "@" + (svc.dir / "big.json").string()});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
}

TEST_F(Service, AdmittedBodyIsReadThenRouted) {
  startServing();
  writeFile(svc.dir / "body.json", "{\"Pad\": \"" + std::string(200 * 1024, 'x') + "\"}");
  // With "Expect: 100-continue" the client sends the body only after the interim answer.
  auto r = svc.curl("/api/v1/Nowhere", {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                        "Expect: 100-continue", "--expect100-timeout", "30",
                                        "--data-binary", "@" + (svc.dir / "body.json").string()});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Route not found");
}

TEST_F(Service, InterruptKeepsServing) {
  startServing();
  svc.signal(SIGINT);
  // A few rounds: the interrupt is handled while requests go on.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(svc.curl("/api/v1").status, 200);
  svc.signal(SIGINT);
  EXPECT_EQ(svc.curl("/api/v1").body, rootBody());
  EXPECT_FALSE(svc.exited());
}

TEST_F(Service, LogsOneStartLineForEveryAddress) {
  svc.env["ORVANES_BIND"] = "0.0.0.0";
  startServing();
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
  const std::string line = "Starting 1 web server(s) on port " + std::to_string(svc.port) + "\n";
  const std::string out = svc.out();
  ASSERT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line));
}

TEST_F(Service, SystemReportStateOfEarlierProcessIsForgotten) {
  writeFile(svc.etc / "sysreport.json", "{\n  \"Running\": true\n}");
  startServing();
  EXPECT_FALSE(fs::exists(svc.etc / "sysreport.json"));
}

struct GovernorCase {
  const char* name;
  const char* saved;     // the config.json text
  const char* expected;  // the arguments cpupower got, or nullptr when it must not run
};

void PrintTo(const GovernorCase& c, std::ostream* os) { *os << c.name; }

class SavedGovernor : public Service, public ::testing::WithParamInterface<GovernorCase> {};

TEST_P(SavedGovernor, RestoredBeforeThePortOpens) {
  const auto& c = GetParam();
  const fs::path record = svc.dir / "cpupower.args";
  svc.fakeTool("cpupower", "echo \"$@\" > '" + record.string() + "'\nexit 3\n");
  writeFile(svc.etc / "config.json", c.saved);
  startServing();
  // The port is open, so start-up has passed the restore step.
  if (c.expected) {
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(readFile(record), std::string(c.expected) + "\n");
  } else {
    EXPECT_FALSE(fs::exists(record));
  }
  EXPECT_EQ(svc.curl("/api/v1").status, 200);  // a failing cpupower does not matter
}

INSTANTIATE_TEST_SUITE_P(
    E2e, SavedGovernor,
    ::testing::Values(
        GovernorCase{"performance", R"({"CpuGovernor": "performance"})", "frequency-set -g performance"},
        GovernorCase{"schedutil", R"({"Other": 1, "CpuGovernor": "schedutil"})", "frequency-set -g schedutil"},
        GovernorCase{"none_saved", R"({"Other": 1})", nullptr},
        GovernorCase{"not_a_string", R"({"CpuGovernor": 3})", nullptr},
        GovernorCase{"option_injection", R"({"CpuGovernor": "--help"})", nullptr},
        GovernorCase{"shell_text", R"({"CpuGovernor": "performance; touch x"})", nullptr},
        GovernorCase{"broken_file", "{not json", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- start-up failures ----------------------------------------------------------------------

class MissingSecret : public Service, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingSecret, StopsStartUpNamingTheVariable) {
  const std::string var = GetParam();
  const std::string value = svc.env[var];
  svc.env.erase(var);
  svc.start();
  auto code = svc.waitExit();
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_NE(*code, 0);
  const std::string err = svc.err();
  EXPECT_NE(err.find(var), std::string::npos) << err;
  for (const char* other : {"ORVANES_P12_PASSWORD", "ORVANES_TOKEN_KEY", "ORVANES_CLIENT_SECRET"}) {
    if (svc.env.count(other)) {
      EXPECT_EQ(err.find(svc.env[other]), std::string::npos);
    }
  }
  EXPECT_FALSE(portAccepts(svc.port));
}

INSTANTIATE_TEST_SUITE_P(E2e, MissingSecret,
                         ::testing::Values("ORVANES_P12_PASSWORD", "ORVANES_TOKEN_KEY",
                                           "ORVANES_CLIENT_SECRET"));

TEST_F(Service, SecretFromFileIsAccepted) {
  writeFile(svc.dir / "p12.secret", svc.p12Password + "\n");
  svc.env.erase("ORVANES_P12_PASSWORD");
  svc.env["ORVANES_P12_PASSWORD_FILE"] = (svc.dir / "p12.secret").string();
  startServing();
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
}

TEST_F(Service, WrongCertificatePasswordEndsTheProcess) {
  svc.env["ORVANES_P12_PASSWORD"] = "not-the-password";
  svc.start();
  auto code = svc.waitExit();
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_NE(*code, 0);
  const std::string err = svc.err();
  EXPECT_NE(err.find("server.p12"), std::string::npos) << err;
  EXPECT_NE(err.find("password"), std::string::npos) << err;
  EXPECT_EQ(err.find("not-the-password"), std::string::npos);
}

TEST_F(Service, MissingCertificateEndsTheProcess) {
  fs::remove(svc.bin / "server.p12");
  svc.start();
  auto code = svc.waitExit();
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_NE(*code, 0);
  EXPECT_NE(svc.err().find("server.p12"), std::string::npos) << svc.err();
}

TEST_F(Service, PortInUseEndsTheProcess) {
  startServing();
  ServiceProcess second;
  second.makeP12(second.p12Password);
  second.curlDefaults = second.addUser("e2e", "e2e-login-pw");
  second.env["ORVANES_PORT"] = std::to_string(svc.port);
  second.start();
  auto code = second.waitExit();
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_NE(*code, 0);
  EXPECT_NE(second.err().find(std::to_string(svc.port)), std::string::npos) << second.err();
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
}

}  // namespace
}  // namespace orv::e2e
