// The page prelude against a PostgreSQL server whose sessions all ended at once, as they do when
// the server restarts: the first page view after that, and every one after it, must work. Runs
// when KESTRO_PG_CONNSTR names the server; ends only the sessions of its own pool.
#include "Manage/index/index.h"
#include "db/db_fixture.h"
#include "platform/text.h"
#include "support/test_site.h"

namespace kestro::testing {
namespace {

using ado::testing::EndSessions;
using ado::testing::PgConnectionString;
using ado::testing::PooledSessions;

TEST(PreludeRestartTest, TheFirstPageViewAfterTheSessionsEndedWorks) {
  const std::string base = PgConnectionString();
  if (base.empty()) GTEST_SKIP() << "KESTRO_PG_CONNSTR is not set";
  const ado::ConnectionString parts = ado::ConnectionString::Parse(base);
  TestSite site;
  Settings& s = site.settings;
  s.odbc_driver = parts.driver;
  s.db_host = parts.server;
  s.db_login = parts.uid;
  s.db_password = parts.pwd;
  s.db_name = parts.database;
  for (const auto& [key, value] : parts.other) {
    if (!EqualsIgnoreCase(key, "Port")) GTEST_SKIP() << "cannot name " << key << " in settings";
    s.db_port = value;
  }

  EndSessions(base, PooledSessions(*site.pool, DatabaseConnectionString(s), 4));
  asp::Session session;
  for (int view = 0; view < 5; ++view) {
    const PageResult r = site.Run<index>("", session);
    EXPECT_EQ(r.status, 200) << "view " << view;
    EXPECT_NE(r.body.find("[后台登陆口]"), std::string::npos) << "view " << view << ": " << r.body;
  }
}

}  // namespace
}  // namespace kestro::testing
