// The body budget: the limit holds exactly, a hold gives its bytes back, and many threads taking
// and giving back at once never pass the limit or lose a byte.
#include "host/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace kestro::host {
namespace {

TEST(BodyBudget, TakesUpToTheLimitAndGivesBackOnRelease) {
  BodyBudget budget(100);
  {
    std::optional<BodyBudget::Hold> a = budget.Take(60);
    ASSERT_TRUE(a);
    EXPECT_FALSE(budget.Take(41));
    std::optional<BodyBudget::Hold> b = budget.Take(40);
    ASSERT_TRUE(b);
    EXPECT_EQ(budget.used(), 100u);
    EXPECT_FALSE(budget.Take(1));
    BodyBudget::Hold moved = std::move(*b);  // the moved-from hold gives nothing back
    b.reset();
    EXPECT_EQ(budget.used(), 100u);
  }
  EXPECT_EQ(budget.used(), 0u);
  // Sizes whose sum with what is used would wrap around are refused, not admitted.
  std::optional<BodyBudget::Hold> one = budget.Take(1);
  EXPECT_FALSE(budget.Take(std::numeric_limits<size_t>::max()));
  EXPECT_FALSE(budget.Take(101));
  EXPECT_TRUE(budget.Take(0));
}

TEST(BodyBudget, ManyThreadsNeverPassTheLimitAndLoseNoByte) {
  constexpr size_t kLimit = 4'000;  // less than one thread's three largest holds
  constexpr int kThreads = 8;
  constexpr int kRounds = 20'000;
  BodyBudget budget(kLimit);
  // What the threads hold by their own count; it can only trail what the budget counts.
  std::atomic<size_t> held{0};
  std::atomic<size_t> most{0};
  std::atomic<uint64_t> taken{0}, refused{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::uniform_int_distribution<size_t> size(1, 2'000);
      std::vector<BodyBudget::Hold> mine;
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        if (mine.size() < 3) {
          const size_t n = size(random);
          if (std::optional<BodyBudget::Hold> h = budget.Take(n)) {
            const size_t now = held.fetch_add(n) + n;
            size_t seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            mine.push_back(std::move(*h));
            ++taken;
          } else {
            ++refused;
          }
        }
        if (!mine.empty() && (mine.size() == 3 || random() % 2 == 0)) {
          held.fetch_sub(mine.back().bytes());
          mine.pop_back();
        }
      }
      for (const BodyBudget::Hold& h : mine)
        held.fetch_sub(h.bytes());
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_LE(most.load(), kLimit);
  EXPECT_EQ(budget.used(), 0u);
  // Both outcomes happened, so the limit was reached.
  EXPECT_GT(taken.load(), 0u);
  EXPECT_GT(refused.load(), 0u);
}

}  // namespace
}  // namespace kestro::host
