// The console's merchant list with its bars and filters, the merchant edit form, its save and the
// merchant delete.
#include <gtest/gtest.h>

#include "support/console_records.h"

namespace kestro::testing {
namespace {

// Requests go through Run as a query string with an optional posted form, and the tests then check
// the returned body, the log and the rows left in shanghu. Saves start from GoodForm, change
// single fields with SetField, post through Save and read the row back with Stored. List tests
// compare the ids that Listed finds in the page, so order counts as well as choice. Expected ids,
// totals and counters rest on the records ConsoleRecordsTest supplies, which some tests alter by
// SQL before the request.
class MerchantTest : public ConsoleRecordsTest {
 protected:
  std::vector<int> Listed(const std::string& body) {
    return IdsAfter(body, "<a href='?action=editsinfo&id=");
  }
  // A complete form that passes every test, for merchant 1.
  Fields GoodForm() {
    // The title is the one merchant 1 already holds, so posting this form to another id would meet
    // the duplicate-name check. Sid 6 differs from the stored 3, which lets a save show that it
    // wrote the column.
    return {{"title", "老王火锅"}, {"Bid", "3"},        {"Sid", "6"},
            {"diqu", "西城区"},    {"address", "新址"}, {"email", "n@w.cn"},
            {"tel", "123"},        {"content", "正文"}, {"upfile", ""}};
  }
  // The id goes into the query string as given, so a caller passing blanks or signs must
  // percent-encode them.
  PageResult Save(const Fields& form, const std::string& id = "1") {
    return Run("action=saveeditsinfo&id=" + id, form);
  }
  // A placeholder can stand for a value but not for a column name, so the column is joined into
  // the SQL and only the id is bound.
  std::string Stored(const std::string& column, int id = 1) {
    return TextOf(Value("Select " + column + " From shanghu Where id=?", {id}));
  }
};

// ---- List ----

TEST_F(MerchantTest, ListShowsMerchantsWithBothCategoriesNewestFirst) {
  const PageResult r = Run("action=shanglist");
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(Listed(r.body), (std::vector<int>{2, 1}));  // merchant 3's small category is gone
  EXPECT_TRUE(Contains(
      r.body,
      kConsoleHead +
          "\r\n<br>\r\n<table width='560' border='0' align='center' cellpadding='0' "
          "cellspacing='0'><tr><td><table width='560' border='0' align='center' cellpadding='5' "
          "cellspacing='1' bgcolor='#CCCCCC'>\r\n<tr bgcolor='#EFEFE7'><td "
          "height='22'><b>大分类列表</b></td></tr>\r\n<tr><td bgcolor='#FFFFFF'>&nbsp;<a "
          "onclick=\"location.href='?action=shanglist&Bid=3&Sid=';\" "
          "title='点击浏览餐饮所有的小分类以及商户信息' style='cursor:hand'>餐饮</a>&nbsp;|"
          "&nbsp;<a onclick=\"location.href='?action=shanglist&Bid=4&Sid=';\" "
          "title='点击浏览维修所有的小分类以及商户信息' style='cursor:hand'>维修</a>&nbsp;"
          "</td></tr></table></td></tr></table>   <br><table width='560' border='0' "
          "align='center' cellpadding='0' cellspacing='0' id='sclass' style='display:'>"));
  // Without a Bid in the request the small-category bar holds just this prompt.
  EXPECT_TRUE(Contains(r.body,
                       "<tr><td bgcolor='#FFFFFF'>请选择大分类</td></tr></table></td></tr></table>"
                       "   <br><table width='560'"));
  EXPECT_TRUE(Contains(
      r.body,
      "<tr bgcolor='#EFEFE7'><td height='22' colspan='5'><strong>分类信息列表</strong></td></tr>"
      "\r\n<tr valign=top bgcolor='#FFFFFF'><td><b>信息标题</b></td><td Align=center>大分类</td>"
      "<td Align=center>小分类</td><td Align=center>添加时间</td><td Align=center>管理项目</td>"
      "</tr><tr valign=top bgcolor='#FFFFFF'>"));
  // Merchant 1 is the last row, so the match can run on through the closing tags to the pager. The
  // stored time 2008-07-31 09:05:03 shows with a two-digit year and a dot before the seconds.
  EXPECT_TRUE(Contains(
      r.body,
      "<tr valign=top bgcolor='#FFFFFF'><td><a href='../show.asp?id=1&Sid=3&Bid=3' "
      "target='_blank'>老王火锅</a></td><td align=center><a "
      "href='?action=shanglist&Bid=3&Sid='>餐饮</a></td><td align=center><a "
      "href='?action=shanglist&Bid=3&Sid=3'>火锅</a></td><td Align=center>08-07-31 09:05.03</td>"
      "<td Align=center><a href='?action=editsinfo&id=1' title='编辑信息'><img "
      "src='images/edit.gif' border=0></a>\u3000<a href='?action=delsinfo&id=1' "
      "title='删除信息'><img src='images/del.gif' border=0></a></td></tr></table></td></tr>"
      "</table><br><table border=0 align=center"));
  // No post category in the bars, and the pager's links carry no filter.
  EXPECT_FALSE(Contains(r.body, "房产"));
  // The total is 2 although shanghu holds 3 rows: the pager counts the merchants the list can
  // show, not the whole table.
  EXPECT_TRUE(Contains(r.body, "第1页/共1页,每页20条/共2条记录"));
}

TEST_F(MerchantTest, FiltersChooseTheRows) {
  // Merchant 4 shares big category 3 with merchant 1 but has another small one, so Bid and Sid can
  // be told apart. Merchant 5 sits in post category 1.
  site.Exec(
      "Insert into shanghu (id, title, bid, sid) values (4, '川味馆', 3, 6), (5, '串门', 1, 1)");
  struct Case {
    const char* query;
    std::vector<int> ids;
  };
  // Both filters must hold: merchant 1 has Sid 3 but Bid 3, so Bid=4 with Sid=3 finds nothing. A
  // Sid that is empty or 0 adds no condition, and Bid=0 counts as no big category.
  const Case cases[] = {
      {"", {5, 4, 2, 1}},  // no category is left out, a post category neither
      {"&Bid=3", {4, 1}},
      {"&Bid=3&Sid=", {4, 1}},
      {"&Bid=3&Sid=0", {4, 1}},
      {"&Bid=3&Sid=6", {4}},
      {"&Bid=0&Sid=abc", {5, 4, 2, 1}},  // a small category alone is not even converted
      {"&Sid=3", {5, 4, 2, 1}},
      {"&Bid=4&Sid=3", {}},
      {"&Bid=-7", {}},
  };
  for (const Case& c : cases) {
    const PageResult r = Run(std::string("action=shanglist") + c.query);
    EXPECT_EQ(Listed(r.body), c.ids) << c.query;
    // A failed request would list no ids either, so the empty log is what tells a filter with no
    // matches, such as Bid=-7, from an error.
    EXPECT_EQ(r.log, "") << c.query;
  }
  // The small-category bar of a big category lists its kind-2 small categories.
  EXPECT_TRUE(Contains(Run("action=shanglist&Bid=3").body,
                       "<tr><td bgcolor='#FFFFFF'>&nbsp;<a title='点击浏览火锅所有的商户信息' "
                       "href='?action=shanglist&Bid=3&Sid=3'>火锅</a>&nbsp;|&nbsp;<a "
                       "title='点击浏览川菜所有的商户信息' href='?action=shanglist&Bid=3&Sid=6'>"
                       "川菜</a>&nbsp;</td></tr>"));
}

TEST_F(MerchantTest, FilterThatIsNoSixteenBitNumberShowsNothingAndIsLogged) {
  // 32768 is one above the largest signed 16-bit value, 32767, and 1.5 is refused rather than
  // rounded. The Sid cases carry a valid Bid because Sid is converted only when a big category is
  // chosen.
  for (const char* query : {"Bid=abc", "Bid=32768", "Bid=1.5", "Bid=3&Sid=x", "Bid=3&Sid=99999"}) {
    const PageResult r = Run(std::string("action=shanglist&") + query);
    EXPECT_EQ(r.body, kNothingShown) << query;
    const auto lines = LogMessages(r.log);
    // ASSERT rather than EXPECT, because lines[0] is read next and would be out of range if
    // nothing was logged.
    ASSERT_EQ(lines.size(), 1u) << query;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the error text after it open.
    EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, shanglist: ", 0), 0u) << lines[0];
  }
}

TEST_F(MerchantTest, EmptyListAndEncodedTexts) {
  site.Exec("Update Bclass set title='<i>餐</i>' Where id=3");
  // The doubled apostrophe is SQL quoting for a single one, so the stored title is A&B 's.
  site.Exec("Update shanghu set title='A&B ''s' Where id=1");
  const std::string body = Run("action=shanglist").body;
  EXPECT_TRUE(Contains(body, "target='_blank'>A&amp;B &#39;s</a>"));
  EXPECT_TRUE(Contains(body, "href='?action=shanglist&Bid=3&Sid='>&lt;i&gt;餐&lt;/i&gt;</a>"));
  // Covers the whole page, so the category bar above the list must encode the changed title as
  // well.
  EXPECT_FALSE(Contains(body, "<i>"));

  site.Exec("Delete From shanghu");
  const std::string empty = Run("action=shanglist").body;
  EXPECT_TRUE(Contains(empty,
                       "<strong>分类信息列表</strong></td></tr>\r\n\r\n<tr bgcolor='#EFEFE7'><td "
                       "height='22' colspan='5' bgcolor='#FFFFFF'>暂时没有信息</td></tr></table>"
                       "</td></tr></table><br><table border=0 align=center"));
  // The column headings go away together with the rows; only the title row and the notice stay.
  EXPECT_FALSE(Contains(empty, "<b>信息标题</b>"));
  EXPECT_TRUE(Contains(empty, "第1页/共1页,每页20条/共0条记录</td><td>&nbsp;[<b>1</b>]&nbsp;"));
}

// ---- Edit form ----

TEST_F(MerchantTest, FormAddsTheDistrictRowAndOffersMerchantCategories) {
  const PageResult r = Run("action=editsinfo&id=1");
  EXPECT_EQ(r.log, "");
  EXPECT_TRUE(Contains(r.body,
                       "<strong>编辑商户信息</strong></td></tr>\r\n<form name='form1' "
                       "method='post' action='?action=saveeditsinfo&id=1'>\r\n"));
  // Here 维修 (4) comes before 餐饮 (3), the reverse of the bar above the list, so the two orders must
  // not be taken for one.
  EXPECT_TRUE(Contains(r.body,
                       "<select name='Bid' id='Bid'>\r\n<option value='4'>维修</option>\r\n"
                       "<option value='3' selected>餐饮</option>\r\n</select>"));
  // 家电 is offered although the small-category bar for Bid 3 leaves it out, so the select is not
  // narrowed to the merchant's own big category.
  EXPECT_TRUE(Contains(r.body,
                       "<select name='Sid' id='Sid'>\r\n<option value='3' selected>火锅</option>"
                       "\r\n<option value='4'>家电</option>\r\n<option value='6'>川菜</option>"
                       "\r\n</select>"));
  // The district stands between the small category and the address.
  const size_t small = r.body.find("所属小类:");
  const size_t district = r.body.find(
      "所属地区:</td><td height='22' bgcolor='#FFFFFF'><input name='diqu' type='text' "
      "id='diqu' value='海淀区'></td></tr>\r\n");
  const size_t address = r.body.find("联系地址:");
  EXPECT_LT(small, district);
  EXPECT_LT(district, address);
  // A text that is not found gives npos, the largest size_t. The two comparisons already rule that
  // out for the first two positions, but the address could still be missing without this check.
  EXPECT_NE(address, std::string::npos);
  EXPECT_TRUE(Contains(r.body, "id='content'>麻辣\n鲜香</textarea>"));
  EXPECT_TRUE(Contains(r.body, "onclick=\"location.href='?action=shanglist';\"><br></td></tr>"));
  EXPECT_FALSE(Contains(r.body, "房产"));
}

TEST_F(MerchantTest, FormOfAMerchantWhoseCategoryIsGoneMarksNoOption) {
  // Category 1 is a post category and 99 does not exist, so neither value is among the options
  // offered.
  site.Exec("Update shanghu set bid=1, sid=99 Where id=1");
  const PageResult r = Run("action=editsinfo&id=1");
  EXPECT_FALSE(Contains(r.body, " selected"));
  const auto lines = LogMessages(Run("action=editsinfo&id=999").log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, editsinfo: ", 0), 0u) << lines[0];
}

// ---- Save ----

TEST_F(MerchantTest, SaveKeepsItsOwnNameAndStoresTheNineColumns) {
  // Merchant 2 gets a Latin name so that the next save, for merchant 1, can show that the
  // duplicate check ignores letter case.
  site.Exec("Update shanghu set title='Lao Wang' Where id=2");
  Fields taken = GoodForm();
  SetField(taken, "title", "LAO WANG");
  EXPECT_EQ(Save(taken).body, AlertBack("公司名称重复"));

  Fields form = GoodForm();
  SetField(form, "content", "一\r\n二");
  SetField(form, "title", " ");  // blanks are not empty
  const PageResult r = Save(form);
  EXPECT_EQ(r.body, AlertGo("?action=shanglist", "修改成功"));
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(Stored("title"), " ");
  EXPECT_EQ(CLng(Value("Select bid From shanghu Where id=1")), 3);
  EXPECT_EQ(CLng(Value("Select sid From shanghu Where id=1")), 6);
  EXPECT_EQ(Stored("diqu"), "西城区");
  EXPECT_EQ(Stored("address"), "新址");
  EXPECT_EQ(Stored("email"), "n@w.cn");
  EXPECT_EQ(Stored("tel"), "123");
  EXPECT_EQ(Stored("content"), "一<br>\n二");
  EXPECT_EQ(Stored("upfile"), "");
  // The time added is no form field, so it must still hold its old value after the save.
  EXPECT_EQ(Count("Select count(*) From shanghu Where id=1 and addtime='2008-07-31 09:05:03'"), 1);
  // Its own unchanged name passes, and the reloaded form stores the same text again.
  SetField(form, "title", "老王火锅");
  ASSERT_EQ(Save(form).body, AlertGo("?action=shanglist", "修改成功"));
  const Fields reloaded = FormAsPosted(Run("action=editsinfo&id=1").body);
  EXPECT_EQ(FieldOf(reloaded, "diqu"), "西城区");
  ASSERT_EQ(Save(reloaded).body, AlertGo("?action=shanglist", "修改成功"));
  // The text went round once: 一<br>\n二 is shown with a bare line feed, posted with CR LF and
  // stored with <br> before the line feed again. If the form kept the <br>, each save would add
  // another.
  EXPECT_EQ(Stored("content"), "一<br>\n二");
  EXPECT_EQ(Stored("title"), "老王火锅");
}

TEST_F(MerchantTest, SaveOfAMissingMerchantIsLoggedAndStoresNothing) {
  Fields form = GoodForm();
  // GoodForm's own title belongs to merchant 1 and would be refused as a duplicate for id 999
  // before the missing row could matter.
  SetField(form, "title", "新商户");
  const PageResult r = Save(form, "999");
  EXPECT_EQ(r.body, kNothingShown);
  const auto lines = LogMessages(r.log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, saveeditsinfo: ", 0), 0u) << lines[0];
  // Still the three original rows, so the save did not insert a merchant under the unknown id.
  EXPECT_EQ(Count("Select count(*) From shanghu"), 3);
}

// ---- Delete ----

TEST_F(MerchantTest, DeleteRemovesTheMerchantOnlyAndAnswersTheSameTwice) {
  // The second round finds no row 2 any more, yet gives the same answer and logs nothing.
  for (int round = 0; round < 2; ++round) {
    const PageResult r = Run("action=delsinfo&id=2");
    EXPECT_EQ(r.body, AlertGo("?action=shanglist", "删除成功"));
    EXPECT_EQ(r.log, "");
  }
  EXPECT_EQ(Count("Select count(*) From shanghu"), 2);
  EXPECT_EQ(Count("Select count(*) From shanghu Where id=2"), 0);
  EXPECT_EQ(CLng(Value("Select nums From Bclass Where id=1")), 5);
  // The third id decodes to "2 or 1=1", which begins with a number but is not one as a whole. Even
  // 1.0 is refused, so the spelling counts and not just the value.
  for (const char* id : {"", "x", "2%20or%201=1", "1.0"}) {
    EXPECT_EQ(Run(std::string("action=delsinfo&id=") + id).body, AlertBack("获取参数错误")) << id;
    EXPECT_EQ(Run(std::string("action=editsinfo&id=") + id).body, AlertBack("获取参数错误")) << id;
    // The form is complete, so only the id can be the reason for this refusal.
    EXPECT_EQ(Save(GoodForm(), id).body, AlertBack("获取参数错误")) << id;
  }
  EXPECT_EQ(Count("Select count(*) From shanghu"), 2);
}

}  // namespace
}  // namespace kestro::testing
