// The post list over real HTTP: an administrator signs in, opens the list from the console menu,
// pages with a page link and with the jump select, filters by a big category and deletes two
// ticked posts.
#include <gtest/gtest.h>

#include "http/console_http.h"
#include "support/console_fixture.h"

namespace kestro::testing {
namespace {

std::vector<int> ListedIds(const std::string& body) {
  return IdsAfter(body, "<input name='pm_id' type='checkbox' id='pm_id' value='");
}

class PostListHttpTest : public ConsoleHttpTest {
 protected:
  PostListHttpTest() {
    TestSite& db = web.site;
    db.Exec("Update config set pagenum=10 Where id=1");
    db.Exec("Insert into Bclass (id, title, type) values (1, '房产', 1), (2, '招聘', 1)");
    db.Exec(
        "Insert into Sclass (id, title, bid, type) values (1, '出租', 1, 1), (2, '全职', 2, 1)");
    // Posts 1..25; the even ones are jobs.
    db.Exec(
        "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM k WHERE x<25) "
        "INSERT INTO info (id, title, bid, sid) SELECT x, '信息' || x, 1 + (x % 2 = 0), "
        "1 + (x % 2 = 0) FROM k");
  }
};

TEST_F(PostListHttpTest, SignedInAdministratorPagesFiltersAndDeletes) {
  SignIn();
  // The menu of the console frame opens the list.
  const std::string frame = Page(client.Get("/Manage/index.asp?action=Frame"));
  ASSERT_NE(frame.find("main.asp?action=infolist"), std::string::npos) << frame;
  ASSERT_NE(frame.find("管理分类信息"), std::string::npos);

  const Reply first = client.Get("/Manage/main.asp?action=infolist");
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(first.Header("Content-Type"), "text/html; charset=gb2312");
  const std::string list = Page(first);
  EXPECT_EQ(ListedIds(list), (std::vector<int>{25, 24, 23, 22, 21, 20, 19, 18, 17, 16}));
  EXPECT_NE(list.find("第1页/共3页,每页10条/共25条记录"), std::string::npos);

  // A page link.
  const std::string link = "?action=infolist&page=2";
  ASSERT_NE(list.find("href='" + link + "'"), std::string::npos);
  EXPECT_EQ(ListedIds(Page(client.Get(OnConsole(link)))).front(), 15);

  // The jump select posts `page` to the address being shown.
  const std::string jumped =
      Page(client.PostForm(OnConsole("?action=infolist&page=2"), EncodeFields({{"page", "3"}})));
  EXPECT_EQ(ListedIds(jumped), (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_NE(jumped.find("<option value='3' selected>跳转到第3页</option>"), std::string::npos);

  // The big-category bar's link to the jobs.
  const std::string bar_target = "?action=infolist&Bid=2&Sid=";
  ASSERT_NE(list.find("location.href='" + bar_target + "'"), std::string::npos);
  const std::string jobs = Page(client.Get(OnConsole(bar_target)));
  EXPECT_EQ(ListedIds(jobs), (std::vector<int>{24, 22, 20, 18, 16, 14, 12, 10, 8, 6}));
  EXPECT_NE(jobs.find("href='?action=infolist&Bid=2&Sid=2'>全职</a>"), std::string::npos);

  // Two ticked boxes of the batch form.
  const Reply deleted = client.PostForm(OnConsole("?action=batDelinfos"),
                                        EncodeFields({{"pm_id", "24"}, {"pm_id", "22"}}));
  EXPECT_EQ(
      Page(deleted),
      "\r\n\r\n\r\n\r\n<link href=\"images/css.css\" rel=\"stylesheet\" type=\"text/css\">\r\n"
      "<script>alert('信息已经批量删除成功.');</script>"
      "<script>window.location.href='?action=infolist';</script>");
  EXPECT_EQ(ListedIds(Page(client.Get(OnConsole(bar_target)))).front(), 20);
  EXPECT_EQ(CLng(web.site.Scalar("Select count(*) From info")), 23);
}

TEST_F(PostListHttpTest, ListRefusesVisitorsAndOtherSites) {
  EXPECT_EQ(client.Get("/Manage/main.asp?action=infolist").Header("Location"),
            "index.asp?action=Logout");
  SignIn();
  // A form on another site cannot delete through the administrator's session.
  const Reply r = client.Send("POST", "/Manage/main.asp?action=batDelinfos",
                              {{"Origin", "http://elsewhere.example"}},
                              EncodeFields({{"pm_id", "1"}}), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(CLng(web.site.Scalar("Select count(*) From info")), 25);
}

TEST_F(PostListHttpTest, APictureOrALinkPlantedOutsideTheConsoleChangesNoPost) {
  SignIn();
  const std::string self = web.base_url();
  auto status = [&] { return TextOf(web.site.Scalar("Select tuijian From info Where id=3")); };
  const std::string before = status();
  ASSERT_NE(before, "2");
  const std::string recommend = OnConsole("?action=tuijianinfo&id=3");
  // A picture on a page of this site, a link in a forum post, a page of a sibling site.
  const Headers foreign[] = {
      {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Dest", "image"}},
      {{"Sec-Fetch-Site", "same-origin"}, {"Referer", self + "/bbs/show.asp?id=9"}},
      {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Dest", "document"}},
  };
  for (const Headers& h : foreign) {
    EXPECT_EQ(client.Get(recommend, h).status, 403u);
    EXPECT_EQ(status(), before);
  }
  // The list's own link, followed in the console's content frame.
  const Reply own = client.Get(recommend, {{"Sec-Fetch-Site", "same-origin"},
                                           {"Sec-Fetch-Dest", "iframe"},
                                           {"Referer", self + "/Manage/main.asp?action=infolist"}});
  EXPECT_EQ(own.status, 200u);
  EXPECT_EQ(status(), "2");
}

}  // namespace
}  // namespace kestro::testing
