/*
 * Keeps per-key counts of running and failed credential checks, so begin can refuse a check before
 * it runs and finish can settle it afterwards. Every check touches two keys, the (address, user)
 * pair and the address alone, built by keysOf from addressKey. Both kinds live in entries_, which
 * mutex_ guards. Callers pair each true begin with one finish for the same user and address.
 */
#include "rest/auth_throttle.h"

#include <arpa/inet.h>

#include <cstring>

namespace orv {

namespace {

// The two keys of a check and the number of failed or running checks each may hold.
struct Keys {
  std::string pair;
  std::string address;
};

// The p: and a: prefixes keep pair keys and address keys apart in the one map.
Keys keysOf(const std::string& user, const std::string& address) {
  const std::string addr = AuthThrottle::addressKey(address);
  // The address comes first: it never holds a line feed, so no two pairs share a key.
  return Keys{"p:" + addr + "\n" + user, "a:" + addr};
}

}  // namespace

// Anything without a colon, or that does not parse as IPv6, is returned as given; e.g.
// 2001:db8:1:2:aa:bb:cc:dd becomes 2001:db8:1:2::/64 by zeroing its last 8 bytes.
std::string AuthThrottle::addressKey(const std::string& address) {
  in6_addr a6{};
  if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &a6) != 1)
    return address;
  // IPv4-mapped addresses keep their full text, so each mapped IPv4 peer counts on its own.
  if (IN6_IS_ADDR_V4MAPPED(&a6)) return address;
  std::memset(reinterpret_cast<unsigned char*>(&a6) + 8, 0, 8);
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET6, &a6, text, sizeof text)) return address;
  return std::string(text) + "/64";
}

// Creates the entry if needed; the window restarts only when nothing is running, so a check in
// flight keeps its window's failures.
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
  const Keys k = keysOf(user, address);
  const std::pair<const std::string*, int> limits[] = {{&k.pair, kMaxFailures},
                                                       {&k.address, kMaxAddressFailures}};
  for (const auto& [key, limit] : limits) {
    auto it = entries_.find(*key);
    if (it == entries_.end()) {
      // Refusing here leaves the counts untouched: both limits are checked before either is
      // incremented.
      if (entries_.size() >= kMaxKeys) return false;  // every key busy: refuse rather than grow
      continue;
    }
    Entry& e = entry(*key, now);
    if (e.failures + e.running >= limit) return false;
  }
  ++entry(k.pair, now).running;
  ++entry(k.address, now).running;
  return true;
}

void AuthThrottle::finish(const std::string& user, const std::string& address, Outcome outcome,
                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const Keys k = keysOf(user, address);
  for (const std::string* key : {&k.pair, &k.address}) {
    auto it = entries_.find(*key);
    if (it == entries_.end()) continue;
    Entry& e = it->second;
    if (e.running > 0) --e.running;
    // A success erases the pair once no other check for it runs, and otherwise only clears its
    // failures; the address entry is erased only when it also holds no failures.
    if (outcome == Outcome::accepted) {
      if (key != &k.pair) {
        if (e.running == 0 && e.failures == 0) entries_.erase(it);
      } else if (e.running == 0) {
        entries_.erase(it);
      } else {
        e.failures = 0;
      }
    } else if (outcome == Outcome::refused) {
      // unknown only releases the running slot; the first failure of a window starts that window.
      if (e.failures == 0) e.windowStart = now;
      ++e.failures;
    }
  }
}

}  // namespace orv
