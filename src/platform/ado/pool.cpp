// The connection pool: idle engines per connection string, bounded, shared by the host's threads.
//
// A fresh connection costs about 0.4 ms on SQLite and several milliseconds on a server; a pooled
// one nothing. The idle engines live in stripes, each with its own lock, and a thread gives back to
// and takes from the stripe its id hashes to first: with one shared lock, eight threads each taking
// and giving back an engine per request queued on it. Engines are made and destroyed outside the
// locks, since both can take a while.
#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/ado/engine.h"

namespace kestro::ado {
namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t kStripes = 16;
// How often a request waiting for a connection of a full pool looks again.
constexpr auto kWaitSlice = std::chrono::milliseconds(5);
}  // namespace

struct ConnectionPool::State {
  struct Idle {
    std::unique_ptr<Engine> engine;
    Clock::time_point since;
  };
  struct alignas(64) Stripe {
    std::mutex mu;
    std::unordered_map<std::string, std::vector<Idle>> idle;
  };

  PoolOptions options;
  size_t per_stripe = 0;  // idle engines a stripe keeps per connection string
  std::array<Stripe, kStripes> stripes;
  std::mutex count_mu;
  std::unordered_map<std::string, size_t> open;  // engines made and not yet dropped, per key

  static size_t Home() {
    return std::hash<std::thread::id>{}(std::this_thread::get_id()) % kStripes;
  }

  // An idle engine for the key from any stripe, the thread's own first; nullptr when none.
  std::unique_ptr<Engine> TakeIdle(const std::string& key) {
    const size_t home = Home();
    for (size_t k = 0; k < kStripes; ++k) {
      Stripe& s = stripes[(home + k) % kStripes];
      Idle idle;
      {
        std::lock_guard lock(s.mu);
        auto it = s.idle.find(key);
        if (it == s.idle.end() || it->second.empty()) continue;
        idle = std::move(it->second.back());
        it->second.pop_back();
      }
      const bool stale =
          Clock::now() - idle.since > std::chrono::milliseconds(options.validate_after_idle_ms);
      if (!stale || idle.engine->Ping()) return std::move(idle.engine);
      Drop(key, std::move(idle.engine));
      --k;  // look in the same stripe again
    }
    return nullptr;
  }

  void Drop(const std::string& key, std::unique_ptr<Engine> engine) {
    engine.reset();
    std::lock_guard lock(count_mu);
    auto it = open.find(key);
    if (it != open.end() && it->second > 0) --it->second;
  }
};

ConnectionPool::ConnectionPool(PoolOptions options) : state_(std::make_unique<State>()) {
  // Before any SQLite connection exists: the allocator statistics off.
  ConfigureSqliteOnce();
  state_->options = options;
  state_->per_stripe = (options.max_idle_per_key + kStripes - 1) / kStripes;
}

ConnectionPool::~ConnectionPool() {
  Clear();
}

std::unique_ptr<Engine> ConnectionPool::Acquire(const std::string& connstr) {
  State& s = *state_;
  const auto& o = s.options;
  const auto deadline = Clock::now() + std::chrono::milliseconds(o.acquire_timeout_ms);
  for (;;) {
    if (auto engine = s.TakeIdle(connstr)) return engine;
    {
      std::lock_guard lock(s.count_mu);
      size_t& n = s.open[connstr];
      if (o.max_open_per_key == 0 || n < o.max_open_per_key) {
        ++n;
        break;
      }
    }
    if (Clock::now() >= deadline) {
      Raise(errors::Driver, "No database connection became free in time.");
    }
    std::this_thread::sleep_for(kWaitSlice);
  }
  try {
    return OpenEngine(ConnectionString::Parse(connstr), o);
  } catch (...) {
    s.Drop(connstr, nullptr);
    throw;
  }
}

void ConnectionPool::Release(const std::string& connstr, std::unique_ptr<Engine> engine) {
  if (!engine) return;
  State& s = *state_;
  bool keep = false;
  try {
    keep = engine->Reset();
  } catch (...) {
    keep = false;
  }
  if (keep && s.per_stripe > 0) {
    State::Stripe& stripe = s.stripes[State::Home()];
    std::lock_guard lock(stripe.mu);
    auto& idle = stripe.idle[connstr];
    if (idle.size() < s.per_stripe) {
      idle.push_back({std::move(engine), Clock::now()});
      return;
    }
  }
  s.Drop(connstr, std::move(engine));
}

void ConnectionPool::Clear() {
  State& s = *state_;
  for (auto& stripe : s.stripes) {
    std::vector<std::pair<std::string, std::unique_ptr<Engine>>> drop;
    {
      std::lock_guard lock(stripe.mu);
      for (auto& [key, idle] : stripe.idle) {
        for (auto& i : idle)
          drop.emplace_back(key, std::move(i.engine));
        idle.clear();
      }
    }
    for (auto& [key, engine] : drop)
      s.Drop(key, std::move(engine));
  }
}

size_t ConnectionPool::IdleCount() const {
  size_t n = 0;
  for (auto& stripe : state_->stripes) {
    std::lock_guard lock(stripe.mu);
    for (const auto& [key, idle] : stripe.idle)
      n += idle.size();
  }
  return n;
}

}  // namespace kestro::ado
