// Host tool runs are bounded and isolated: a deadline, an output cap, no inherited descriptors
// and no deployment secrets in the child's environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "host/host_env.h"
#include "host/shell.h"
#include "unit/host/test_support.h"

namespace orv {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(ShellLimits, ToolPastItsDeadlineIsKilledWithWhatItStarted) {
  TempDir dir;
  const std::string marker = dir / "grandchild-alive";
  ShellOptions opts;
  opts.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  // The shell starts a helper that would outlive it, then hangs.
  auto r = shellExec("/bin/sh", {"-c", "(sleep 2; touch " + marker + ") & echo partial; sleep 30"},
                     opts);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.exitCode, 128 + SIGKILL);
  EXPECT_EQ(r.output, "");  // a killed run reports no output
  EXPECT_LT(took, std::chrono::seconds(10));
  ::sleep(3);
  EXPECT_FALSE(std::filesystem::exists(marker))
      << "the helper in the tool's process group survived";
}

TEST(ShellLimits, ToolWritingBeyondTheCapIsKilled) {
  ShellOptions opts;
  opts.maxOutput = 64 * 1024;
  auto r = shellExec("/bin/sh", {"-c", "yes"}, opts);
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.exitCode, 128 + SIGKILL);
  // Within the cap, the output is whole.
  auto small = shellExec("/bin/sh", {"-c", "head -c 1000 /dev/zero | tr '\\0' x"}, opts);
  EXPECT_FALSE(small.killed);
  EXPECT_EQ(small.exitCode, 0);
  EXPECT_EQ(small.output.size(), 1000u);
}

TEST(ShellLimits, ChildSeesNoSecretsAndNoDescriptorsOfTheService) {
  ScopedEnv a("ORVANES_TOKEN_KEY", "tok-secret");
  ScopedEnv b("ORVANES_CLIENT_SECRET_FILE", "/nonexistent/secret");
  ScopedEnv c("ORVANES_P12_PASSWORD", "p12-secret");
  ScopedEnv d("ORVANES_TEST_PLAIN", "kept");
  // A listening socket opened without close-on-exec, as a library might leave one.
  int lsock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lsock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lsock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(lsock, 1), 0);
  ASSERT_EQ(::fcntl(lsock, F_GETFD) & FD_CLOEXEC, 0);

  auto env = shellExec("/bin/sh", {"-c", "env"});
  EXPECT_EQ(env.output.find("ORVANES_TOKEN_KEY"), std::string::npos);
  EXPECT_EQ(env.output.find("ORVANES_CLIENT_SECRET"), std::string::npos);
  EXPECT_EQ(env.output.find("ORVANES_P12_PASSWORD"), std::string::npos);
  EXPECT_NE(env.output.find("ORVANES_TEST_PLAIN=kept"), std::string::npos);

  // Moved to a number nothing else uses, still without close-on-exec.
  ASSERT_EQ(::dup2(lsock, 57), 57);
  auto fds = shellExec("/bin/sh", {"-c", "for f in /proc/$$/fd/*; do echo ${f##*/}; done"});
  EXPECT_EQ(fds.exitCode, 0);
  EXPECT_NE(fds.output.find("0\n1\n2"), std::string::npos) << fds.output;
  EXPECT_EQ(("\n" + fds.output + "\n").find("\n57\n"), std::string::npos) << fds.output;
  ::close(57);
  ::close(lsock);
}

TEST(ShellLimits, ScrubRemovesSecretsFromTheProcessEnvironment) {
  ScopedEnv a("ORVANES_TOKEN_KEY", "tok");
  ScopedEnv b("ORVANES_TOKEN_KEY_FILE", "/x");
  ScopedEnv c("ORVANES_CLIENT_SECRET", "cs");
  ScopedEnv d("ORVANES_P12_PASSWORD_FILE", "/y");
  scrubSecretsFromEnv();
  for (const char* v : {"ORVANES_TOKEN_KEY", "ORVANES_TOKEN_KEY_FILE", "ORVANES_CLIENT_SECRET",
                        "ORVANES_P12_PASSWORD_FILE"})
    EXPECT_EQ(::getenv(v), nullptr) << v;
}

}  // namespace
}  // namespace orv
