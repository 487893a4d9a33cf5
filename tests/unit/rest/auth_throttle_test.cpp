// The throttle in front of the credential check: lock-out after repeated failures per user and
// per address, released by time or by a success.
#include "rest/auth_throttle.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using Clock = AuthThrottle::Clock;
using Outcome = AuthThrottle::Outcome;

TEST(AuthThrottle, LocksOutAfterRepeatedFailuresPerUserAndPerAddress) {
  AuthThrottle t;
  const auto t0 = Clock::now();
  for (int i = 0; i < AuthThrottle::kMaxFailures; ++i) {
    ASSERT_TRUE(t.begin("ann", "10.0.0.1", t0)) << i;
    t.finish("ann", "10.0.0.1", Outcome::refused, t0);
  }
  EXPECT_FALSE(t.begin("ann", "10.0.0.1", t0)) << "same user, same address";
  EXPECT_FALSE(t.begin("ann", "10.0.0.2", t0)) << "same user from elsewhere";
  EXPECT_FALSE(t.begin("bob", "10.0.0.1", t0)) << "other user from the same address";
  ASSERT_TRUE(t.begin("bob", "10.0.0.2", t0)) << "neither key is involved";
  t.finish("bob", "10.0.0.2", Outcome::accepted, t0);
  // The window passes: checks run again.
  EXPECT_TRUE(t.begin("ann", "10.0.0.1", t0 + AuthThrottle::kWindow + std::chrono::seconds(1)));
}

TEST(AuthThrottle, RunningChecksCountSoABurstCannotOutrunTheLimit) {
  AuthThrottle t;
  const auto t0 = Clock::now();
  int started = 0;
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
  ASSERT_TRUE(t.begin("ann", "10.0.0.1", t0));
  t.finish("ann", "10.0.0.1", Outcome::accepted, t0);
  for (int i = 0; i < AuthThrottle::kMaxFailures - 1; ++i) {
    ASSERT_TRUE(t.begin("ann", "10.0.0.1", t0)) << "a success starts the count afresh";
    t.finish("ann", "10.0.0.1", Outcome::refused, t0);
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(t.begin("ann", "10.0.0.1", t0)) << "a check that could not be made is no strike";
    t.finish("ann", "10.0.0.1", Outcome::unknown, t0);
  }
}

}  // namespace
}  // namespace orv
