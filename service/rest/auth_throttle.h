#pragma once
// The throttle in front of the credential check.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orv {

// Slows down password guessing. Every credential check counts against its user name and its
// peer address; a key with kMaxFailures failed or still running checks within kWindow is refused
// without a check until the window has passed. A successful check clears both keys.
class AuthThrottle {
 public:
  static constexpr int kMaxFailures = 5;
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
