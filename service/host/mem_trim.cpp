#include "host/mem_trim.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

namespace orv {

void memTrim() { ::malloc_trim(0); }

void memTrimWhenIdle() {
  using Clock = std::chrono::steady_clock;
  static std::atomic<Clock::rep> last{0};
  const auto now = Clock::now().time_since_epoch().count();
  const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  auto prev = last.load(std::memory_order_relaxed);
  if (now - prev < gap) return;
  if (!last.compare_exchange_strong(prev, now, std::memory_order_relaxed)) return;
  memTrim();
}

}  // namespace orv
