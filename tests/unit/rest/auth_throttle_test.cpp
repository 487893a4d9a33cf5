// The throttle in front of the credential check: lock-out after repeated failures per (user,
// address) pair and per address, released by time (or, for the pair, by a success); never per
// user alone.
#include "rest/auth_throttle.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using Clock = AuthThrottle::Clock;
using Outcome = AuthThrottle::Outcome;

// Every call uses the same instant t0, so no window expires until the last check moves time
// forward.
TEST(AuthThrottle, LocksOutThePairNeverTheUserEverywhere) {
  AuthThrottle t;
  const auto t0 = Clock::now();
  // begin must admit each attempt before finish records it; the ASSERT stops early if the lock
  // engages before kMaxFailures refusals.
  for (int i = 0; i < AuthThrottle::kMaxFailures; ++i) {
    ASSERT_TRUE(t.begin("ann", "10.0.0.1", t0)) << i;
    t.finish("ann", "10.0.0.1", Outcome::refused, t0);
  }
  struct Case {
    const char* what;
    const char* user;
    const char* address;
    bool runs;
  };
  const Case cases[] = {
      {"same user, same address", "ann", "10.0.0.1", false},
      {"same user from an address that did not fail", "ann", "10.0.0.2", true},
      {"other user from the failing address", "bob", "10.0.0.1", true},
      {"neither key is involved", "bob", "10.0.0.2", true},
  };
  // Admitted checks are finished as accepted so they do not stay running and count toward later
  // cases.
  for (const auto& c : cases) {
    const bool runs = t.begin(c.user, c.address, t0);
    EXPECT_EQ(runs, c.runs) << c.what;
    if (runs) t.finish(c.user, c.address, Outcome::accepted, t0);
  }
  // The window passes: checks run again.
  EXPECT_TRUE(t.begin("ann", "10.0.0.1", t0 + AuthThrottle::kWindow + std::chrono::seconds(1)));
}

TEST(AuthThrottle, FloodAgainstOneUserFromManyAddressesLeavesTheOwnerIn) {
  AuthThrottle t;
  const auto t0 = Clock::now();
  for (int i = 0; i < 200; ++i) {
    const std::string addr = "10.1.0." + std::to_string(i % 16);
    // finish is called only after an admitted begin, so once an address is locked its later tries
    // record nothing.
    if (t.begin("admin", addr, t0)) t.finish("admin", addr, Outcome::refused, t0);
  }
  EXPECT_TRUE(t.begin("admin", "10.2.0.1", t0)) << "the owner from an address that did not fail";
  t.finish("admin", "10.2.0.1", Outcome::accepted, t0);
  // The locks are expected to hold 59 seconds after t0, so the test relies on kWindow being longer
  // than that.
  for (int i = 0; i < 16; ++i)
    EXPECT_FALSE(t.begin("admin", "10.1.0." + std::to_string(i), t0 + std::chrono::seconds(59)))
        << "flooding address " << i << " stays locked for its window";
}

// Each round makes one accepted check for mallory and one refused check for a new user, so no pair
// fails more than once and only the address count can lock.
TEST(AuthThrottle, AnAddressTryingManyUsersIsRefusedAndASuccessDoesNotClearIt) {
  AuthThrottle t;
  const auto t0 = Clock::now();
  for (int i = 0; i < AuthThrottle::kMaxAddressFailures; ++i) {
    // The attacker's own valid login in between does not wash the address's count away.
    ASSERT_TRUE(t.begin("mallory", "10.0.0.9", t0)) << i;
    t.finish("mallory", "10.0.0.9", Outcome::accepted, t0);
    const std::string user = "user" + std::to_string(i);
    ASSERT_TRUE(t.begin(user, "10.0.0.9", t0)) << i;
    t.finish(user, "10.0.0.9", Outcome::refused, t0);
  }
  // user99 never failed; the refusal comes from the address count alone.
  EXPECT_FALSE(t.begin("user99", "10.0.0.9", t0)) << "a further user from that address";
  // mallory's pair has only successes, yet it is refused too.
  EXPECT_FALSE(t.begin("mallory", "10.0.0.9", t0)) << "the whole address waits for its window";
  EXPECT_TRUE(t.begin("user99", "10.0.0.10", t0)) << "other addresses are not involved";
  EXPECT_TRUE(t.begin("user99", "10.0.0.9", t0 + AuthThrottle::kWindow + std::chrono::seconds(1)));
}

TEST(AuthThrottle, IpV6PeersCountByTheirNetwork) {
  // IPv6 addresses are keyed by their first four groups as a /64; IPv4 and the IPv4-mapped form
  // are kept as written.
  EXPECT_EQ(AuthThrottle::addressKey("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64");
  EXPECT_EQ(AuthThrottle::addressKey("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(AuthThrottle::addressKey("::ffff:10.0.0.1"), "::ffff:10.0.0.1");
  AuthThrottle t;
  const auto t0 = Clock::now();
  for (int i = 0; i < AuthThrottle::kMaxFailures; ++i) {
    // Addresses ::1 up to ::kMaxFailures differ but share one /64 key, so ann's pair count reaches
    // the limit.
    const std::string addr = "2001:db8:1:2::" + std::to_string(i + 1);
    ASSERT_TRUE(t.begin("ann", addr, t0));
    t.finish("ann", addr, Outcome::refused, t0);
  }
  EXPECT_FALSE(t.begin("ann", "2001:db8:1:2::99", t0)) << "a new address in the same /64";
  // A different fourth group gives a different key, so nothing counted so far applies.
  EXPECT_TRUE(t.begin("ann", "2001:db8:1:3::1", t0)) << "another network";
}

TEST(AuthThrottle, RunningChecksCountSoABurstCannotOutrunTheLimit) {
  AuthThrottle t;
  const auto t0 = Clock::now();
  int started = 0;
  // No finish is called, so each admitted check stays running; exactly kMaxFailures of the 200 are
  // admitted.
  for (int i = 0; i < 200; ++i) started += t.begin("ann", "10.0.0.1", t0) ? 1 : 0;
  EXPECT_EQ(started, AuthThrottle::kMaxFailures);
}

TEST(AuthThrottle, SuccessClearsAndUnknownOutcomeIsNoStrike) {
  AuthThrottle t;
  const auto t0 = Clock::now();
  for (int i = 0; i < AuthThrottle::kMaxFailures - 1; ++i) {
    ASSERT_TRUE(t.begin("ann", "10.0.0.1", t0));
    t.finish("ann", "10.0.0.1", Outcome::refused, t0);
  }
  // After kMaxFailures - 1 strikes, one success clears the pair, so kMaxFailures - 1 further
  // refusals still fit.
  ASSERT_TRUE(t.begin("ann", "10.0.0.1", t0));
  t.finish("ann", "10.0.0.1", Outcome::accepted, t0);
  for (int i = 0; i < AuthThrottle::kMaxFailures - 1; ++i) {
    ASSERT_TRUE(t.begin("ann", "10.0.0.1", t0)) << "a success starts the count afresh";
    t.finish("ann", "10.0.0.1", Outcome::refused, t0);
  }
  // The count now stands one short of the limit; ten unknown outcomes are all admitted, so none of
  // them adds a strike.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(t.begin("ann", "10.0.0.1", t0)) << "a check that could not be made is no strike";
    t.finish("ann", "10.0.0.1", Outcome::unknown, t0);
  }
}

}  // namespace
}  // namespace orv
