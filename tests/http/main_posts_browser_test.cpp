// The post list in headless Chromium: opened from the console menu, paged by link and by the jump
// select, filtered by a big category, and two ticked posts deleted (tests/browser/post_list.js).
#include <gtest/gtest.h>

#include "http/browser_harness.h"

namespace kestro::testing {
namespace {

TEST(PostListBrowserTest, PageFilterAndDeleteInTheConsoleFrame) {
  if (const std::string why = BrowserSkipReason(); !why.empty()) GTEST_SKIP() << why;
  HttpSite web([](Settings& s, host::Options&) { s.site_folder = SourceFolder() / "site"; });
  TestSite& db = web.site;
  db.Exec("Update config set pagenum=10 Where id=1");
  db.Exec("Insert into Bclass (id, title, type) values (1, '房产', 1), (2, '招聘', 1)");
  db.Exec("Insert into Sclass (id, title, bid, type) values (1, '出租', 1, 1), (2, '全职', 2, 1)");
  db.Exec(
      "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM k WHERE x<25) "
      "INSERT INTO info (id, title, bid, sid) SELECT x, '信息' || x, 1 + (x % 2 = 0), "
      "1 + (x % 2 = 0) FROM k");
  const BrowserRun run = RunBrowserCheck(web, "post_list.js");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(CLng(db.Scalar("Select count(*) From info Where id in (22, 24)")), 0);
  EXPECT_EQ(CLng(db.Scalar("Select count(*) From info")), 23);
}

}  // namespace
}  // namespace kestro::testing
