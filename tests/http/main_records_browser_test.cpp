// Post edit, complaint clearing (ticked and single) and merchant delete in headless Chromium,
// inside the console frame (tests/browser/records.js).
#include <gtest/gtest.h>

#include "http/browser_harness.h"

namespace kestro::testing {
namespace {

TEST(RecordsBrowserTest, EditAPostClearAComplaintDeleteAMerchant) {
  if (const std::string why = BrowserSkipReason(); !why.empty()) GTEST_SKIP() << why;
  HttpSite web([](Settings& s, host::Options&) { s.site_folder = SourceFolder() / "site"; });
  TestSite& db = web.site;
  db.Exec(
      "Insert into Bclass (id, title, type) values (1, '房产', 1), (2, '招聘', 1), "
      "(3, '餐饮', 2)");
  db.Exec(
      "Insert into Sclass (id, title, bid, type) values (1, '出租', 1, 1), (2, '全职', 2, 1), "
      "(3, '火锅', 3, 2)");
  db.Exec(
      "Insert into info (id, title, bid, sid, tuijian, tuijianmess, content, address, email, "
      "tel) values (1, '两室一厅', 1, 1, 1, null, '南向<br>\n近地铁', '中关村', 'a@b.cn', '1'), "
      "(2, '招聘厨师', 2, 2, 4, '虚假', '包吃住', '西单', 'c@d.cn', '2'), "
      "(3, '中介冒充房东', 1, 1, 4, '中介', '', '', '', '')");
  db.Exec(
      "Insert into shanghu (id, title, bid, sid) values (1, '老王火锅', 3, 3), "
      "(2, '李记火锅', 3, 3)");
  const BrowserRun run = RunBrowserCheck(web, "records.js");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The browser posted the line break as CR LF: one "<br>" before the line feed, after two saves.
  EXPECT_EQ(CStr(db.Scalar("Select content From info Where id=1")), "朝南，近地铁<br>\n月租三千元");
  EXPECT_EQ(CStr(db.Scalar("Select title From info Where id=1")), "三室两厅急租");
  EXPECT_EQ(CLng(db.Scalar("Select count(*) From info Where tuijian=4")), 0);
  EXPECT_EQ(CLng(db.Scalar("Select count(*) From shanghu")), 1);
}

}  // namespace
}  // namespace kestro::testing
