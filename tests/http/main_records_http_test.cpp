// Editing a post, clearing a complaint and deleting a merchant over real HTTP: an administrator
// signs in, follows the links the lists write and posts the edit form as it stands, with a
// changed title and a text holding a line break and Chinese.
#include <gtest/gtest.h>

#include "http/console_http.h"
#include "support/console_records.h"

namespace kestro::testing {
namespace {

// Each test gets its own fixture, so the site and these rows are built afresh and a test may
// delete or edit them without affecting the next.
class RecordsHttpTest : public ConsoleHttpTest {
 protected:
  RecordsHttpTest() {
    TestSite& db = web.site;
    db.Exec(
        "Insert into Bclass (id, title, type) values (1, '房产', 1), (2, '招聘', 1), "
        "(3, '餐饮', 2), (22, '投诉', 1)");
    // The rows must agree across tables: posts use categories 1 and 2 with their own
    // subcategories, both of type 1, while the merchants use category 3 and subcategory 3, of type
    // 2.
    db.Exec(
        "Insert into Sclass (id, title, bid, type) values (1, '出租', 1, 1), (2, '全职', 2, 1), "
        "(3, '火锅', 3, 2), (5, '投诉类', 22, 1)");
    // Post 1 stores its line break as "<br>" plus a line feed, the form the edit test starts from.
    // Post 2 has tuijian 4, which puts it on the complaint list.
    db.Exec(
        "Insert into info (id, title, bid, sid, tuijian, tuijianmess, content, address, email, "
        "tel) values (1, '两室一厅', 1, 1, 1, null, '南向<br>\n近地铁', '中关村', 'a@b.cn', '1'), "
        "(2, '招聘厨师', 2, 2, 4, '虚假', '包吃住', '西单', 'c@d.cn', '2')");
    db.Exec(
        "Insert into shanghu (id, title, bid, sid) values (1, '老王火锅', 3, 3), "
        "(2, '李记火锅', 3, 3)");
  }
};

TEST_F(RecordsHttpTest, EditAPostFromTheListAndSaveIt) {
  SignIn();
  const std::string list = Page(client.Get(OnConsole("?action=infolist")));
  const std::string edit_link = "?action=editfinfo&id=1";
  // Finding the link in the list first proves that the request below is one the page really
  // offers.
  ASSERT_TRUE(Contains(list, "href='" + edit_link + "'")) << list;

  const std::string form_page = Page(client.Get(OnConsole(edit_link)));
  const auto action = Between(form_page, "<form name='form1' method='post' action='", "'>");
  ASSERT_TRUE(action);
  ASSERT_EQ(*action, "?action=saveeditfinfo&id=1");
  Fields form = FormAsPosted(form_page);
  // The stored "<br>\n" must reach the form as a bare CR LF, with no tag visible in the text.
  EXPECT_EQ(FieldOf(form, "content"), "南向\r\n近地铁");
  // Only these two fields change; the rest go back as the page supplied them.
  SetField(form, "title", "三室两厅 急租");
  SetField(form, "content", "朝南，近地铁\r\n月租 3000 元");
  const Reply saved = client.PostForm(OnConsole(*action), EncodeFields(form));
  EXPECT_EQ(Page(saved), AlertGo("?action=infolist", "修改成功"));
  EXPECT_EQ(CStr(web.site.Scalar("Select content From info Where id=1")),
            "朝南，近地铁<br>\n月租 3000 元");

  EXPECT_TRUE(Contains(Page(client.Get(OnConsole("?action=infolist"))),
                       "target='_blank'>三室两厅 急租</a>"));
  // The form shows the break as a break, and saving it unchanged stores the same text.
  const Fields again = FormAsPosted(Page(client.Get(OnConsole(edit_link))));
  EXPECT_EQ(FieldOf(again, "content"), "朝南，近地铁\r\n月租 3000 元");
  EXPECT_EQ(Page(client.PostForm(OnConsole(*action), EncodeFields(again))),
            AlertGo("?action=infolist", "修改成功"));
  // A second save catches a conversion that piles up: if the form kept the tag, the text would now
  // hold two "<br>" before the line feed.
  EXPECT_EQ(CStr(web.site.Scalar("Select content From info Where id=1")),
            "朝南，近地铁<br>\n月租 3000 元");
}

TEST_F(RecordsHttpTest, ClearAComplaintAndDeleteAMerchant) {
  SignIn();
  const std::string complaints = Page(client.Get(OnConsole("?action=usertousu")));
  const std::string clear = "?action=yanzhengtousu&id=2";
  ASSERT_TRUE(Contains(complaints, "href='" + clear + "'")) << complaints;
  EXPECT_EQ(Page(client.Get(OnConsole(clear))),
            AlertGo("?action=usertousu", "验证通过，信息可以正常显示了。"));
  EXPECT_FALSE(Contains(Page(client.Get(OnConsole("?action=usertousu"))), "招聘厨师"));
  // Clearing moves the post from 4 to 1, the value post 1 has from the start.
  EXPECT_EQ(CLng(web.site.Scalar("Select tuijian From info Where id=2")), 1);

  const std::string merchants = Page(client.Get(OnConsole("?action=shanglist")));
  const std::string remove = "?action=delsinfo&id=1";
  ASSERT_TRUE(Contains(merchants, "href='" + remove + "'")) << merchants;
  EXPECT_EQ(Page(client.Get(OnConsole(remove))), AlertGo("?action=shanglist", "删除成功"));
  const std::string after = Page(client.Get(OnConsole("?action=shanglist")));
  EXPECT_FALSE(Contains(after, "老王火锅"));
  // Both merchants share one category, so the survivor shows that the delete went by id.
  EXPECT_TRUE(Contains(after, "李记火锅"));
}

TEST_F(RecordsHttpTest, VisitorsAndOtherSitesChangeNothing) {
  // This must run before SignIn, while the client has no session; the merchant count at the end
  // shows that the delete did not happen.
  EXPECT_EQ(client.Get(OnConsole("?action=delsinfo&id=1")).Header("Location"),
            "index.asp?action=Logout");
  SignIn();
  // Signed in by now, so the 403 comes from the cross-site header; a missing session would give a
  // redirect.
  const Reply r =
      client.Send("GET", OnConsole("?action=delfinfo&id=1"), {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(CLng(web.site.Scalar("Select count(*) From info")), 2);
  EXPECT_EQ(CLng(web.site.Scalar("Select count(*) From shanghu")), 2);
}

}  // namespace
}  // namespace kestro::testing
