// Settings files are replaced whole: a writer killed at any point leaves a file that parses, and
// parties that waited on a file that was replaced meanwhile lose no update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "config/db_file.h"
#include "unit/host/test_support.h"

namespace orv {
namespace {

using test::readFile;
using test::TempDir;
namespace fs = std::filesystem;

TEST(DbFileCrash, WriterKilledAtRandomPointsNeverLeavesAFileThatDoesNotParse) {
  TempDir dir;
  const std::string path = dir / "etc/config.json";
  std::mt19937 rng(12345);
  ASSERT_TRUE(DbFileJson(path).setVal("N", 0));
  int64_t lastSeen = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DbFileJson f(path);
      const std::string filler(2000, 'x');
      for (int64_t i = 0;; ++i) {
        f.lockAndExecOp([&](JsonObj& d) {
          int64_t n = d.contains("N") && d["N"].is_number_integer() ? d["N"].get<int64_t>() : 0;
          d["N"] = n + 1;
          d["Filler"] = filler + std::to_string(i);
          return true;
        });
      }
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 60000)(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!fs::exists(path)) continue;
    const std::string text = readFile(path);
    if (text.empty()) continue;  // created by the first write, not yet written (reads as {})
    JsonObj parsed = JsonObj::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "round " << round << ": " << text.substr(0, 200);
    ASSERT_TRUE(parsed.is_object());
    // No update that reached the file is ever lost by a later crash.
    const int64_t n = parsed.value("N", int64_t{0});
    EXPECT_GE(n, lastSeen) << "round " << round;
    lastSeen = n;
  }
  EXPECT_GT(lastSeen, 0);
}

TEST(DbFileCrash, NewFilesAndFoldersAreTheServicesOwn) {
  TempDir dir;
  const std::string path = dir / "a/b/config.json";
  ASSERT_TRUE(DbFileJson(path).setVal("K", "v"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir / "a/b")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

// Updates `threads` members of the file from this process, each `rounds` times; false when an
// update did not get the lock within its attempts.
bool updateMembers(const std::string& path, const std::string& prefix, int threads, int rounds) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::string key = prefix + std::to_string(t);
      for (int i = 0; i < rounds; ++i) {
        bool done = DbFileJson(path).lockAndExecOp([&](JsonObj& d) {
          d[key] = (d.contains(key) ? d[key].get<int64_t>() : 0) + 1;
          return true;
        });
        if (!done) ok = false;
      }
    });
  }
  for (auto& th : pool) th.join();
  return ok;
}

TEST(DbFileCrash, TwoProcessesWithSeveralThreadsLoseNoUpdate) {
  TempDir dir;
  const std::string path = dir / "config.json";
  constexpr int kThreads = 4, kRounds = 25;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(updateMembers(path, "child", kThreads, kRounds) ? 0 : 1);
  const bool mine = updateMembers(path, "parent", kThreads, kRounds);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(mine);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  DbFileJson f(path);
  for (const char* who : {"child", "parent"})
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(f.getVal<int64_t>(who + std::to_string(t)).value, kRounds) << who << t;
}

TEST(DbFileAsync, WaitingForABusyFileLeavesTheWorkerFree) {
  TempDir dir;
  const std::string path = dir / "config.json";
  ASSERT_TRUE(DbFileJson(path).setVal("A", "1"));
  boost::asio::io_context io;
  // Hold the lock for a while from another thread.
  std::promise<void> locked, release;
  std::thread holder([&] {
    DbFileJson(path).lockAndExecOp([&](JsonObj&) {
      locked.set_value();
      release.get_future().wait();
      return false;
    });
  });
  // Every wait below is bounded: a fault shows as a failure, never as a test that never ends.
  if (locked.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    release.set_value();
    holder.join();
    FAIL() << "the holder never took the lock";
  }
  // While the update waits on its timer, a ticker on the same worker keeps running. The lock
  // is given up after 15 ticks, or when the update ends first (a failure, never a hang).
  int ticks = 0;
  bool released = false;
  auto releaseOnce = [&] {
    if (released) return;
    released = true;
    release.set_value();
  };
  boost::asio::steady_timer ticker(io);
  std::function<void()> tick = [&] {
    ticker.expires_after(std::chrono::milliseconds(20));
    ticker.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      if (++ticks == 15) releaseOnce();
      tick();
    });
  };
  tick();
  auto fut =
      boost::asio::co_spawn(io, DbFileJson(path).setValAsync("B", "2"), boost::asio::use_future);
  std::thread stopper([&] {
    fut.wait_for(std::chrono::seconds(60));
    boost::asio::post(io, [&] {
      releaseOnce();
      ticker.cancel();
      io.stop();  // ends the run even when the update is still waiting
    });
  });
  io.run();
  stopper.join();
  holder.join();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the update did not end";
  EXPECT_TRUE(fut.get());
  EXPECT_GE(ticks, 15);
  EXPECT_EQ(DbFileJson(path).getVal<std::string>("B").value, "2");
}

}  // namespace
}  // namespace orv
