/*
 * Tests the service's own metrics. SelfCallTimer times one call of a given kind when it ends. That
 * call counts as failed unless done(true) was called or the exit code it points at is zero at that
 * moment. shellExec feeds the hostTool kind. SelfRequestScope counts a request by method and
 * status when it ends, but only if the answer was set. selfMetricsReset clears the shared counters
 * before and after each test, and selfMetricsSnapshot returns their current values.
 */
#include "host/self_metrics.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "host/shell.h"

namespace orv {
namespace {

struct Answer {
  int status;
};

class SelfMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { selfMetricsReset(); }
  void TearDown() override { selfMetricsReset(); }

  // The snapshot is static so the returned reference outlives the call. Each call takes a fresh
  // snapshot, so every check sees the current counters.
  static const SelfCallStats& calls(SelfCall kind) {
    static SelfMetricsSnapshot snap;
    snap = selfMetricsSnapshot();
    return snap.calls[static_cast<size_t>(kind)];
  }
};

TEST_F(SelfMetricsTest, CallsFailUnlessTheySaySoOrTheirExitCodeIsZero) {
  { SelfCallTimer t(SelfCall::nativeLibrary); }  // left by an exception: failed
  {
    SelfCallTimer t(SelfCall::nativeLibrary);
    t.done(true);
  }
  {
    int exitCode = 3;
    SelfCallTimer t(SelfCall::nativeTool, &exitCode);
    // Set before the timer ends, so it is this zero that is read and the run counts as a success.
    exitCode = 0;  // read when the timer ends
  }
  EXPECT_EQ(calls(SelfCall::nativeLibrary).runs, 2u);
  EXPECT_EQ(calls(SelfCall::nativeLibrary).failures, 1u);
  // Both runs are timed, the failed one included.
  EXPECT_EQ(calls(SelfCall::nativeLibrary).duration.count, 2u);
  EXPECT_EQ(calls(SelfCall::nativeTool).runs, 1u);
  EXPECT_EQ(calls(SelfCall::nativeTool).failures, 0u);
}

TEST_F(SelfMetricsTest, HostToolRunsAreCountedWithTheirFailures) {
  shellExec("true", {});
  shellExec("false", {});
  // false exits with a nonzero code and the missing tool cannot start, so both count as failures;
  // true is the one success.
  shellExec("orvanes-no-such-tool", {});
  EXPECT_EQ(calls(SelfCall::hostTool).runs, 3u);
  EXPECT_EQ(calls(SelfCall::hostTool).failures, 2u);
}

TEST_F(SelfMetricsTest, RequestsByBoundedMethodAndStatus) {
  for (const auto& [method, status] : std::vector<std::pair<std::string, int>>{
           {"GET", 200}, {"GET", 200}, {"BREW", 418}, {"POST", 1000}}) {
    std::optional<Answer> answer;
    SelfRequestScope observe(method, answer);
    // The answer is set before the scope ends, which is when the request is counted.
    answer = Answer{status};
  }
  {
    // A request that got no answer (the connection ended) is not counted.
    std::optional<Answer> none;
    std::string method = "GET";
    SelfRequestScope observe(method, none);
  }
  auto snap = selfMetricsSnapshot();
  std::vector<std::tuple<std::string, int, uint64_t>> got;
  for (const auto& r : snap.requests) got.emplace_back(r.method, r.status, r.count);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, int, uint64_t>>{
                     {"GET", 200, 2}, {"POST", 0, 1}, {"other", 418, 1}}));
  // Only the four answered requests are timed; the unanswered one adds nothing.
  EXPECT_EQ(snap.requestDuration.count, 4u);
}

TEST_F(SelfMetricsTest, HistogramBuckets) {
  SelfHistogram h;
  h.observe(0.0005);  // first bucket
  h.observe(0.001);   // a bound belongs to its own bucket (le)
  h.observe(100);     // past the last bound: +Inf
  EXPECT_EQ(h.buckets[0], 2u);
  EXPECT_EQ(h.buckets.back(), 1u);
  EXPECT_EQ(h.count, 3u);
  // The sum adds the raw values, including the one beyond the last bound.
  EXPECT_DOUBLE_EQ(h.sum, 100.0015);
}

TEST_F(SelfMetricsTest, ProcessFacts) {
  auto f = selfProcessFacts();
  // All four process facts must be available for this test to go on.
  ASSERT_TRUE(f.residentBytes && f.openFds && f.startTimeSeconds && f.cpuSeconds);
  EXPECT_GT(*f.residentBytes, 0);
  EXPECT_GE(*f.openFds, 3);  // standard input, output and error at least
  EXPECT_GT(*f.startTimeSeconds, 1.6e9);
}

}  // namespace
}  // namespace orv
