// Load benchmark of the console's post list over HTTP on 127.0.0.1.
//
// Takes the benchmarks' SQLite database of N posts over 30 big and 300 small categories (the one
// the paging benchmark reads), serves a copy of it with the real host on a free loopback port,
// signs in one administrator session per client thread, and times GET
// /Manage/main.asp?action=infolist&page=P on keep-alive connections. Beside it, on the same
// database and the same number of threads, it times what a careful engineer would write by hand
// through SQLite's C API: the COUNT over the list's FROM and WHERE and the windowed SELECT of the
// same page (LIMIT/OFFSET), every field of every row read. It prints requests per second and
// p50/p99 latency of both and the ratio of the page view's mean latency to the direct pair's.
// For each database it also times the list's COUNT against one pass over the posts' own index
// (SELECT COUNT(*) FROM info WHERE bid<>22) and prints their ratio; the line `count ratio: X` gives
// the largest database's.
//
// Usage: post_list [--posts N --page-size S --requests R --threads T]
// Without arguments it runs the four standard cases (100,000 posts by 20 and 1,000,000 posts by
// 50, page 1 and the last page). Everything is bounded by the request count.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Boost.Asio of this release uses std::exchange without including <utility> itself.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/settings.h"
#include "host/request_rules.h"
#include "host/server.h"
#include "support/bench_db.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kListFromWhere =
    " from info,bclass,sclass where info.sid=sclass.id and info.bid=bclass.id and info.bid<>22";
constexpr const char* kListSelect =
    "Select info.id,info.title,info.bid,info.sid,info.addtime,info.tuijian,bclass.title as "
    "btitle,sclass.title as stitle";

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// A copy of the benchmarks' database of `posts` posts (30 big and 300 small categories, built once
// into the build folder), with the console's page size set. Big category 22 counts as the
// complaint category, whose posts (a thirtieth) the list leaves out.
void PrepareDatabase(const fs::path& file, int posts, int page_size) {
  fs::copy_file(kestro::bench::PostsDatabase(posts), file, fs::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "open");
  Exec(db, "Update config set pagenum=" + std::to_string(page_size) + " Where id=1");
  sqlite3_close(db);
}

// A keep-alive client with its session cookie.
class Client {
 public:
  Client(uint16_t port, std::string cookie) : port_(port), cookie_(std::move(cookie)) {
    stream_ = std::make_unique<beast::tcp_stream>(io_);
    stream_->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  }
  // The status and the body's size.
  std::pair<unsigned, size_t> Get(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::cookie, cookie_);
    http::write(*stream_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    http::read(*stream_, buffer_, parser);
    return {parser.get().result_int(), parser.get().body().size()};
  }

 private:
  uint16_t port_;
  std::string cookie_;
  asio::io_context io_;
  std::unique_ptr<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

struct Timing {
  double per_second = 0, p50_ms = 0, p99_ms = 0, mean_ms = 0;
};

// Runs `requests` calls of `one(thread)` spread over `threads` threads.
template <class One>
Timing Measure(int threads, int requests, One one) {
  std::vector<std::vector<double>> latencies(threads);
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const int mine = requests / threads + (t < requests % threads ? 1 : 0);
      for (int i = 0; i < mine; ++i) {
        const auto a = Clock::now();
        one(t);
        latencies[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
      }
    });
  }
  for (auto& th : pool)
    th.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies)
    all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Timing t;
  t.per_second = all.size() / seconds;
  t.p50_ms = all[all.size() / 2];
  t.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  for (double v : all)
    t.mean_ms += v;
  t.mean_ms /= all.size();
  return t;
}

// The hand-written pair on a connection of its own: COUNT, then the page's rows.
class Direct {
 public:
  explicit Direct(const fs::path& file) {
    Check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr),
          db_, "open");
    Check(sqlite3_prepare_v2(db_, (std::string("SELECT COUNT(*)") + kListFromWhere).c_str(), -1,
                             &count_, nullptr),
          db_, "prepare count");
    Check(sqlite3_prepare_v2(db_,
                             (std::string(kListSelect) + kListFromWhere +
                              " order by info.id desc LIMIT ? OFFSET ?")
                                 .c_str(),
                             -1, &page_, nullptr),
          db_, "prepare page");
  }
  ~Direct() {
    sqlite3_finalize(count_);
    sqlite3_finalize(page_);
    sqlite3_close(db_);
  }
  // Returns the rows read.
  int Run(int page, int page_size) {
    sqlite3_reset(count_);
    Check(sqlite3_step(count_), db_, "count");
    volatile int64_t total = sqlite3_column_int64(count_, 0);
    (void)total;
    sqlite3_reset(page_);
    sqlite3_bind_int(page_, 1, page_size);
    sqlite3_bind_int64(page_, 2, static_cast<int64_t>(page - 1) * page_size);
    int rows = 0;
    while (sqlite3_step(page_) == SQLITE_ROW) {
      for (int c = 0; c < 8; ++c) {
        const unsigned char* text = sqlite3_column_text(page_, c);
        if (text) bytes_read += std::strlen(reinterpret_cast<const char*>(text));
      }
      ++rows;
    }
    return rows;
  }
  size_t bytes_read = 0;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* page_ = nullptr;
};

constexpr int kCountRounds = 21;

// The list's COUNT against one pass over the posts' own index, both prepared on one connection.
struct CountFigures {
  double list_ms = 0, pass_ms = 0, ratio = 0, lowest = 0, highest = 0;
};

double StepMs(sqlite3* db, sqlite3_stmt* s) {
  const auto a = Clock::now();
  sqlite3_reset(s);
  Check(sqlite3_step(s), db, "count");
  volatile int64_t n = sqlite3_column_int64(s, 0);
  (void)n;
  return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The two run in turn, `rounds` times after one warm-up each, so that a burst of load from
// elsewhere on the machine falls on both alike; the ratio is the median of the rounds' ratios.
CountFigures MeasureCount(const fs::path& file, int rounds) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr), db,
        "open");
  sqlite3_stmt* list = nullptr;
  sqlite3_stmt* pass = nullptr;
  Check(sqlite3_prepare_v2(db, (std::string("SELECT COUNT(*)") + kListFromWhere).c_str(), -1, &list,
                           nullptr),
        db, "prepare list count");
  Check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM info WHERE bid<>22", -1, &pass, nullptr), db,
        "prepare index pass");
  StepMs(db, list);
  StepMs(db, pass);
  std::vector<double> list_ms, pass_ms, ratios;
  for (int i = 0; i < rounds; ++i) {
    list_ms.push_back(StepMs(db, list));
    pass_ms.push_back(StepMs(db, pass));
    ratios.push_back(list_ms.back() / pass_ms.back());
  }
  sqlite3_finalize(list);
  sqlite3_finalize(pass);
  sqlite3_close(db);
  CountFigures f;
  f.list_ms = Median(list_ms);
  f.pass_ms = Median(pass_ms);
  f.ratio = Median(ratios);
  f.lowest = *std::min_element(ratios.begin(), ratios.end());
  f.highest = *std::max_element(ratios.begin(), ratios.end());
  return f;
}

struct Case {
  int posts, page_size, page, requests;
};

void PrintRow(const Case& c, int threads, const Timing& page, const Timing& direct, size_t bytes) {
  std::printf("%9d %5d %6d %3d | %8.1f %8.2f %8.2f | %8.1f %8.2f %8.2f | %5.2f | %8zu\n", c.posts,
              c.page_size, c.page, threads, page.per_second, page.p50_ms, page.p99_ms,
              direct.per_second, direct.p50_ms, direct.p99_ms, page.mean_ms / direct.mean_ms,
              bytes);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Case> cases;
  std::vector<int> thread_counts = {1, 8};
  int posts = 0, page_size = 0, requests = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--posts") posts = value;
    if (key == "--page-size") page_size = value;
    if (key == "--requests") requests = value;
    if (key == "--threads") thread_counts = {value};
  }
  if (posts > 0) {
    cases = {{posts, page_size, 1, requests ? requests : 200},
             {posts, page_size, -1, requests ? requests : 50}};
  } else {
    cases = {
        {100000, 20, 1, 400}, {100000, 20, -1, 200}, {1000000, 50, 1, 64}, {1000000, 50, -1, 32}};
  }

  char pattern[] = "/tmp/kestro-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  fs::create_directories(root / "site");
  fs::create_directories(root / "log");

  std::printf("post list over HTTP vs direct COUNT + windowed SELECT (SQLite)\n");
  std::printf(
      "    posts  size   page thr |   page/s  p50 ms   p99 ms | direct/s  p50 ms   p99 ms |"
      " ratio |    bytes\n");
  double worst = 0;
  std::vector<std::pair<int, CountFigures>> counts;
  int built_posts = -1, built_size = -1;
  std::unique_ptr<kestro::host::Server> server;
  kestro::Settings settings;
  for (Case c : cases) {
    const fs::path db = root / ("posts-" + std::to_string(c.posts) + ".db");
    if (built_posts != c.posts || built_size != c.page_size) {
      server.reset();
      fs::remove(db);
      PrepareDatabase(db, c.posts, c.page_size);
      counts.push_back({c.posts, MeasureCount(db, kCountRounds)});
      built_posts = c.posts;
      built_size = c.page_size;
      settings = kestro::Settings{};
      settings.listen = "127.0.0.1";
      settings.port = 0;
      settings.workers = 8;
      settings.site_folder = root / "site";
      settings.log_folder = root / "log";
      settings.db_name = db.string();
      kestro::host::Options options;
      options.access_log_fd = -1;
      server = std::make_unique<kestro::host::Server>(settings, options);
    }
    // The listed posts leave out category 22; the last page follows from their count.
    if (c.page < 0) {
      sqlite3* h = nullptr;
      sqlite3_open(db.c_str(), &h);
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(h, (std::string("SELECT COUNT(*)") + kListFromWhere).c_str(), -1, &s,
                         nullptr);
      sqlite3_step(s);
      const int64_t listed = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
      sqlite3_close(h);
      c.page = static_cast<int>((listed + c.page_size - 1) / c.page_size);
    }
    const std::string target = "/Manage/main.asp?action=infolist&page=" + std::to_string(c.page);
    for (int threads : thread_counts) {
      std::vector<std::unique_ptr<Client>> clients;
      for (int t = 0; t < threads; ++t) {
        std::string cookie = std::string(kestro::host::kSessionCookieName) + "=";
        {  // the session enters the store when its lease ends
          auto lease = server->sessions().Acquire({});
          lease.session().Set(kestro::kSignedInKey, kestro::Variant("admin"));
          cookie += lease.Release().value_or("");
        }
        clients.push_back(std::make_unique<Client>(server->port(), cookie));
      }
      size_t bytes = 0;
      for (auto& client : clients) {  // warm-up, and a check that the list is served
        const auto [status, size] = client->Get(target);
        if (status != 200 || size < 1000) {
          std::fprintf(stderr, "unexpected answer: %u, %zu bytes\n", status, size);
          return 1;
        }
        bytes = size;
      }
      const Timing page = Measure(threads, c.requests, [&](int t) {
        if (clients[t]->Get(target).first != 200) throw std::runtime_error("page failed");
      });
      std::vector<std::unique_ptr<Direct>> directs;
      for (int t = 0; t < threads; ++t)
        directs.push_back(std::make_unique<Direct>(db));
      for (auto& d : directs)
        d->Run(c.page, c.page_size);
      const Timing direct = Measure(threads, c.requests, [&](int t) {
        if (directs[t]->Run(c.page, c.page_size) <= 0) throw std::runtime_error("no rows");
      });
      PrintRow(c, threads, page, direct, bytes);
      worst = std::max(worst, page.mean_ms / direct.mean_ms);
    }
  }
  server.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("post list ratio: %.2f\n", worst);
  std::printf("list COUNT vs index pass (median of %d rounds; lowest and highest round ratio)\n",
              kCountRounds);
  const std::pair<int, CountFigures>* largest = nullptr;
  for (const auto& entry : counts) {
    const CountFigures& f = entry.second;
    std::printf("%9d posts: count %8.2f ms, pass %8.2f ms, ratio %5.2f (%5.2f to %5.2f)\n",
                entry.first, f.list_ms, f.pass_ms, f.ratio, f.lowest, f.highest);
    if (!largest || entry.first > largest->first) largest = &entry;
  }
  if (largest) std::printf("count ratio: %.2f\n", largest->second.ratio);
  return 0;
}
