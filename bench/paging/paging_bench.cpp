// Paging benchmark: a page view of the console's post list through the data-access layer, as the
// list pager does it (RecordCount, PageSize 20, AbsolutePage, 20 rows read), against the statements
// a careful engineer would write by hand through SQLite's C API in the same process (a COUNT and
// the list with LIMIT 20 OFFSET n), at page 1, page 500 and the last page of 1,000,000 posts over
// 300 small and 30 big categories. Then the peak memory of page views at 1,000 and at 1,000,000
// posts, each measured in a process of its own. Prints a table, then "paging ratio: X" (the worst
// layer/direct time ratio).
//
//   paging [google benchmark flags]
//   paging --peak DB     (internal: one process's page views, prints its peak memory)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "platform/ado/ado.h"
#include "support/bench_db.h"

namespace kestro::bench {
namespace {

constexpr int64_t kPosts = 1000000;
constexpr int64_t kSmallPosts = 1000;
constexpr int kPageSize = 20;
constexpr int64_t kLastPage = -1;

constexpr const char* kPostList =
    "Select info.id,info.title,info.bid,info.sid,info.addtime,info.tuijian,bclass.title as "
    "btitle,sclass.title as stitle from info,bclass,sclass where info.sid=sclass.id and "
    "info.bid=bclass.id and info.bid<>22 order by info.id desc";
constexpr const char* kFields[] = {"id",      "title",   "bid",    "sid",
                                   "addtime", "tuijian", "btitle", "stitle"};

// One page view through the layer, as the list pager and the post list do it.
int64_t LayerView(ado::ConnectionPool& pool, const std::string& connstr, int64_t page) {
  ado::Connection conn(pool);
  conn.Open(connstr);
  ado::Recordset rs;
  rs.Open(kPostList, conn, ado::adOpenKeyset, ado::adLockReadOnly);
  int64_t read = 0;
  if (!rs.Eof()) {
    rs.SetPageSize(kPageSize);
    const int64_t pages = rs.PageCount();
    const int64_t current = page == kLastPage ? pages : std::min(page, pages);
    rs.SetAbsolutePage(current);
    for (int i = 0; i < kPageSize && !rs.Eof(); ++i) {
      for (const char* f : kFields) {
        Variant v = rs.Field(f);
        benchmark::DoNotOptimize(v);
      }
      ++read;
      rs.MoveNext();
    }
    benchmark::DoNotOptimize(rs.RecordCount());
  }
  rs.Close();
  conn.Close();
  return read;
}

// The same page through SQLite's C API: prepared once, on a long-lived connection.
class DirectPager {
 public:
  explicit DirectPager(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_,
                       "SELECT COUNT(*) FROM info,bclass,sclass WHERE info.sid=sclass.id and "
                       "info.bid=bclass.id and info.bid<>22",
                       -1, &count_, nullptr);
    sqlite3_prepare_v2(db_, (std::string(kPostList) + " LIMIT 20 OFFSET ?").c_str(), -1, &page_,
                       nullptr);
  }
  ~DirectPager() {
    sqlite3_finalize(count_);
    sqlite3_finalize(page_);
    sqlite3_close(db_);
  }

  int64_t View(int64_t page) {
    sqlite3_step(count_);
    const int64_t records = sqlite3_column_int64(count_, 0);
    sqlite3_reset(count_);
    const int64_t pages = (records + kPageSize - 1) / kPageSize;
    const int64_t current = page == kLastPage ? pages : std::min(page, pages);
    sqlite3_bind_int64(page_, 1, (current - 1) * kPageSize);
    int64_t read = 0;
    while (sqlite3_step(page_) == SQLITE_ROW) {
      int64_t id = sqlite3_column_int64(page_, 0);
      std::string title(reinterpret_cast<const char*>(sqlite3_column_text(page_, 1)));
      int64_t bid = sqlite3_column_int64(page_, 2), sid = sqlite3_column_int64(page_, 3);
      std::string added(reinterpret_cast<const char*>(sqlite3_column_text(page_, 4)));
      int64_t tuijian = sqlite3_column_int64(page_, 5);
      std::string btitle(reinterpret_cast<const char*>(sqlite3_column_text(page_, 6)));
      std::string stitle(reinterpret_cast<const char*>(sqlite3_column_text(page_, 7)));
      benchmark::DoNotOptimize(id + bid + sid + tuijian);
      benchmark::DoNotOptimize(title.size() + added.size() + btitle.size() + stitle.size());
      ++read;
    }
    sqlite3_reset(page_);
    return read;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* page_ = nullptr;
};

struct Shared {
  ado::ConnectionPool pool;
  std::string path, connstr;
  std::unique_ptr<DirectPager> direct;
};
Shared* shared = nullptr;

// Page 1 and page 500 are full; the last page holds what is left (at least one row).
void Check(benchmark::State& state, int64_t page, int64_t read) {
  if (read < 1 || (page != kLastPage && read != kPageSize)) state.SkipWithError("short page");
}

void BM_Layer(benchmark::State& state, int64_t page) {
  for (auto _ : state)
    Check(state, page, LayerView(shared->pool, shared->connstr, page));
}

void BM_Direct(benchmark::State& state, int64_t page) {
  for (auto _ : state)
    Check(state, page, shared->direct->View(page));
}

// Keeps each run's time per iteration, in milliseconds, by the name it was registered with.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      ms[r.run_name.function_name] = r.GetAdjustedRealTime() *
                                     benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                     benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

// Page views in this process only; prints the peak memory.
int PeakChild(const std::string& db) {
  ado::ConnectionPool pool;
  const std::string connstr = SqliteConnectionString(db);
  for (int round = 0; round < 3; ++round) {
    for (int64_t page : {int64_t{1}, int64_t{500}, kLastPage})
      LayerView(pool, connstr, page);
  }
  std::printf("%lld\n", static_cast<long long>(PeakResidentKb()));
  return 0;
}

// Runs this program as a child for one database; its peak memory in kilobytes.
int64_t MeasurePeak(const char* self, const std::string& db) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl("/proc/self/exe", self, "--peak", db.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return -1;
  return std::stoll(out);
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  using namespace kestro::bench;
  if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) return PeakChild(argv[2]);

  // Both databases exist before any measurement.
  const auto big = PostsDatabase(kPosts);
  const auto small = PostsDatabase(kSmallPosts);

  Shared s;
  s.path = big.string();
  s.connstr = SqliteConnectionString(big);
  s.direct = std::make_unique<DirectPager>(s.path);
  shared = &s;
  const std::pair<const char*, int64_t> pages[] = {{"1", 1}, {"500", 500}, {"last", kLastPage}};
  for (const auto& [name, page] : pages) {
    benchmark::RegisterBenchmark((std::string("layer/page:") + name).c_str(), BM_Layer, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("direct/page:") + name).c_str(), BM_Direct, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  s.direct.reset();
  s.pool.Clear();

  const int64_t peak_small = MeasurePeak(argv[0], small.string());
  const int64_t peak_big = MeasurePeak(argv[0], big.string());

  std::printf("\n%-10s %12s %12s %8s\n", "page", "layer ms", "direct ms", "ratio");
  double worst = 0;
  for (const auto& [name, page] : pages) {
    const double layer = collector.ms[std::string("layer/page:") + name];
    const double direct = collector.ms[std::string("direct/page:") + name];
    const double ratio = direct > 0 ? layer / direct : 0;
    worst = std::max(worst, ratio);
    std::printf("%-10s %12.3f %12.3f %8.3f\n", name, layer, direct, ratio);
  }
  std::printf("\n%-10s %12s\n", "posts", "peak MB");
  std::printf("%-10lld %12.1f\n", static_cast<long long>(kSmallPosts), peak_small / 1024.0);
  std::printf("%-10lld %12.1f\n", static_cast<long long>(kPosts), peak_big / 1024.0);
  std::printf("peak difference: %.1f MB\n", (peak_big - peak_small) / 1024.0);
  std::printf("paging ratio: %.3f\n", worst);
  return 0;
}
