// The bounds on password verifications: turns at once, the line behind them in arrival order, one
// waiting attempt per client, each client's budget, and the turn kept for trusted browsers. Every
// wait here has a time limit, so a limiter that lets one caller too many wait fails the test
// rather than hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/password.h"

namespace kestro {
namespace {

using namespace std::chrono_literals;
using Turn = std::optional<PasswordChecks::Turn>;

// How long a caller that should get its answer at once may take to get it.
constexpr auto kPrompt = 2s;

PasswordChecks::Limits Limits(size_t at_once, size_t queue, size_t per_minute = 0) {
  return {at_once, queue, per_minute, 5s};
}

// An attempt entered on a thread of its own, holding its turn until told to let go.
class Caller {
 public:
  Caller(PasswordChecks& checks, std::string client, bool trusted = false)
      : client_(std::move(client)) {
    result_ = std::async(std::launch::async, [this, &checks, trusted] {
      Turn turn = checks.Enter({client_, trusted});
      const bool got = turn.has_value();
      got_.set_value(got);
      if (got) release_.get_future().wait_for(30s);
      return got;
    });
    answer_ = got_.get_future();
  }
  ~Caller() {
    Release();
    result_.wait_for(30s);
  }
  // Whether it got an answer within `limit`, and which.
  std::optional<bool> AnsweredWithin(std::chrono::milliseconds limit) {
    if (answer_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return answer_.get();
  }
  void Release() {
    if (!released_.exchange(true)) release_.set_value();
  }

 private:
  std::string client_;
  std::promise<bool> got_;
  std::future<bool> answer_;
  std::promise<void> release_;
  std::atomic<bool> released_{false};
  std::future<bool> result_;
};

// Waits, within a limit, until `n` attempts wait.
bool Waiting(const PasswordChecks& checks, size_t n) {
  const auto until = std::chrono::steady_clock::now() + kPrompt;
  while (checks.waiting() != n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  return checks.waiting() == n;
}

TEST(PasswordChecks, SoManyRunTheRestWaitInArrivalOrderOneEachAndBeyondTheLineAreTurnedAway) {
  PasswordChecks checks(Limits(2, 2));
  Caller a(checks, "10.0.0.1"), b(checks, "10.0.0.2");
  ASSERT_EQ(a.AnsweredWithin(kPrompt), true);
  ASSERT_EQ(b.AnsweredWithin(kPrompt), true);
  Caller c(checks, "10.0.0.3");
  ASSERT_TRUE(Waiting(checks, 1));
  Caller d(checks, "10.0.0.4");
  ASSERT_TRUE(Waiting(checks, 2));
  // The line is full: the next is turned away at once, as is a second waiting attempt of a client
  // that has one waiting.
  Caller e(checks, "10.0.0.5");
  EXPECT_EQ(e.AnsweredWithin(kPrompt), false);
  Caller c_again(checks, "10.0.0.3");
  EXPECT_EQ(c_again.AnsweredWithin(kPrompt), false);
  EXPECT_EQ(c.AnsweredWithin(0ms), std::nullopt);
  // Turns go in the order the attempts came.
  a.Release();
  EXPECT_EQ(c.AnsweredWithin(kPrompt), true);
  EXPECT_EQ(d.AnsweredWithin(100ms), std::nullopt);
  b.Release();
  EXPECT_EQ(d.AnsweredWithin(kPrompt), true);
  EXPECT_EQ(checks.peak(), 2u);
}

TEST(PasswordChecks, AWaitHasABound) {
  PasswordChecks checks({1, 4, 0, 50ms});
  Caller a(checks, "10.0.0.1");
  ASSERT_EQ(a.AnsweredWithin(kPrompt), true);
  Caller b(checks, "10.0.0.2");
  EXPECT_EQ(b.AnsweredWithin(kPrompt), false);
  EXPECT_EQ(checks.waiting(), 0u);
}

TEST(PasswordChecks, EachClientHasABudgetThatRefillsEvenly) {
  std::atomic<std::chrono::seconds> offset{0s};
  const auto base = std::chrono::steady_clock::now();
  PasswordChecks checks(Limits(2, 4, 3), [&] { return base + offset.load(); });
  const auto verify = [&](const char* client) { return checks.Enter({client}).has_value(); };
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(verify("10.0.0.1")) << i;
  EXPECT_FALSE(verify("10.0.0.1")) << "past the budget, nothing is verified";
  EXPECT_TRUE(verify("10.0.0.2")) << "another client has a budget of its own";
  offset = 20s;  // a third of a minute brings back one of three
  EXPECT_TRUE(verify("10.0.0.1"));
  EXPECT_FALSE(verify("10.0.0.1"));
  offset = 200s;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(verify("10.0.0.1")) << i;
  EXPECT_FALSE(verify("10.0.0.1"));
  // A browser that signed in before is outside the budget.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(checks.Enter({"10.0.0.1", true}).has_value()) << i;
}

TEST(PasswordChecks, ATrustedBrowserHasATurnKeptForItAndGoesBeforeEveryoneElse) {
  PasswordChecks checks(Limits(1, 4));
  Caller flood(checks, "10.0.0.1");
  ASSERT_EQ(flood.AnsweredWithin(kPrompt), true);
  Caller waiting(checks, "10.0.0.2");
  ASSERT_TRUE(Waiting(checks, 1));
  // The turn kept for trusted browsers: taken at once, past the attempt waiting.
  Caller trusted(checks, "10.0.0.9", true);
  EXPECT_EQ(trusted.AnsweredWithin(kPrompt), true);
  // With that one taken too, the next trusted browser waits, but before the others.
  Caller next_trusted(checks, "10.0.0.8", true);
  ASSERT_TRUE(Waiting(checks, 2));
  flood.Release();
  EXPECT_EQ(next_trusted.AnsweredWithin(kPrompt), true);
  EXPECT_EQ(waiting.AnsweredWithin(100ms), std::nullopt);
  trusted.Release();
  EXPECT_EQ(waiting.AnsweredWithin(kPrompt), true);
  // The kept turn is never one of the others': with theirs taken, they wait though it is free.
  Caller third(checks, "10.0.0.3");
  ASSERT_TRUE(Waiting(checks, 1));
  next_trusted.Release();
  EXPECT_EQ(third.AnsweredWithin(100ms), std::nullopt);
  waiting.Release();
  EXPECT_EQ(third.AnsweredWithin(kPrompt), true);
  EXPECT_EQ(checks.peak(), 2u);
}

TEST(PasswordChecks, VerificationsWithinTheBoundGiveTheirResult) {
  const std::string hash = HashPassword("correct horse");
  PasswordChecks checks(Limits(2, 8));
  std::vector<std::future<std::optional<bool>>> runs;
  for (int i = 0; i < 6; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] {
      const std::string client = "10.0.0." + std::to_string(i);
      return VerifyPasswordWithin(&checks, {client}, hash, i % 2 ? "correct horse" : "wrong horse");
    }));
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(runs[i].wait_for(30s), std::future_status::ready) << i;
    EXPECT_EQ(runs[i].get(), std::optional<bool>(i % 2 == 1)) << i;
  }
  EXPECT_LE(checks.peak(), 2u);
  // Without a bound the verification runs at once.
  EXPECT_EQ(VerifyPasswordWithin(nullptr, {}, hash, "correct horse"), std::optional<bool>(true));
}

TEST(PasswordChecks, ManyThreadsEnterAndLeaveWithinTheBounds) {
  // For ThreadSanitizer as much as for the bounds: attempts with and without the cookie, from
  // clients that share budgets, entering and leaving at once.
  PasswordChecks checks({2, 8, 5, 20s});
  std::atomic<int> turns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string client = "10.3.0." + std::to_string((t + i) % 12);
        if (checks.Enter({client, (t + i) % 5 == 0})) ++turns;
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_GT(turns.load(), 0);
  EXPECT_LE(checks.peak(), 3u);
  EXPECT_EQ(checks.waiting(), 0u);
}

}  // namespace
}  // namespace kestro
