// Concurrency benchmark: the page prelude's read of the configuration row as a request does it
// (Open from the pool, "Select * From config Where id=1", twelve fields read, Close) on 1 and on 8
// threads, on SQLite and, when KESTRO_PG_CONNSTR names a server, on PostgreSQL; beside the same
// query through SQLite's C API on long-lived connections (one per thread, statement prepared once).
// Prints a table, then "concurrency: 8-thread/1-thread X, layer/direct Y" for SQLite (Y at 8
// threads).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/ado/ado.h"
#include "support/bench_db.h"

namespace kestro::bench {
namespace {

constexpr const char* kConfigRead = "Select * From config Where id=1";
constexpr const char* kFields[] = {"keyword", "webtitle", "badwords", "url",
                                   "pagenum", "tel",      "pinglun",  "qq",
                                   "email",   "worktime", "beian",    "types"};

struct Shared {
  ado::ConnectionPool pool{ado::PoolOptions{64}};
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

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      if (auto it = r.counters.find("qps"); it != r.counters.end()) {
        qps[r.run_name.function_name + "/" + std::to_string(r.threads)] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Get(const std::string& name) const {
    auto it = qps.find(name);
    return it == qps.end() ? 0 : it->second;
  }
  std::map<std::string, double> qps;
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
    benchmark::RegisterBenchmark("sqlite/layer", BM_LayerSqlite)
        ->Threads(threads)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("sqlite/direct", BM_DirectSqlite)
        ->Threads(threads)
        ->UseRealTime()
        ->MinTime(2.0);
    if (!s.pg_connstr.empty()) {
      benchmark::RegisterBenchmark("postgresql/layer", BM_LayerPostgres)
          ->Threads(threads)
          ->UseRealTime()
          ->MinTime(2.0);
    }
  }
  benchmark::Initialize(&argc, argv);
  Collector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  benchmark::Shutdown();

  auto name = [](const char* base, int threads) {
    return std::string(base) + "/" + std::to_string(threads);
  };
  std::printf("\n%-12s %8s %14s %14s %14s\n", "engine", "threads", "layer q/s", "direct q/s",
              "layer/direct");
  for (int threads : {1, 8}) {
    const double layer = c.Get(name("sqlite/layer", threads));
    const double direct = c.Get(name("sqlite/direct", threads));
    std::printf("%-12s %8d %14.0f %14.0f %14.3f\n", "sqlite", threads, layer, direct,
                direct > 0 ? layer / direct : 0);
  }
  if (!s.pg_connstr.empty()) {
    for (int threads : {1, 8}) {
      std::printf("%-12s %8d %14.0f %14s %14s\n", "postgresql", threads,
                  c.Get(name("postgresql/layer", threads)), "-", "-");
    }
  } else {
    std::printf("postgresql: skipped (KESTRO_PG_CONNSTR is not set)\n");
  }
  const double l1 = c.Get(name("sqlite/layer", 1)), l8 = c.Get(name("sqlite/layer", 8));
  const double d8 = c.Get(name("sqlite/direct", 8));
  std::printf("errors: %lld\n", static_cast<long long>(s.errors.load()));
  std::printf("concurrency: 8-thread/1-thread %.2f, layer/direct %.2f\n", l1 > 0 ? l8 / l1 : 0,
              d8 > 0 ? l8 / d8 : 0);
  return 0;
}
