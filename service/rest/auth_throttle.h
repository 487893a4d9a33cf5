#pragma once
// The throttle in front of the credential check.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orv {

// Slows down password guessing without handing an attacker a way to lock the owner out.
//
// Every credential check counts against two keys: the pair (user name, peer address) and the
// peer address alone. A pair with kMaxFailures failed or still running checks within kWindow
// is refused without a check until its window has passed: one address cannot keep guessing one
// user's password. An address with kMaxAddressFailures failed or running checks within kWindow,
// for whatever users, is refused the same way: one address cannot sweep many user names either.
// There is no key for a user name alone, so failures from other addresses never refuse a
// user's correct password from an address that has not failed. IPv6 peers count by their /64
// network, which one host usually has to itself.
//
// A success clears its pair; the address keeps its count (a known login must not wash away the
// guesses of its address). The global bound on credential checks running at once is the tool's
// (PelkExe::kMaxConcurrentRuns).
class AuthThrottle {
 public:
  static constexpr int kMaxFailures = 5;
  static constexpr int kMaxAddressFailures = 20;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr size_t kMaxKeys = 10000;
  using Clock = std::chrono::steady_clock;

  // True when a check for (user, address) may run now; it then counts as running until finish.
  bool begin(const std::string& user, const std::string& address,
             Clock::time_point now = Clock::now());
  // Outcome of a begun check: accepted, refused, or neither (the check could not be made).
  enum class Outcome { accepted, refused, unknown };
  void finish(const std::string& user, const std::string& address, Outcome outcome,
              Clock::time_point now = Clock::now());

  // The key an address counts under: the address itself, or its /64 network for IPv6.
  static std::string addressKey(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    int running = 0;
    Clock::time_point windowStart{};
  };
  Entry& entry(const std::string& key, Clock::time_point now);
  void prune(Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orv
