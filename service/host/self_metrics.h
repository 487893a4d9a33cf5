#pragma once
// Counters of the service's own work, for the metrics endpoint: answered requests by method and
// status with their durations, native library calls and tool runs, host tool runs, and the facts
// of the process (memory, descriptors, start time, CPU time).
//
// One registry per process: requests, native calls and tool runs are counted wherever they
// happen (the web-server worker, background threads) with one line at each place:
//   SelfRequestScope observe(req.method, answer);        // a request's answer
//   SelfCallTimer timer(SelfCall::hostTool, &result.exitCode);  // a host tool run
// Recording takes a short lock; nothing here blocks on anything else.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Upper bounds (seconds) of the duration histograms' buckets; +Inf follows.
inline constexpr std::array<double, 14> kSelfDurationBounds{
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

struct SelfHistogram {
  // Observations per bucket (not cumulative): one per bound, then one for +Inf.
  std::array<uint64_t, kSelfDurationBounds.size() + 1> buckets{};
  double sum = 0;
  uint64_t count = 0;
  void observe(double seconds);
};

// What was called: the native library (loaded per call), its command-line tool, a host tool.
enum class SelfCall { nativeLibrary, nativeTool, hostTool };
inline constexpr std::array<std::string_view, 3> kSelfCallNames{"library", "tool", "host"};

struct SelfCallStats {
  uint64_t runs = 0;
  uint64_t failures = 0;
  SelfHistogram duration;
};

struct SelfRequestCount {
  std::string method;  // GET, HEAD, POST, OPTIONS, PUT, DELETE, PATCH, or "other"
  int status = 0;
  uint64_t count = 0;
};

struct SelfMetricsSnapshot {
  std::vector<SelfRequestCount> requests;  // by method, then status
  SelfHistogram requestDuration;
  std::array<SelfCallStats, 3> calls;  // by SelfCall
};

// Counts one answered request (method bounded to the known ones, status as sent).
void selfRecordRequest(std::string_view method, int status, double seconds);
// Counts one call; `ok` false counts it as failed too.
void selfRecordCall(SelfCall kind, bool ok, double seconds);
SelfMetricsSnapshot selfMetricsSnapshot();
// Forgets every count (tests).
void selfMetricsReset();

// Facts of this process, read when asked.
struct SelfProcessFacts {
  std::optional<double> residentBytes;
  std::optional<double> openFds;
  std::optional<double> startTimeSeconds;  // since the epoch
  std::optional<double> cpuSeconds;        // user + system
};
SelfProcessFacts selfProcessFacts();

// Times one call from construction to destruction and records it then. It counts as failed
// unless done(true) was called, or, when given an exit code to watch, unless that code is 0 at
// the end.
class SelfCallTimer {
 public:
  explicit SelfCallTimer(SelfCall kind, const int* exitCode = nullptr)
      : kind_(kind), exitCode_(exitCode), start_(std::chrono::steady_clock::now()) {}
  ~SelfCallTimer();
  SelfCallTimer(const SelfCallTimer&) = delete;
  SelfCallTimer& operator=(const SelfCallTimer&) = delete;
  void done(bool ok) { ok_ = ok; }

 private:
  SelfCall kind_;
  const int* exitCode_;
  std::chrono::steady_clock::time_point start_;
  std::optional<bool> ok_;
};

// Observes one request: from construction until destruction (after its answer was written),
// recorded with the status of `answer` when it holds one. `Answer` is an optional response
// with a `status` member.
template <class Answer>
class SelfRequestScope {
 public:
  SelfRequestScope(const std::string& method, const Answer& answer)
      : method_(method), answer_(answer), start_(std::chrono::steady_clock::now()) {}
  ~SelfRequestScope() {
    if (!answer_) return;
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
    selfRecordRequest(method_, answer_->status, d.count());
  }
  SelfRequestScope(const SelfRequestScope&) = delete;
  SelfRequestScope& operator=(const SelfRequestScope&) = delete;

 private:
  const std::string& method_;
  const Answer& answer_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace orv
