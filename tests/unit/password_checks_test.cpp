// The bound on password verifications at once: turns, the queue behind them, and turning away.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "common/password.h"

namespace kestro {
namespace {

using namespace std::chrono_literals;

TEST(PasswordChecks, AtMostSoManyRunAndAShortQueueWaitsBeyondItCallersAreTurnedAway) {
  PasswordChecks checks(2, 1);
  std::optional<PasswordChecks::Turn> first = checks.Enter(), second = checks.Enter();
  ASSERT_TRUE(first && second);
  // The third caller waits in the queue for a turn...
  auto third = std::async(std::launch::async, [&] { return checks.Enter().has_value(); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  // ...and the fourth finds the queue full: turned away at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(checks.Enter());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  first.reset();
  EXPECT_TRUE(third.get());
  EXPECT_EQ(checks.peak(), 2u);
}

TEST(PasswordChecks, VerificationsWithinTheBoundGiveTheirResult) {
  const std::string hash = HashPassword("correct horse");
  PasswordChecks checks(2, 8);
  std::vector<std::future<std::optional<bool>>> runs;
  for (int i = 0; i < 6; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] {
      return VerifyPasswordWithin(&checks, hash, i % 2 ? "correct horse" : "wrong horse");
    }));
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(runs[i].get(), std::optional<bool>(i % 2 == 1)) << i;
  EXPECT_LE(checks.peak(), 2u);
  // Without a bound the verification runs at once.
  EXPECT_EQ(VerifyPasswordWithin(nullptr, hash, "correct horse"), std::optional<bool>(true));
}

}  // namespace
}  // namespace kestro
