/*
 * Tests Logger. format puts the prefix before every line of a text and ends each line with a
 * newline. msg writes the formatted text to standard output as one unit per call. LoggerMixin
 * drops messages until logInit has been called. The logger's config is one shared object:
 * setVerbosity changes it in place and installConfig replaces it.
 */
#include "host/logger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orv {
namespace {

TEST(LoggerTest, SplitsTextIntoLines) {
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"one", "one\n"},
      {"one\ntwo", "one\ntwo\n"},
      {"ends\n", "ends\n\n"},
      {"", "\n"},
  };
  // A trailing newline makes an empty last line, so "ends\n" comes out as two lines. Empty text
  // comes out as one empty line.
  for (const auto& c : cases) EXPECT_EQ(Logger::format("", c.text), c.out) << c.text;
  EXPECT_EQ(Logger::format("> ", "a\nb"), "> a\n> b\n");
}

TEST(LoggerTest, MsgWritesPlainLinesToStdout) {
  testing::internal::CaptureStdout();
  Logger().msg("Starting 1 web server(s) on port 40501\nsecond");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Starting 1 web server(s) on port 40501\nsecond\n");
}

TEST(LoggerTest, LogMsgBeforeInitWritesNothing) {
  LoggerMixin owner;
  testing::internal::CaptureStdout();
  owner.logMsg("dropped");
  owner.logInit();
  owner.logMsg("profile: kept");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "profile: kept\n");
}

TEST(LoggerTest, LinesOfOneCallStayTogetherAcrossThreads) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        Logger().msg("A" + std::to_string(t) + "\nB" + std::to_string(t));
    });
  }
  for (auto& th : threads) th.join();
  std::string out = testing::internal::GetCapturedStdout();
  // Every A line must be followed directly by the B line of the same call. Four threads times 50
  // calls gives 200 pairs.
  size_t pos = 0, pairs = 0;
  while ((pos = out.find('A', pos)) != std::string::npos) {
    char t = out[pos + 1];
    EXPECT_EQ(out.substr(pos, 6), std::string("A") + t + "\nB" + t + "\n");
    ++pairs;
    ++pos;
  }
  EXPECT_EQ(pairs, 200u);
}

TEST(LoggerTest, ConfigIsSharedAndInstallable) {
  auto cfg = Logger::config();
  // The change is visible through the pointer taken earlier, so config hands out the shared
  // object.
  Logger::setVerbosity(3);
  EXPECT_EQ(cfg->verbosity, 3);
  auto other = std::make_shared<LoggerConfig>();
  Logger::installConfig(other);
  EXPECT_EQ(Logger::config(), other);
  EXPECT_EQ(Logger::verbosity(), 0);
  // Restores the original config for later tests.
  Logger::installConfig(cfg);
}

}  // namespace
}  // namespace orv
