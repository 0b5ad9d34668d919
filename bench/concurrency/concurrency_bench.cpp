// Concurrency benchmark: the page prelude's read of the configuration row as a request does it
// (Open from the pool, "Select * From config Where id=1", twelve fields read, Close) on 1 and on 8
// threads, on SQLite and, when KESTRO_PG_CONNSTR names a server, on PostgreSQL; beside the same
// query through SQLite's C API on long-lived connections (one per thread, statement prepared once).
// Each benchmark runs kRepetitions times, the runs of all of them interleaved in random order, and
// each figure is the median of its runs: at 8 threads one run of either form differs from the next
// by a fifth or more, as the threads happen to meet on SQLite's shared locks, so a layer run and a
// direct run made one after the other compared two moments of the machine more than the two
// forms. Prints a table (median, and the slowest and fastest run), then
// "concurrency: 8-thread/1-thread X, layer/direct Y" for SQLite (Y at 8 threads). Last, the pool's
// keeping check: rounds of 8 fresh threads (each round a new layout of threads over the pool's
// stripes) taking and giving back connections in bursts on a pool set as the host sets it, counting
// the connections opened beyond one per thread; a pool that keeps what it is given back opens none.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ado/ado.h"
#include "support/bench_db.h"

namespace kestro::bench {
namespace {

constexpr const char* kConfigRead = "Select * From config Where id=1";
constexpr int kRepetitions = 5;
constexpr const char* kFields[] = {"keyword", "webtitle", "badwords", "url",
                                   "pagenum", "tel",      "pinglun",  "qq",
                                   "email",   "worktime", "beian",    "types"};

struct Shared {
  // As the host sets it for 8 workers.
  ado::ConnectionPool pool{ado::PoolOptions{}};
  std::string sqlite_path, sqlite_connstr, pg_connstr;
  std::atomic<int64_t> errors{0};
};
Shared* shared = nullptr;

void PreludeRead(const std::string& connstr) {
  try {
    ado::Connection conn(shared->pool);
    conn.Open(connstr);
    ado::Recordset rs;
    rs.Open(kConfigRead, conn, ado::adOpenKeyset, ado::adLockReadOnly);
    if (rs.Bof() || rs.Eof()) {
      ++shared->errors;
    } else {
      for (const char* f : kFields) {
        Variant v = rs.Field(f);
        benchmark::DoNotOptimize(v);
      }
    }
    rs.Close();
    conn.Close();
  } catch (const std::exception&) {
    ++shared->errors;
  }
}

void BM_LayerSqlite(benchmark::State& state) {
  for (auto _ : state)
    PreludeRead(shared->sqlite_connstr);
  state.counters["qps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LayerPostgres(benchmark::State& state) {
  for (auto _ : state)
    PreludeRead(shared->pg_connstr);
  state.counters["qps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The careful hand-written form: a connection per thread for the whole run, the statement prepared
// once, the twelve columns copied out.
void BM_DirectSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(shared->sqlite_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kConfigRead, -1, &stmt, nullptr);
  const int n = sqlite3_column_count(stmt);
  for (auto _ : state) {
    if (sqlite3_step(stmt) != SQLITE_ROW) {
      ++shared->errors;
    } else {
      for (int i = 0; i < n; ++i) {
        if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER) {
          benchmark::DoNotOptimize(sqlite3_column_int64(stmt, i));
        } else if (const auto* t = sqlite3_column_text(stmt, i)) {
          std::string value(reinterpret_cast<const char*>(t),
                            static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
          benchmark::DoNotOptimize(value);
        }
      }
    }
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.counters["qps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Rounds of `threads` fresh threads on a pool of its own, as a host's workers meet bursts of
// requests: in each of `bursts` bursts every thread holds a connection at the same time, then all
// give theirs back. Prints how many rounds opened more connections than threads, and the extra
// openings per 1,000 requests.
void CheckPoolKeeping(const std::string& connstr, int rounds, int threads, int bursts) {
  ado::ConnectionPool pool{ado::PoolOptions{}};
  int churning = 0;
  uint64_t extra = 0;
  // A thread of each round stays parked until the end: without that, the next round's threads
  // would get the same stacks, hence the same ids and the same layout over the stripes.
  std::mutex park_mu;
  std::condition_variable park_cv;
  bool done = false;
  std::vector<std::thread> parked;
  for (int r = 0; r < rounds; ++r) {
    parked.emplace_back([&] {
      std::unique_lock lock(park_mu);
      park_cv.wait(lock, [&] { return done; });
    });
    const uint64_t before = pool.OpenedCount();
    std::barrier sync(threads);
    std::vector<std::thread> group;
    for (int t = 0; t < threads; ++t)
      group.emplace_back([&] {
        for (int b = 0; b < bursts; ++b) {
          {
            ado::Connection conn(pool);
            conn.Open(connstr);
            sync.arrive_and_wait();  // every thread holds one
          }
          sync.arrive_and_wait();  // every thread gave its back
        }
      });
    for (auto& t : group)
      t.join();
    pool.Clear();
    const uint64_t opened = pool.OpenedCount() - before;
    if (opened > static_cast<uint64_t>(threads)) {
      ++churning;
      extra += opened - threads;
    }
  }
  {
    std::lock_guard lock(park_mu);
    done = true;
  }
  park_cv.notify_all();
  for (auto& t : parked)
    t.join();
  const double requests = static_cast<double>(rounds) * threads * bursts;
  std::printf(
      "pool keeping: %d rounds of %d threads x %d bursts: %d rounds opened more connections than "
      "threads; %.2f extra connections per 1,000 requests\n",
      rounds, threads, bursts, churning, requests > 0 ? extra * 1000.0 / requests : 0);
}

// Keeps the queries a second of every run, by benchmark and thread count.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      if (auto it = r.counters.find("qps"); it != r.counters.end()) {
        qps[r.run_name.function_name + "/" + std::to_string(r.threads)].push_back(it->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Spread {
    double slowest = 0, median = 0, fastest = 0;
  };
  // Of the runs of one benchmark; zeros when none ran.
  Spread Of(const std::string& name) const {
    auto it = qps.find(name);
    if (it == qps.end() || it->second.empty()) return {};
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
  }

 private:
  std::map<std::string, std::vector<double>> qps;
};

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  using namespace kestro::bench;
  Shared s;
  shared = &s;
  const auto db = PostsDatabase(1000);
  s.sqlite_path = db.string();
  s.sqlite_connstr = SqliteConnectionString(db);
  if (const char* pg = std::getenv("KESTRO_PG_CONNSTR"); pg && *pg) s.pg_connstr = pg;

  for (int threads : {1, 8}) {
    // Every benchmark is timed alike: real time, kRepetitions runs of a second.
    auto add = [threads](const char* name, void (*fn)(benchmark::State&)) {
      benchmark::RegisterBenchmark(name, fn)
          ->Threads(threads)
          ->UseRealTime()
          ->MinTime(1.0)
          ->Repetitions(kRepetitions);
    };
    add("sqlite/layer", BM_LayerSqlite);
    add("sqlite/direct", BM_DirectSqlite);
    if (!s.pg_connstr.empty()) add("postgresql/layer", BM_LayerPostgres);
  }
  // Interleaved unless the command line says otherwise (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  Collector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  benchmark::Shutdown();

  auto name = [](const char* base, int threads) {
    return std::string(base) + "/" + std::to_string(threads);
  };
  auto median = [&](const char* base, int threads) { return c.Of(name(base, threads)).median; };
  auto spread = [&](const char* base, int threads) {
    const auto r = c.Of(name(base, threads));
    char text[64];
    std::snprintf(text, sizeof text, "%.0f (%.0f-%.0f)", r.median, r.slowest, r.fastest);
    return std::string(text);
  };
  std::printf("\nmedian of %d runs (slowest-fastest), queries a second\n", kRepetitions);
  std::printf("%-12s %8s %26s %26s %14s\n", "engine", "threads", "layer", "direct", "layer/direct");
  for (int threads : {1, 8}) {
    const double layer = median("sqlite/layer", threads);
    const double direct = median("sqlite/direct", threads);
    std::printf("%-12s %8d %26s %26s %14.3f\n", "sqlite", threads,
                spread("sqlite/layer", threads).c_str(), spread("sqlite/direct", threads).c_str(),
                direct > 0 ? layer / direct : 0);
  }
  if (!s.pg_connstr.empty()) {
    for (int threads : {1, 8}) {
      std::printf("%-12s %8d %26s %26s %14s\n", "postgresql", threads,
                  spread("postgresql/layer", threads).c_str(), "-", "-");
    }
  } else {
    std::printf("postgresql: skipped (KESTRO_PG_CONNSTR is not set)\n");
  }
  const double l1 = median("sqlite/layer", 1), l8 = median("sqlite/layer", 8);
  const double d8 = median("sqlite/direct", 8);
  std::printf("errors: %lld\n", static_cast<long long>(s.errors.load()));
  std::printf("concurrency: 8-thread/1-thread %.2f, layer/direct %.2f\n", l1 > 0 ? l8 / l1 : 0,
              d8 > 0 ? l8 / d8 : 0);
  CheckPoolKeeping(s.sqlite_connstr, 200, 8, 50);
  return 0;
}
