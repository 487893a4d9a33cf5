// Tool runs are bounded: a deadline after which the tool and its helpers are killed and the run
// reported as failed, a cap on concurrent runs, no secrets in the tool's environment.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "native/pelk_exe.h"

namespace orv {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class ToolScript {
 public:
  explicit ToolScript(const std::string& body) {
    std::string tmpl = (fs::temp_directory_path() / "orv-exe-limits-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    path = dir / "tool.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  ~ToolScript() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, path;
};

PelkExeOutput run(const PelkExe& exe) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, exe.exec(), asio::use_future);
  io.run();
  return fut.get();
}

// True once process `pid` is gone (or only a zombie waiting to be reaped); waits at most `limit`.
bool processEnds(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (!stat || paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z' ||
        text[paren + 2] == 'X')
      return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(PelkExeLimits, HungToolIsKilledAndReportedAsFailed) {
  // The tool starts a helper of its own (its process id noted before the tool hangs).
  ToolScript tool(
      "sleep 60 & echo $! > \"$(dirname \"$0\")/helper.pid\"; echo '{\"Status\":[]}'; sleep 60");
  PelkExe exe(tool.path.string(), "PelkX");
  exe.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto r = run(exe);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 128 + SIGKILL);
  EXPECT_EQ(r.out, "");
  std::ifstream pidFile(tool.dir / "helper.pid");
  pid_t helper = 0;
  ASSERT_TRUE(pidFile >> helper) << "the tool never started its helper";
  ASSERT_GT(helper, 1);
  const bool helperEnded = processEnds(helper, std::chrono::seconds(5));
  if (!helperEnded) ::kill(helper, SIGKILL);
  EXPECT_TRUE(helperEnded) << "a helper of the killed tool survived";
}

TEST(PelkExeLimits, RunsBeyondTheCapWaitForAFreeSlot) {
  // Each run records when it starts and ends; never more than the cap overlap.
  ToolScript tool(
      "echo start >> \"$(dirname \"$0\")/log\"; sleep 0.3; echo end >> \"$(dirname \"$0\")/log\"");
  asio::io_context io;
  std::vector<std::future<PelkExeOutput>> futs;
  for (int i = 0; i < PelkExe::kMaxConcurrentRuns + 3; ++i)
    futs.push_back(
        asio::co_spawn(io, PelkExe(tool.path.string(), "PelkX").exec(), asio::use_future));
  io.run();
  for (auto& f : futs) EXPECT_EQ(f.get().exitCode, 0);
  std::ifstream in(tool.dir / "log");
  int running = 0, most = 0, starts = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "start") {
      ++starts;
      most = std::max(most, ++running);
    } else {
      --running;
    }
  }
  EXPECT_EQ(starts, PelkExe::kMaxConcurrentRuns + 3);
  EXPECT_LE(most, PelkExe::kMaxConcurrentRuns);
}

TEST(PelkExeLimits, ToolSeesNoSecrets) {
  ::setenv("ORVANES_TOKEN_KEY", "tok-secret", 1);
  ::setenv("ORVANES_P12_PASSWORD_FILE", "/x", 1);
  ToolScript tool("env");
  auto r = run(PelkExe(tool.path.string(), "PelkX"));
  ::unsetenv("ORVANES_TOKEN_KEY");
  ::unsetenv("ORVANES_P12_PASSWORD_FILE");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("ORVANES_TOKEN_KEY"), std::string::npos);
  EXPECT_EQ(r.out.find("ORVANES_P12_PASSWORD"), std::string::npos);
  EXPECT_NE(r.out.find("PATH="), std::string::npos);
}

}  // namespace
}  // namespace orv
