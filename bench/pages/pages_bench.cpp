// Page benchmark: the cost of one page request inside the process, without the network: the
// request scope, the page object, AspClassInit against the SQLite database of a fresh installation
// (`kestro init`, as bench/load.sh serves it), and the CP936 encoding of what the page wrote, as
// the host runs them. The sign-in form and the posting page are
// the two pages a visitor without a session asks for most; the encoding of their text is timed on
// its own too. What is left of a request's cost when these are taken from the HTTP load figures of
// bench/load.sh is the host's: reading, handing over, writing.
//
// Then the same two kinds of page with long stored names: the posting page and the console's
// merchant list (signed in), over categories and a merchant whose names are 10,000, 100,000 and
// 1,000,000 characters of one kind: ASCII, Chinese, a character CP936 lacks (U+1F600, written as a
// character reference), U+FFFD (the same; malformed request bytes are stored as it) and NUL. Each
// runs three times after a warm-up. The table after the runs gives, for each page and length, the
// median time of each kind, and compares the kinds by their time per byte of page: a character
// CP936 lacks makes eight or nine bytes of page where ASCII makes one, so its page alone is that
// much bigger (the raw ratio is shown beside). Bounds: the slowest kind's time per page byte at
// most 3 times ASCII's, and from one length to the next no kind's time growing more than 3 times
// as fast as its page: the page outgrows the processor's caches on the way, while a cost per
// character times the page's size would grow tenfold at each step. The last line says
// `long names: within` or `long names: over`, and the program's exit status follows it.
//
//   pages [google benchmark flags]   (--benchmark_filter=LongName runs these alone)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error_log.h"
#include "common/page.h"
#include "common/page_context.h"
#include "common/session_keys.h"
#include "common/settings.h"
#include "host/cli.h"
#include "host/server.h"
#include "platform/ado/ado.h"
#include "platform/asp.h"
#include "platform/text.h"
#include "support/bench_db.h"

namespace kestro::bench {
namespace {

// What the host keeps for the life of the server, built once for every benchmark.
struct Site {
  explicit Site(const std::string& name = "pages-site")
      : settings(Installation(name)),
        log(settings.log_folder),
        services{pool, settings.site_folder},
        routes(host::SitePages()) {}

  // A fresh installation in the benchmarks' folder, made anew for each run.
  static Settings Installation(const std::string& name) {
    const std::filesystem::path folder = DataDir() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ostringstream quiet;
    cli::Init(folder / "kestro.conf", cli::ShareFolder(), quiet);
    return cli::Resolved(LoadSettings(folder / "kestro.conf"));
  }

  const host::PageRoute& Route(std::string_view path) const {
    for (const host::PageRoute& r : routes)
      if (r.path == path) return r;
    std::abort();
  }

  // One request, as the host runs it, of a visitor without a session unless one is given; returns
  // the bytes it sends.
  std::string Run(const host::PageRoute& route, std::string query,
                  asp::Reads reads = asp::Reads::kOneSnapshot, asp::Session session = {}) {
    asp::RequestData data;
    data.path = route.path;
    data.query = std::move(query);
    // As the host runs these pages: their reads share one snapshot.
    asp::RequestScope scope(services, route.script_dir, std::move(data), session, reads);
    {
      PageContext context{scope.context, settings, log};
      std::unique_ptr<Page> page = route.make(context);
      page->AspClassInit();
    }
    return EncodeCp936(scope.response.body());
  }

  // First: the pool sets SQLite up before anything else starts it (the installation opens it).
  ado::ConnectionPool pool;
  Settings settings;
  ErrorLog log;
  asp::HostServices services;
  std::vector<host::PageRoute> routes;
};

Site& TheSite() {
  static Site site;
  return site;
}

void BM_SignInPage(benchmark::State& state) {
  Site& site = TheSite();
  const host::PageRoute& route = site.Route("/Manage/index.asp");
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = site.Run(route, "action=login");
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SignInPage)->ThreadRange(1, 8)->UseRealTime();

void BM_PostingPage(benchmark::State& state) {
  Site& site = TheSite();
  const host::PageRoute& route = site.Route("/Post.asp");
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = site.Run(route, "");
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PostingPage)->ThreadRange(1, 8)->UseRealTime();

// The same with every statement reading on its own, as the console's pages read: what the shared
// snapshot saves.
void BM_PostingPageEachStatement(benchmark::State& state) {
  Site& site = TheSite();
  const host::PageRoute& route = site.Route("/Post.asp");
  for (auto _ : state) {
    const std::string out = site.Run(route, "", asp::Reads::kEachStatement);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PostingPageEachStatement)->Arg(0)->Threads(1)->Threads(8)->UseRealTime();

// The posting page's text, mostly ASCII markup with Chinese labels, encoded as the host sends it.
void BM_EncodePostingPage(benchmark::State& state) {
  Site& site = TheSite();
  const host::PageRoute& route = site.Route("/Post.asp");
  const std::string text = DecodeCp936(site.Run(route, ""));
  for (auto _ : state) {
    const std::string out = EncodeCp936(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodePostingPage);

// ---- Long stored names ----

struct NameKind {
  const char* label;
  std::string character;  // UTF-8
};

const NameKind kNameKinds[] = {
    {"ASCII", "A"},
    {"Chinese", "中"},
    {"lacking", "\xF0\x9F\x98\x80"},  // U+1F600, outside the Basic Multilingual Plane
    {"U+FFFD", "\xEF\xBF\xBD"},
    {"NUL", std::string(1, '\0')},
};
constexpr int kNameLengths[] = {10000, 100000, 1000000};

enum class LongNamePage { kPosting, kMerchantList };

struct LongNameCase {
  LongNamePage page;
  size_t kind;
  int length;
  // Filled from the runs.
  std::vector<double> ms;
  double bytes = 0;
};

std::vector<LongNameCase>& LongNameCases() {
  static std::vector<LongNameCase> cases;
  return cases;
}

const char* PageLabel(LongNamePage page) {
  return page == LongNamePage::kPosting ? "Post.asp" : "shanglist";
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// The site of the long names: one big and one small category for posts (the posting page lists
// them), one of each for merchants and one merchant in them (the merchant list shows the big
// category in its bar, and the merchant's title and both categories in its row).
struct LongNameSite {
  LongNameSite() : site("pages-long-names") {
    sqlite3* db = Open();
    Exec(db,
         "Insert into Bclass (id,title,type,\"order\",nums) values (1,'p',1,1,0),(2,'m',2,2,0);"
         "Insert into Sclass (id,title,bid,Editor,type,nums) values (1,'p',1,1,1,0),"
         "(2,'m',2,1,2,0);"
         "Insert into shanghu (id,title,bid,sid) values (1,'m',2,2);");
    sqlite3_close(db);
  }

  sqlite3* Open() {
    sqlite3* db = nullptr;
    if (sqlite3_open(site.settings.db_name.c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("cannot open " + site.settings.db_name);
    sqlite3_busy_timeout(db, 10000);
    return db;
  }

  // Every stored name becomes `name`, bound with its length so that NUL stays.
  void Store(const std::string& name) {
    if (name == stored) return;
    sqlite3* db = Open();
    for (const char* sql :
         {"Update Bclass set title=?", "Update Sclass set title=?", "Update shanghu set title=?"}) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
      sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    stored = name;
  }

  Site site;
  std::string stored;
};

LongNameSite& TheLongNameSite() {
  static LongNameSite site;
  return site;
}

void BM_LongName(benchmark::State& state, size_t index) {
  LongNameSite& s = TheLongNameSite();
  LongNameCase& c = LongNameCases()[index];
  std::string name;
  name.reserve(kNameKinds[c.kind].character.size() * c.length);
  for (int n = 0; n < c.length; ++n)
    name += kNameKinds[c.kind].character;
  s.Store(name);
  const bool posting = c.page == LongNamePage::kPosting;
  const host::PageRoute& route = s.site.Route(posting ? "/Post.asp" : "/Manage/main.asp");
  asp::Session admin;
  admin.Set(kSignedInKey, Variant("admin"));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out =
        posting ? s.site.Run(route, "")
                : s.site.Run(route, "action=shanglist", asp::Reads::kEachStatement, admin);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Each page shows the name several times: one of them is enough to check that it is there.
  if (bytes < static_cast<size_t>(c.length)) state.SkipWithError("the name is not on the page");
  state.counters["bytes"] = static_cast<double>(bytes);
}

std::string LongNameBenchmarkName(const LongNameCase& c) {
  return std::string("LongName/") + PageLabel(c.page) + "/" + kNameKinds[c.kind].label + "/" +
         std::to_string(c.length);
}

void RegisterLongNames() {
  std::vector<LongNameCase>& cases = LongNameCases();
  for (LongNamePage page : {LongNamePage::kPosting, LongNamePage::kMerchantList})
    for (int length : kNameLengths)
      for (size_t kind = 0; kind < std::size(kNameKinds); ++kind)
        cases.push_back({page, kind, length, {}, 0});
  for (size_t i = 0; i < cases.size(); ++i) {
    benchmark::RegisterBenchmark(LongNameBenchmarkName(cases[i]).c_str(), BM_LongName, i)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinWarmUpTime(0.1)
        ->Repetitions(3);
  }
}

// The console's report, and each long-name run's time kept for the table.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      for (LongNameCase& c : LongNameCases()) {
        if (run.run_name.function_name != LongNameBenchmarkName(c)) continue;
        c.ms.push_back(run.GetAdjustedRealTime());  // in the unit set above: milliseconds
        c.bytes = run.counters.at("bytes");
      }
    }
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The table after the runs; false when a bound is passed.
bool PrintLongNameTable() {
  constexpr double kKindBound = 3;
  constexpr double kGrowthBound = 3;
  const std::vector<LongNameCase>& cases = LongNameCases();
  if (std::none_of(cases.begin(), cases.end(), [](const auto& c) { return !c.ms.empty(); }))
    return true;
  bool within = true;
  std::printf(
      "\nlong names: median ms per request; per byte = the slowest kind's time per page byte "
      "over ASCII's;\nraw = the slowest kind's time over ASCII's; growth = the most any kind's "
      "time grew "
      "over its page's growth\n");
  std::printf("%-10s %8s", "page", "length");
  for (const NameKind& k : kNameKinds)
    std::printf(" %9s", k.label);
  std::printf(" %8s %8s %8s %6s %7s\n", "MB", "slowest", "per byte", "raw", "growth");
  for (LongNamePage page : {LongNamePage::kPosting, LongNamePage::kMerchantList}) {
    std::vector<double> previous_ms(std::size(kNameKinds), 0), previous_bytes = previous_ms;
    for (int length : kNameLengths) {
      std::vector<const LongNameCase*> row;
      for (const LongNameCase& c : cases)
        if (c.page == page && c.length == length && !c.ms.empty()) row.push_back(&c);
      if (row.size() != std::size(kNameKinds)) continue;
      std::printf("%-10s %8d", PageLabel(page), length);
      const double ascii_per_byte = Median(row[0]->ms) / row[0]->bytes;
      size_t slowest = 0;
      double per_byte = 0, raw = 0, growth = 0, largest = 0;
      for (size_t k = 0; k < row.size(); ++k) {
        const double ms = Median(row[k]->ms);
        std::printf(" %9.3f", ms);
        raw = std::max(raw, ms / Median(row[0]->ms));
        const double ratio = ms / row[k]->bytes / ascii_per_byte;
        if (ratio > per_byte) {
          per_byte = ratio;
          slowest = k;
        }
        largest = std::max(largest, row[k]->bytes);
        if (previous_ms[k] > 0)
          growth = std::max(growth, (ms / previous_ms[k]) / (row[k]->bytes / previous_bytes[k]));
        previous_ms[k] = ms;
        previous_bytes[k] = row[k]->bytes;
      }
      std::printf(" %8.2f %8s %8.2f %6.2f", largest / 1e6, kNameKinds[slowest].label, per_byte,
                  raw);
      if (growth > 0)
        std::printf(" %7.2f\n", growth);
      else
        std::printf(" %7s\n", "-");
      within = within && per_byte <= kKindBound && growth <= kGrowthBound;
    }
  }
  std::printf("long names: %s (per byte at most %.0f, growth at most %.0f)\n",
              within ? "within" : "over", kKindBound, kGrowthBound);
  return within;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  // The allocator keeps the memory freed and takes every block below 32 MB from its heap: by
  // default it adapts both thresholds to the largest blocks freed so far, and a case's figure would
  // then depend on the cases run before it (a page of a few megabytes costs twice as much in fresh
  // memory from the system as in memory used before).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestro::bench::RegisterLongNames();
  kestro::bench::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return kestro::bench::PrintLongNameTable() ? 0 : 1;
}
