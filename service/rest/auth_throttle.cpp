#include "rest/auth_throttle.h"

namespace orv {

AuthThrottle::Entry& AuthThrottle::entry(const std::string& key, Clock::time_point now) {
  auto& e = entries_[key];
  if (e.running == 0 && (e.failures == 0 || now - e.windowStart >= kWindow)) {
    e.failures = 0;
    e.windowStart = now;
  }
  return e;
}

void AuthThrottle::prune(Clock::time_point now) {
  if (entries_.size() < kMaxKeys) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.running == 0 && now - it->second.windowStart >= kWindow) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

bool AuthThrottle::begin(const std::string& user, const std::string& address,
                         Clock::time_point now) {
  std::lock_guard lock(mutex_);
  prune(now);
  const std::string keys[] = {"u:" + user, "a:" + address};
  for (const auto& k : keys) {
    auto it = entries_.find(k);
    if (it == entries_.end()) {
      if (entries_.size() >= kMaxKeys) return false;  // every key busy: refuse rather than grow
      continue;
    }
    Entry& e = entry(k, now);
    if (e.failures + e.running >= kMaxFailures) return false;
  }
  for (const auto& k : keys) ++entry(k, now).running;
  return true;
}

void AuthThrottle::finish(const std::string& user, const std::string& address, Outcome outcome,
                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (const std::string& k : {"u:" + user, "a:" + address}) {
    auto it = entries_.find(k);
    if (it == entries_.end()) continue;
    Entry& e = it->second;
    if (e.running > 0) --e.running;
    if (outcome == Outcome::accepted) {
      if (e.running == 0) {
        entries_.erase(it);
      } else {
        e.failures = 0;
      }
    } else if (outcome == Outcome::refused) {
      if (e.failures == 0) e.windowStart = now;
      ++e.failures;
    }
  }
}

}  // namespace orv
