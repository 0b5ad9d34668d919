// The connection pool under many threads at once, as the host's workers use it: connections
// taken and given back with work done on them, waits for a connection when all are in use,
// connections dropped because the idle ones are full or cleared meanwhile, and idle ones checked
// before reuse. Built for ThreadSanitizer too, which reports any access the pool leaves unguarded.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/ado/ado.h"

namespace kestro::ado {
namespace {

namespace fs = std::filesystem;

class PoolStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestro-pool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const fs::path db = dir_ / "pool.db";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle,
                           "PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, "
                           "n INTEGER); INSERT INTO t (n) VALUES (1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
    ConnectionString parts;
    parts.driver = "SQLite3";
    parts.database = db.string();
    connstr_ = BuildConnectionString(parts);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `threads` threads each run `rounds` requests on the pool; one thread also clears the idle
  // connections now and then. Gives the most connections held at once.
  int Hammer(ConnectionPool& pool, int threads, int rounds) {
    std::atomic<int> held{0}, most{0};
    std::vector<std::thread> group;
    for (int t = 0; t < threads; ++t) {
      group.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          try {
            Connection conn(pool);
            conn.Open(connstr_);
            const int now = ++held;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            switch ((t + r) % 3) {
              case 0: {
                Recordset rs;
                rs.Open("Select n From t Where id=1", conn);
                if (rs.Eof()) ++failures_;
                break;
              }
              case 1:
                if (conn.Execute("Update t Set n=n+1 Where id=1") == 1) ++increments_;
                break;
              case 2:
                // Left open: giving the connection back rolls it back.
                conn.BeginTrans();
                conn.Execute("Update t Set n=0 Where id=1");
                break;
            }
            --held;
            conn.Close();
          } catch (const std::exception&) {
            ++failures_;
          }
          if (t == 0 && r % 25 == 0) pool.Clear();
        }
      });
    }
    for (auto& th : group)
      th.join();
    return most.load();
  }

  fs::path dir_;
  std::string connstr_;
  std::atomic<int> failures_{0};
  std::atomic<int64_t> increments_{0};
};

TEST_F(PoolStressTest, ManyThreadsTakeWaitReturnAndDropConnections) {
  // Fewer connections than threads: requests wait for one to come free, and every idle one is
  // checked before it is handed out again.
  PoolOptions bounded;
  bounded.max_open_per_key = 3;
  bounded.acquire_timeout_ms = 60000;
  bounded.validate_after_idle_ms = 0;
  ConnectionPool narrow(bounded);
  EXPECT_LE(Hammer(narrow, 12, 150), 3);

  // More threads than idle places: connections given back beyond them are dropped.
  PoolOptions few_idle;
  few_idle.max_idle_per_key = 2;
  few_idle.max_open_per_key = 0;
  ConnectionPool wide(few_idle);
  Hammer(wide, 24, 80);

  EXPECT_EQ(failures_.load(), 0);
  narrow.Clear();
  EXPECT_EQ(narrow.IdleCount(), 0u);
  // Every increment counted and every transaction left open rolled back.
  Connection conn(wide);
  conn.Open(connstr_);
  Recordset rs;
  rs.Open("Select n From t Where id=1", conn);
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(CDbl(rs.Field("n")), 1.0 + static_cast<double>(increments_.load()));
}

}  // namespace
}  // namespace kestro::ado
