// SQLite under file faults an operator meets: the database file removed while serving, its WAL
// made read-only for a while, its shared-memory file made immutable between requests or in the
// middle of a transaction. Each fault must be an error of the requests it touches, never lost data
// or the end of the process, and the first request after the fault clears must work.
//
// The read-only and immutable faults use the file's immutable flag (`chattr +i`), which needs
// CAP_LINUX_IMMUTABLE and a file system that keeps the flag; the tests skip without them.
//
// The layer learns of a fault from the kernel's file notifications, which its watcher counts a
// few microseconds after the call that made the fault; the tests count them at once (Noticed).
#include <chrono>
#include <thread>

#include "db/db_fixture.h"
#include "platform/ado/sqlite_file_watch.h"
#include "platform/ado/sqlite_shm_guard.h"
#include "support/immutable_file.h"

namespace kestro::ado::testing {
namespace {

namespace fs = std::filesystem;
using kestro::testing::ImmutableFile;

class SqliteFaultTest : public DbTest {
 protected:
  fs::path Database() const { return dir_ / "test.db"; }

  // A console save: one update of the configuration row; 0 when it worked, else the error number.
  int32_t Save(const std::string& title) {
    try {
      Exec("Update config Set webtitle=? Where id=1", {title});
      return 0;
    } catch (const ScriptError& e) {
      return e.number();
    }
  }

  std::string Title() { return CStr(Scalar("Select webtitle From config Where id=1")); }

  static void Noticed() { SqliteFileWatch::Flush(); }
};

TEST_P(SqliteFaultTest, ARemovedDatabaseFailsToConnectAndIsNeverMadeAgain) {
  ASSERT_EQ(Save("before"), 0);  // a pooled connection now holds the file open
  ASSERT_GT(pool_.IdleCount(), 0u);
  fs::remove(Database());
  Noticed();

  // The save would go into the removed file and be lost; a read would answer from it.
  EXPECT_EQ(Save("lost"), errors::Driver);
  EXPECT_EQ(ErrorNumberOf([&] { Title(); }), errors::Driver);
  EXPECT_FALSE(fs::exists(Database()));

  // A file that never existed is no different.
  ConnectionString parts;
  parts.driver = "SQLite3";
  parts.database = (dir_ / "never.db").string();
  Connection conn(pool_);
  EXPECT_EQ(ErrorNumberOf([&] { conn.Open(BuildConnectionString(parts)); }), errors::Driver);
  EXPECT_FALSE(fs::exists(dir_ / "never.db"));
}

// The watcher's own thread counts the notice soon after, with no help from the test.
TEST_P(SqliteFaultTest, TheWatcherNoticesARemovedDatabaseByItself) {
  ASSERT_EQ(Save("before"), 0);
  Noticed();  // nothing left queued: what is counted from here on comes after the removal
  const uint64_t before = SqliteFileWatch::Notices();
  fs::remove(Database());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SqliteFileWatch::Notices() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(SqliteFileWatch::Notices(), before) << "no notice within 10 s";
  EXPECT_EQ(Save("lost"), errors::Driver);
}

TEST_P(SqliteFaultTest, SavesWorkAgainOnceTheWalIsWritableAgain) {
  ASSERT_EQ(Save("before"), 0);
  {
    ImmutableFile wal(dir_ / "test.db-wal");
    if (!wal.set()) GTEST_SKIP() << "the immutable flag cannot be set here";
    Noticed();
    // Connections made now find the WAL read-only and would stay read-only; a read on one
    // works, and gives it back to the pool.
    pool_.Clear();
    for (int i = 0; i < 3; ++i)
      EXPECT_NE(Save("during"), 0);
    EXPECT_EQ(Title(), "before");
  }
  Noticed();
  EXPECT_EQ(Save("after"), 0);
  EXPECT_EQ(Title(), "after");
}

TEST_P(SqliteFaultTest, AnImmutableSharedMemoryFileFailsRequestsUntilCleared) {
  ASSERT_EQ(Save("before"), 0);
  const uint64_t repairs = ShmFaultRepairs();
  {
    ImmutableFile shm(dir_ / "test.db-shm");
    if (!shm.set()) GTEST_SKIP() << "the immutable flag cannot be set here";
    Noticed();
    // The next store into the file's mapping would end the process with SIGBUS.
    EXPECT_EQ(Save("during"), errors::Driver);
    EXPECT_EQ(ErrorNumberOf([&] { Title(); }), errors::Driver);
    EXPECT_EQ(ShmFaultRepairs(), repairs) << "refused before any store, not repaired after one";
  }
  Noticed();
  EXPECT_EQ(Save("after"), 0);
  EXPECT_EQ(Title(), "after");
}

TEST_P(SqliteFaultTest, ASharedMemoryFaultInsideATransactionKeepsTheProcessAndTheRow) {
  ASSERT_EQ(Save("before"), 0);
  const uint64_t repairs = ShmFaultRepairs();
  {
    auto c = Open();
    c->BeginTrans();
    c->Execute("Insert into info (title,bid,sid) values(?,?,?)", {"kept", 1, 1});
    ImmutableFile shm(dir_ / "test.db-shm");
    if (!shm.set()) GTEST_SKIP() << "the immutable flag cannot be set here";
    // The commit writes the WAL index into pages the kernel no longer lets this process write.
    c->CommitTrans();
    EXPECT_GT(ShmFaultRepairs(), repairs);
    c.reset();
    EXPECT_EQ(Save("during"), errors::Driver);
  }
  EXPECT_EQ(Save("after"), 0);
  EXPECT_TRUE(SameValue(Scalar("Select count(*) From info Where title='kept'"), Variant(1)));
  EXPECT_EQ(CStr(Scalar("PRAGMA integrity_check")), "ok");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteFaultTest, ::testing::Values("sqlite"), EngineName);

}  // namespace
}  // namespace kestro::ado::testing
