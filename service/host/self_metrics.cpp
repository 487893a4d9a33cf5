/*
 * Keeps one process-wide registry, guarded by a single mutex, of request counts keyed by bounded
 * method and status, a request-duration histogram and call statistics per kind. A snapshot copies
 * all of it under the lock. Process facts are read from /proc and getrusage each time they are
 * asked for. The start time is derived from the boot time plus the process's start tick.
 */
#include "host/self_metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

namespace orv {

namespace {

constexpr std::array<std::string_view, 7> kMethods{"GET",    "HEAD",   "POST", "OPTIONS",
                                                   "PUT",    "DELETE", "PATCH"};

// Statuses outside 100-599 are counted as 0, so the label set stays bounded.
int boundedStatus(int status) { return status >= 100 && status <= 599 ? status : 0; }

// Returns a view into kMethods or into the literal "other", never into the caller's text, so the
// view can live on as a map key after the request is gone.
std::string_view boundedMethod(std::string_view method) {
  for (auto m : kMethods)
    if (m == method) return m;
  return "other";
}

struct Registry {
  std::mutex mutex;
  std::map<std::pair<std::string_view, int>, uint64_t> requests;
  SelfHistogram requestDuration;
  std::array<SelfCallStats, 3> calls;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The process's start, kept from the first use of the registry (start-up) in case /proc cannot
// tell it.
const double kFallbackStart = std::chrono::duration<double>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();

std::optional<double> processStartTime() {
  // Field 22 of /proc/self/stat is the start in clock ticks after boot; "btime" of /proc/stat
  // is the boot time in seconds since the epoch.
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces or ')', so the last ')' marks its end, and
  // close + 2 skips the space after it.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the command: field 3 (state) is the first; field 22 is the 20th from here.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i != 22) continue;
    std::ifstream procStat("/proc/stat");
    std::string line;
    while (std::getline(procStat, line)) {
      if (!line.starts_with("btime ")) continue;
      const long ticks = sysconf(_SC_CLK_TCK);
      if (ticks <= 0) return std::nullopt;
      try {
        // With btime 1000, a start field of 250 and 100 ticks per second, the start is 1002.5
        // seconds since the epoch.
        return std::stod(line.substr(6)) + std::stod(field) / static_cast<double>(ticks);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void SelfHistogram::observe(double seconds) {
  size_t i = 0;
  while (i < kSelfDurationBounds.size() && seconds > kSelfDurationBounds[i]) ++i;
  ++buckets[i];
  sum += seconds;
  ++count;
}

void selfRecordRequest(std::string_view method, int status, double seconds) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.requests[{boundedMethod(method), boundedStatus(status)}];
  r.requestDuration.observe(seconds);
}

void selfRecordCall(SelfCall kind, bool ok, double seconds) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The enum's order indexes calls directly, the same order as kSelfCallNames.
  auto& c = r.calls[static_cast<size_t>(kind)];
  ++c.runs;
  if (!ok) ++c.failures;
  c.duration.observe(seconds);
}

SelfMetricsSnapshot selfMetricsSnapshot() {
  auto& r = registry();
  SelfMetricsSnapshot s;
  std::lock_guard lock(r.mutex);
  for (const auto& [key, count] : r.requests)
    s.requests.push_back(SelfRequestCount{std::string(key.first), key.second, count});
  s.requestDuration = r.requestDuration;
  s.calls = r.calls;
  return s;
}

void selfMetricsReset() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.requests.clear();
  r.requestDuration = {};
  r.calls = {};
}

SelfProcessFacts selfProcessFacts() {
  SelfProcessFacts f;
  {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    const long page = sysconf(_SC_PAGESIZE);
    if (statm >> size >> resident && page > 0)
      f.residentBytes = static_cast<double>(resident) * static_cast<double>(page);
  }
  {
    std::error_code ec;
    double n = 0;
    std::filesystem::directory_iterator it("/proc/self/fd", ec), end;
    for (; !ec && it != end; it.increment(ec)) ++n;
    // The listing's own descriptor is not one of the service's.
    if (!ec && n > 0) f.openFds = n - 1;
  }
  // When /proc gives no answer, the time captured during this file's static initialization stands
  // in.
  f.startTimeSeconds = processStartTime().value_or(kFallbackStart);
  rusage ru{};
  // Seconds and microseconds are summed separately; a microsecond sum above one million still
  // divides correctly.
  if (getrusage(RUSAGE_SELF, &ru) == 0)
    f.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return f;
}

SelfCallTimer::~SelfCallTimer() {
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
  bool ok = ok_.value_or(false);
  // An explicit done() wins over the exit code, so done(false) fails even with exit code 0. With
  // neither done() nor an exit code, the call counts as failed.
  if (!ok_ && exitCode_) ok = *exitCode_ == 0;
  selfRecordCall(kind_, ok, d.count());
}

}  // namespace orv
