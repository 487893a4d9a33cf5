// The real orvanesd under a slow adapter library and a password flood, and what its running
// process shows of the deployment secrets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// One curl run of its own (own output files, so it may run beside ServiceProcess::curl):
// every request of `groups` on one connection from `from`; answers their status codes.
std::vector<int> curlStatuses(ServiceProcess& svc, const std::string& name, const std::string& from,
                              const std::vector<std::vector<std::string>>& groups) {
  std::vector<std::string> argv = {"curl"};
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) argv.push_back("--next");
    argv.insert(argv.end(), {"-sk", "--max-time", "60", "--interface", from, "-o", "/dev/null", "-w",
                             "%{http_code}\\n"});
    argv.insert(argv.end(), groups[i].begin(), groups[i].end());
  }
  const fs::path out = svc.dir / (name + ".out");
  runTool(argv, out, svc.dir / (name + ".err"));
  std::vector<int> codes;
  std::istringstream in(readFile(out));
  for (std::string line; std::getline(in, line);) codes.push_back(std::atoi(line.c_str()));
  return codes;
}

class AvailabilityE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    creds = svc.addUser("admin", password);
  }
  void start() {
    svc.start();
    ASSERT_TRUE(svc.waitListening(60s)) << "stdout:\n" << svc.out() << "\nstderr:\n" << svc.err();
  }

  ServiceProcess svc;
  const std::string password = "e2e-avail-" + std::to_string(::getpid());
  std::vector<std::string> creds;
  const std::string sys = "/api/v1/Systems/" + hostName();
};

// While one client's request waits for a slow library call (here 4 s), another client's root
// GET, sign-in and report status are answered within a small bound (half the call's time; they
// take tenths of a second, well over a second in the sanitizer build on a busy machine), again
// and again until the slow answer arrives; that answer is the record the library gave. Every
// library call is that slow, the service's first ones at start-up too, so the delay is as short
// as keeps the bound clear of the probes' own time.
TEST_F(AvailabilityE2e, OtherClientsAreServedWhileALibraryCallIsSlow) {
  constexpr int kDelayMs = 4000;
  svc.env["PELK_SIM_DELAY_MS"] = std::to_string(kDelayMs);
  start();
  if (HasFatalFailure()) return;

  const std::string target = sys + "/PcieFunctions/0123/Ports/0/StorageTargets/0";
  std::atomic<bool> slowDone{false};
  std::vector<int> slowCodes;
  std::thread slow([&] {
    slowCodes = curlStatuses(svc, "slow", "127.0.0.1", {{"-u", creds[1], svc.url(target)}});
    slowDone = true;
  });

  struct Probe {
    const char* what;
    std::string path;
    std::vector<std::string> extra;
  };
  const std::vector<Probe> probes = {
      {"root", "/api/v1", {"--interface", "127.0.0.2"}},
      {"sign-in", "/api/v1/AuthGrant", {"--interface", "127.0.0.2", "-u", creds[1]}},
      {"report status", sys + "/Report", {"--interface", "127.0.0.2", "-u", creds[1]}},
  };
  int rounds = 0;
  int64_t slowest = 0;
  while (!slowDone) {
    for (const auto& p : probes) {
      const auto t0 = Clock::now();
      auto r = svc.curl(p.path, p.extra);
      const int64_t ms = msSince(t0);
      EXPECT_EQ(r.status, 200) << p.what << ": " << r.body;
      EXPECT_LT(ms, kDelayMs / 2) << p.what << " waited for the library call";
      slowest = std::max(slowest, ms);
    }
    ++rounds;
  }
  slow.join();
  ASSERT_EQ(slowCodes, std::vector<int>{200}) << readFile(svc.dir / "slow.err");
  EXPECT_GE(rounds, 2) << "the other client was served while the library call ran";
  RecordProperty("slowest_probe_ms", std::to_string(slowest));
}

// 200 wrong passwords for the administrator's name from 16 addresses: all refused; meanwhile and
// right after, the administrator signs in from another address; the flooding addresses stay
// locked, even with the right password, for their window.
TEST_F(AvailabilityE2e, APasswordFloodCannotLockTheOwnerOut) {
  start();
  if (HasFatalFailure()) return;
  const std::string probe = svc.url("/api/v1/AuthGrant");

  std::vector<std::thread> flood;
  std::vector<std::vector<int>> codes(16);
  for (int a = 0; a < 16; ++a) {
    flood.emplace_back([&, a] {
      std::vector<std::vector<std::string>> groups;
      for (int i = 0; i < 200 / 16 + (a < 200 % 16 ? 1 : 0); ++i)
        groups.push_back({"-u", "admin:wrong-" + std::to_string(i), probe});
      codes[a] = curlStatuses(svc, "flood" + std::to_string(a), "127.0.1." + std::to_string(a + 1), groups);
    });
  }
  auto during = svc.curl("/api/v1/AuthGrant", {"--interface", "127.0.2.1", "-u", creds[1]});
  for (auto& t : flood) t.join();
  auto after = svc.curl("/api/v1/AuthGrant", {"--interface", "127.0.2.2", "-u", creds[1]});

  size_t refused = 0;
  for (const auto& c : codes)
    for (int code : c) refused += code == 401 ? 1 : 0;
  EXPECT_EQ(refused, 200u) << "every wrong password is refused";
  EXPECT_EQ(during.status, 200) << "the owner during the flood";
  EXPECT_EQ(after.status, 200) << "the owner right after the flood";
  for (int a : {1, 8, 16}) {
    auto again = curlStatuses(svc, "again", "127.0.1." + std::to_string(a), {{"-u", creds[1], probe}});
    EXPECT_EQ(again, std::vector<int>{401}) << "flooding address 127.0.1." << a << " stays locked";
  }
}

// The three deployment secrets are read and then gone from the running process's first
// environment block, name and value; the other variables are still there.
TEST_F(AvailabilityE2e, SecretsAreGoneFromTheProcessEnvironment) {
  start();
  if (HasFatalFailure()) return;
  const std::string environ = readFile("/proc/" + std::to_string(svc.pid()) + "/environ");
  ASSERT_NE(environ.find("ORVANES_PORT=" + std::to_string(svc.port)), std::string::npos);
  for (const char* name : {"ORVANES_P12_PASSWORD", "ORVANES_TOKEN_KEY", "ORVANES_CLIENT_SECRET"}) {
    const std::string value = svc.env[name];
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(environ.find(value), std::string::npos) << name << "'s value is still readable";
    EXPECT_EQ(environ.find(std::string(name) + "="), std::string::npos) << name;
  }
  // And the service still has them: it answers over TLS with its certificate.
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
}

// The same for secrets given as files (NAME_FILE): neither the variable nor the path it named is
// left in the first environment block, and its bytes are overwritten, not only unlinked from
// the list of variables.
TEST_F(AvailabilityE2e, SecretFileNamesAreGoneFromTheProcessEnvironment) {
  const fs::path secrets = svc.dir / "secrets-in-files";
  std::map<std::string, std::string> paths;
  for (const char* name : {"ORVANES_P12_PASSWORD", "ORVANES_TOKEN_KEY", "ORVANES_CLIENT_SECRET"}) {
    const fs::path file = secrets / (std::string(name) + ".secret-file");
    writeFile(file, svc.env[name] + "\n");
    svc.env.erase(name);
    svc.env[std::string(name) + "_FILE"] = file.string();
    paths[name] = file.string();
  }
  start();
  if (HasFatalFailure()) return;
  const std::string environ = readFile("/proc/" + std::to_string(svc.pid()) + "/environ");
  ASSERT_NE(environ.find("ORVANES_PORT=" + std::to_string(svc.port)), std::string::npos);
  for (const auto& [name, path] : paths) {
    EXPECT_EQ(environ.find(name + "_FILE="), std::string::npos) << name << "_FILE is still listed";
    EXPECT_EQ(environ.find(path), std::string::npos) << name << "_FILE's path is still readable";
    EXPECT_EQ(environ.find(".secret-file"), std::string::npos) << "a secret file's name is readable";
  }
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
}

}  // namespace
}  // namespace orv::e2e
