// The connection pool: idle engines per connection string, bounded, shared by the host's threads.
//
// A fresh connection costs about 0.4 ms on SQLite and several milliseconds on a server; a pooled
// one nothing. The idle engines live in stripes, each with its own lock, and a thread gives back to
// and takes from its own stripe first: with one shared lock, eight threads each taking and giving
// back an engine per request queued on it. A stripe that is full passes an engine on to the next
// one with room, so threads that share a stripe (more threads than stripes) do not close
// connections while other stripes sit empty. Engines are made and destroyed outside the locks,
// since both can take a while.
//
// A broken engine is never handed out again. Every checkout runs the engine's cheap local check;
// an engine that sat idle for long, or that was given back before some engine was found broken
// (a server restart breaks all of them at once), is also asked for a round trip first.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ado/engine.h"

namespace kestro::ado {
namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t kStripes = 16;
}  // namespace

// A connection string the pool has seen. Made once per string and kept for the pool's life, so
// that a connection holds a pointer to it and a checkout by it copies and hashes nothing; immutable
// once published.
struct PoolKey {
  std::string connstr;
  size_t index;         // of the key's idle engines in each stripe and of its open count
  const PoolKey* next;  // the key made before this one
};

struct ConnectionPool::State {
  struct Idle {
    std::unique_ptr<Engine> engine;
    Clock::time_point since;
  };
  struct alignas(64) Stripe {
    std::mutex mu;
    std::vector<std::vector<Idle>> idle;  // by the key's index
    std::atomic<uint64_t> statements{0};  // run on the engines given back by the stripe's threads
  };

  PoolOptions options;
  size_t per_stripe = 0;  // idle engines a stripe keeps per connection string
  std::array<Stripe, kStripes> stripes;

  // The keys, newest first: read without a lock (a process has one or a few), added under one.
  std::atomic<const PoolKey*> keys{nullptr};
  std::mutex keys_mu;
  std::vector<std::unique_ptr<PoolKey>> owned;  // by index

  // Engines made and not yet dropped, by the key's index, and the requests waiting for one to come
  // free.
  std::mutex count_mu;
  std::condition_variable freed;
  std::vector<size_t> open;
  uint64_t returns = 0;  // engines given back or dropped; a waiter looks again when it moves
  std::atomic<int> waiting{0};

  std::atomic<uint64_t> opened{0};
  // When an engine was last found broken; idle engines given back before then are checked.
  std::atomic<Clock::rep> broken_at{Clock::time_point::min().time_since_epoch().count()};

  // The thread's own stripe, dealt out in turn as threads first use a pool: threads alive at the
  // same time get different stripes (up to kStripes of them), where a hash of their ids let two
  // share one while others sat empty.
  static size_t Home() {
    static std::atomic<size_t> dealt{0};
    thread_local const size_t home = dealt.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return home;
  }

  static const PoolKey* Find(const PoolKey* k, std::string_view connstr) {
    for (; k; k = k->next)
      if (k->connstr == connstr) return k;
    return nullptr;
  }

  const PoolKey& KeyOf(std::string_view connstr) {
    if (const PoolKey* k = Find(keys.load(std::memory_order_acquire), connstr)) return *k;
    std::lock_guard lock(keys_mu);
    const PoolKey* head = keys.load(std::memory_order_relaxed);
    if (const PoolKey* k = Find(head, connstr)) return *k;
    owned.push_back(std::make_unique<PoolKey>(PoolKey{std::string(connstr), owned.size(), head}));
    keys.store(owned.back().get(), std::memory_order_release);
    return *owned.back();
  }

  void NoteBroken() { broken_at.store(Clock::now().time_since_epoch().count()); }

  // Whether an idle engine must answer a round trip before it is handed out.
  bool NeedsPing(const Idle& idle) const {
    if (Clock::now() - idle.since > std::chrono::milliseconds(options.validate_after_idle_ms))
      return true;
    return idle.since.time_since_epoch().count() <= broken_at.load();
  }

  // An idle engine for the key from any stripe, the thread's own first; nullptr when none.
  std::unique_ptr<Engine> TakeIdle(const PoolKey& key) {
    const size_t home = Home();
    for (size_t k = 0; k < kStripes; ++k) {
      Stripe& s = stripes[(home + k) % kStripes];
      Idle idle;
      {
        std::lock_guard lock(s.mu);
        if (key.index >= s.idle.size() || s.idle[key.index].empty()) continue;
        idle = std::move(s.idle[key.index].back());
        s.idle[key.index].pop_back();
      }
      if (idle.engine->Usable() && (!NeedsPing(idle) || idle.engine->Ping()))
        return std::move(idle.engine);
      NoteBroken();
      Drop(key.index, std::move(idle.engine));
      --k;  // look in the same stripe again
    }
    return nullptr;
  }

  // Keeps an engine in the thread's own stripe, or the next one with room; false when all are
  // full.
  bool Keep(const PoolKey& key, std::unique_ptr<Engine>& engine) {
    const size_t home = Home();
    for (size_t k = 0; k < kStripes; ++k) {
      Stripe& s = stripes[(home + k) % kStripes];
      std::lock_guard lock(s.mu);
      if (key.index >= s.idle.size()) s.idle.resize(key.index + 1);
      auto& idle = s.idle[key.index];
      if (idle.size() < per_stripe) {
        idle.push_back({std::move(engine), Clock::now()});
        return true;
      }
    }
    return false;
  }

  // Wakes the requests waiting for an engine; the lock is taken only when one waits.
  void WakeWaiters() {
    if (waiting.load() == 0) return;
    {
      std::lock_guard lock(count_mu);
      ++returns;
    }
    freed.notify_all();
  }

  // The open count of a key; the caller holds count_mu.
  size_t& OpenCount(size_t index) {
    if (index >= open.size()) open.resize(index + 1);
    return open[index];
  }

  void Drop(size_t index, std::unique_ptr<Engine> engine) {
    engine.reset();
    {
      std::lock_guard lock(count_mu);
      size_t& n = OpenCount(index);
      if (n > 0) --n;
      ++returns;
    }
    freed.notify_all();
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

const PoolKey& ConnectionPool::KeyOf(std::string_view connstr) {
  return state_->KeyOf(connstr);
}

std::unique_ptr<Engine> ConnectionPool::Acquire(const PoolKey& key) {
  State& s = *state_;
  const auto& o = s.options;
  std::optional<Clock::time_point> deadline;  // from the first wait: a checkout rarely waits
  bool waiting = false;
  uint64_t seen = 0;
  for (;;) {
    if (auto engine = s.TakeIdle(key)) {
      if (waiting) --s.waiting;
      return engine;
    }
    std::unique_lock lock(s.count_mu);
    size_t& n = s.OpenCount(key.index);
    if (o.max_open_per_key == 0 || n < o.max_open_per_key) {
      ++n;
      break;
    }
    if (!waiting) {
      // Counted before looking at the idle engines again, so that any engine given back from
      // here on wakes this request.
      ++s.waiting;
      waiting = true;
      seen = s.returns;
      continue;
    }
    if (!deadline) deadline = Clock::now() + std::chrono::milliseconds(o.acquire_timeout_ms);
    if (!s.freed.wait_until(lock, *deadline, [&] { return s.returns != seen; })) {
      --s.waiting;
      Raise(errors::Driver, "No database connection became free in time.");
    }
    seen = s.returns;
  }
  if (waiting) --s.waiting;
  s.opened.fetch_add(1, std::memory_order_relaxed);
  try {
    return OpenEngine(ConnectionString::Parse(key.connstr), o);
  } catch (...) {
    s.Drop(key.index, nullptr);
    throw;
  }
}

void ConnectionPool::Release(const PoolKey& key, std::unique_ptr<Engine> engine) {
  if (!engine) return;
  State& s = *state_;
  s.stripes[State::Home()].statements.fetch_add(engine->TakeStatementCount(),
                                                std::memory_order_relaxed);
  bool keep = false;
  try {
    keep = engine->Reset();
  } catch (...) {
    keep = false;
  }
  if (!keep) s.NoteBroken();
  if (keep && s.per_stripe > 0 && s.Keep(key, engine)) {
    s.WakeWaiters();
    return;
  }
  s.Drop(key.index, std::move(engine));
}

void ConnectionPool::Clear() {
  State& s = *state_;
  for (auto& stripe : s.stripes) {
    std::vector<std::pair<size_t, std::unique_ptr<Engine>>> drop;
    {
      std::lock_guard lock(stripe.mu);
      for (size_t index = 0; index < stripe.idle.size(); ++index) {
        for (auto& i : stripe.idle[index])
          drop.emplace_back(index, std::move(i.engine));
        stripe.idle[index].clear();
      }
    }
    for (auto& [index, engine] : drop)
      s.Drop(index, std::move(engine));
  }
}

size_t ConnectionPool::IdleCount() const {
  size_t n = 0;
  for (auto& stripe : state_->stripes) {
    std::lock_guard lock(stripe.mu);
    for (const auto& idle : stripe.idle)
      n += idle.size();
  }
  return n;
}

uint64_t ConnectionPool::OpenedCount() const {
  return state_->opened.load(std::memory_order_relaxed);
}

uint64_t ConnectionPool::StatementCount() const {
  uint64_t n = 0;
  for (const auto& stripe : state_->stripes)
    n += stripe.statements.load(std::memory_order_relaxed);
  return n;
}

}  // namespace kestro::ado
