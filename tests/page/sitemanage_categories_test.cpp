// The console's category operations: the big-category list with its kind filter, the small-category
// list with its index, filters and pager, the add and edit forms and saves with their checks, the
// recounts and the deletes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_fixture.h"

namespace kestro::testing {
namespace {

using script::AlertBack;
using script::AlertGo;

// The frame every console response opens with.
const std::string& kHead = kConsoleHead;

// The ids a list shows, by the edit links of its rows, in their order.
std::vector<int> ListedIds(const std::string& body, const std::string& edit_action) {
  // Reads the ids from the edit links, since each row has one. "editflei" and "editsflei" give
  // different prefixes, so big and small rows are not mixed up.
  return IdsAfter(body, "<a href='?action=" + edit_action + "&id=");
}

// Seeds a small data set that the tests count against. Category 1 has a stored counter of 5 but
// three posts, so a recount has something to correct, and small category 5 points at big category
// 99, which does not exist.
class CategoryTest : public ConsoleFixture {
 protected:
  CategoryTest() {
    // Big categories: 1 and 2 of posts, 3 of merchants; listed by kind, then sort number.
    site.Exec(
        "Insert into Bclass (id, title, type, \"order\", nums) values (1, '房产', 1, 2, 5), "
        "(2, '招聘', 1, 1, 0), (3, '餐饮', 2, 1, 0)");
    site.Exec(
        "Insert into Sclass (id, title, bid, Editor, type) values (1, '出租', 1, 1, 1), "
        "(2, '出售', 1, 2, 1), (3, '全职', 2, 6, 1), (4, '火锅', 3, 9, 2), (5, '孤儿', 99, 1, 1)");
    // Posts of every status; post 4 sits in small category 4 of merchant category 3.
    site.Exec(
        "Insert into info (id, title, bid, sid, tuijian) values (1, 'a', 1, 1, 1), "
        "(2, 'b', 1, 1, 2), (3, 'c', 1, 2, 4), (4, 'd', 3, 4, 1), (5, 'e', 2, 3, 1)");
    // The merchant shares big category 3 and small category 4 with post 4, so a delete or recount
    // that wrongly took in merchants would show.
    site.Exec("Insert into shanghu (id, title, bid, sid) values (1, 'm', 3, 4)");
  }

  // The query must yield a single value that converts to a number.
  int Count(const std::string& sql) { return CLng(site.Scalar(sql)); }
};

// Checks that the run logged exactly one line and that it names the given procedure. The error
// text itself is left open.
void ExpectOneLogLine(const PageResult& r, const std::string& procedure, const std::string& what) {
  const auto lines = LogMessages(r.log);
  // A failed ASSERT leaves this helper, not the test that called it, and keeps the next line from
  // reading a missing element.
  ASSERT_EQ(lines.size(), 1u) << what;
  EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, " + procedure + ": ", 0), 0u) << lines[0];
}

// ---- Big-category list ----

TEST_F(CategoryTest, BigListFiltersByKind) {
  struct Case {
    const char* types;
    std::vector<int> ids;
  };
  // Kind 1 comes first, where category 2 has sort number 1 and category 1 has 2; kind 2 follows
  // with category 3. That gives 2, 1, 3. Numbers other than 1 and 2 do not filter.
  const Case cases[] = {
      {"", {2, 1, 3}},   {"0", {2, 1, 3}}, {"3", {2, 1, 3}},
      {"-1", {2, 1, 3}}, {"1", {2, 1}},    {"2", {3}},
  };
  for (const Case& c : cases) {
    const PageResult r = Run(std::string("action=flei&types=") + c.types);
    EXPECT_EQ(ListedIds(r.body, "editflei"), c.ids) << c.types;
    EXPECT_EQ(r.log, "") << c.types;
  }
  // 40000 is a whole number but above 32767, the top of a 16-bit integer, and 1.5 is a number but
  // not whole. Both fail like plain text.
  for (const char* bad : {"abc", "40000", "1.5"}) {
    const PageResult r = Run(std::string("action=flei&types=") + bad);
    // The error comes before any part of the list is written, so the frame is all there is.
    EXPECT_EQ(r.body, kHead + "\r\n") << bad;
    ExpectOneLogLine(r, "flei", bad);
  }
}

TEST_F(CategoryTest, BigListRowsCarryLinksKindsAndIcons) {
  // The title holds markup and, after SQL's doubled quote, one single quote. No counter is given,
  // and the list shows it as 0.
  site.Exec("Insert into Bclass (id, title, type, \"order\") values (7, '<i>x</i>''s', 3, 0)");
  const std::string body = Run("action=flei").body;
  // The row is matched in one piece to pin the order of its cells; 2 and 5 are the sort number and
  // the stored counter. In the title's link, types=3 is no kind: it tells the small list to filter
  // by bids.
  EXPECT_TRUE(Contains(
      body,
      "<tr valign=top align=center bgcolor='#FFFFFF'><td><a href='?action=sflei&types=3&bids=1' "
      "title='点击浏览该大类对应的小类'>房产</a></td><td><a href='?action=flei&types=1' "
      "title='点击浏览分类信息型的大类'>分类信息</a></td><td>2</td><td>5</td><td><a "
      "href='?action=countflei&id=1' title='重新统计信息个数'><img src='images/count.gif' "
      "border=0></a>\u3000<a href='?action=editflei&id=1' title='编辑信息'><img "
      "src='images/edit.gif' border=0></a>\u3000<a onclick='doing(1)' title='删除信息' "
      "style='cursor:hand'><img src='images/del.gif' border=0></a></td></tr>\r\n"));
  EXPECT_TRUE(Contains(body,
                       "<td><a href='?action=flei&types=2' "
                       "title='点击浏览商家黄页型的大类'>商家黄页</a></td>"));
  // A hand-made kind shows an empty kind cell; the title is encoded.
  EXPECT_TRUE(Contains(body,
                       "title='点击浏览该大类对应的小类'>&lt;i&gt;x&lt;/i&gt;&#39;s</a></td>"
                       "<td></td><td>0</td>"));
  // The delete asks whether the small categories and posts go too.
  EXPECT_TRUE(Contains(body,
                       "confirm('是否删除该大分类所对应的小分类,以及小分类中的信息？\\n\\n"
                       "点击确定将删除该大分类下所有的小分类,以及分类信息.\\n\\n"
                       "点击取消将仅仅删除该大分类,其下小分类以及小分类信息不会被删除.')"));
  // The two answers of the dialog differ in nothing but the type word, and the delete depends on
  // exactly these words, "all" and "none".
  EXPECT_TRUE(Contains(body, "location.href='?action=delflei&id='+ints+'&type=all';"));
  EXPECT_TRUE(Contains(body, "location.href='?action=delflei&id='+ints+'&type=none';"));
  EXPECT_TRUE(Contains(body, "value=' 添加大分类 ' onclick=\"location.href='?action=addflei';\""));
}

TEST_F(CategoryTest, EmptyBigListShowsTheKindBarAndTheEmptyRow) {
  site.Exec("Delete From Bclass");
  const std::string body = Run("action=flei").body;
  EXPECT_TRUE(Contains(body,
                       "<b><a href='?action=flei&types=1' title='点击浏览分类信息型的大类'>分类信息"
                       "</a></b>&nbsp;|&nbsp;<b><a href='?action=flei&types=2' "
                       "title='点击浏览商家黄页型的大类'>商家黄页</a></b>"));
  EXPECT_TRUE(Contains(body,
                       "<b>大分类列表</b></td></tr>\r\n<tr bgcolor='#EFEFE7'><td height='22' "
                       "colspan='5' bgcolor='#FFFFFF'>暂时没有信息</td></tr></table>"));
  // The column headings belong to a filled list and are left out here.
  EXPECT_FALSE(Contains(body, "<td>名称</td>"));
}

// ---- Big-category forms and saves ----

TEST_F(CategoryTest, BigSavesCheckTheirFieldsInOrder) {
  struct Case {
    Fields form;
    const char* message;
  };
  // Several rows hold more than one bad field, and the message shows which check came first. In
  // the second row the title is quotes alone, which cleaning removes, so the name is reported
  // although the sort number and the kind are bad too.
  const Case cases[] = {
      {{}, "请输入名称"},
      {{{"title", "'''"}, {"orders", "x"}, {"type", ""}}, "请输入名称"},
      {{{"title", "新"}, {"orders", ""}, {"type", ""}}, "正确填写序号"},
      {{{"title", "新"}, {"orders", "12a"}, {"type", "1"}}, "正确填写序号"},
      {{{"title", "新"}, {"orders", "1"}, {"type", ""}}, "正确选择类型"},
      {{{"title", "新"}, {"orders", "1"}, {"type", "x"}}, "正确选择类型"},
      // Titles compare without regard to letter case and after cleaning.
      {{{"title", "招'聘"}, {"orders", "1"}, {"type", "1"}}, "名字重复"},
      // A taken title is named only once the numbers are right.
      {{{"title", "招聘"}, {"orders", "x"}, {"type", "1"}}, "正确填写序号"},
      {{{"title", "招聘"}, {"orders", "1"}, {"type", "x"}}, "正确选择类型"},
  };
  // The Chinese titles have no letter case, so one row gets a Latin title for the comparison
  // below.
  site.Exec("Update Bclass set title='Cars' Where id=3");
  // Adding and editing must refuse the same input with the same message. The edit targets row 1,
  // so the taken titles belong to other rows.
  for (const char* action : {"saveaddflei", "saveeditflei&id=1"}) {
    for (const Case& c : cases) {
      const PageResult r = Run(std::string("action=") + action, c.form);
      EXPECT_EQ(r.body, kHead + AlertBack(c.message)) << action << " " << c.message;
    }
    const PageResult r = Run(std::string("action=") + action,
                             Fields{{"title", "cARS"}, {"orders", "1"}, {"type", "1"}});
    EXPECT_EQ(r.body, kHead + AlertBack("名字重复")) << action;
  }
  // Two actions with ten refused forms each make 20 attempts, and none may have added a row or
  // changed row 1.
  EXPECT_EQ(Count("Select count(*) From Bclass"), 3);
  EXPECT_EQ(Count("Select count(*) From Bclass Where title='房产' and \"order\"=2"), 1);
}

TEST_F(CategoryTest, BigAddStoresWholeNumbersAndAZeroCounter) {
  // The input tests four things at once: the quote is dropped, 2.5 is stored as 2, kind 3 is
  // accepted although the form offers 1 and 2, and the posted counter of 99 is ignored.
  const PageResult r =
      Run("action=saveaddflei",
          Fields{{"title", "O'Neil 二手"}, {"orders", "2.5"}, {"type", "3"}, {"nums", "99"}});
  EXPECT_EQ(r.body, kHead + AlertGo("?action=flei", "分类添加成功"));
  EXPECT_EQ(r.log, "");
  // typeof shows how the database stored a value, so a number saved as text would read "text"
  // here. The seeded ids end at 3, so the condition picks the new row.
  EXPECT_EQ(TextOf(site.Scalar(
                "Select title || '/' || typeof(\"order\") || \"order\" || '/' || typeof(type) || "
                "type || '/' || nums From Bclass Where id>3")),
            "ONeil 二手/integer2/integer3/0");
}

TEST_F(CategoryTest, BigEditKeepsItsOwnTitleAndCounter) {
  // The title is the row's own, so the check for repeated names has to leave out the row being
  // edited.
  const PageResult r =
      Run("action=saveeditflei&id=1", Fields{{"title", "房产"}, {"orders", "7"}, {"type", "2"}});
  EXPECT_EQ(r.body, kHead + AlertGo("?action=flei", "修改成功"));
  // Title, then sort number 7, kind 2 and counter 5; the counter is the seeded one, as an edit
  // does not touch it.
  EXPECT_EQ(TextOf(site.Scalar("Select title || \"order\" || type || nums From Bclass Where id=1")),
            "房产725");
  // The id is checked before any field; an id that names no row changes nothing.
  for (const char* id : {"", "x", "1%20or%201=1", "1.5"})
    EXPECT_EQ(Run(std::string("action=saveeditflei&id=") + id).body,
              kHead + AlertBack("获取参数错误"))
        << id;
  // A well-formed id without a row still gets the success message; the count below shows that the
  // save did not turn into an insert.
  EXPECT_EQ(
      Run("action=saveeditflei&id=99", Fields{{"title", "无"}, {"orders", "1"}, {"type", "1"}})
          .body,
      kHead + AlertGo("?action=flei", "修改成功"));
  EXPECT_EQ(Count("Select count(*) From Bclass Where title='无'"), 0);
}

TEST_F(CategoryTest, BigAddFormOffersItsFields) {
  const std::string body = Run("action=addflei").body;
  EXPECT_TRUE(Contains(body, "<br><form name='form1' method='post' action='?action=saveaddflei'>"));
  EXPECT_TRUE(Contains(body, "<b>添加大分类信息</b>"));
  // The inline script undoes input that is not a number, but in the browser alone; the save checks
  // the field again.
  EXPECT_TRUE(
      Contains(body,
               "<input name='orders' type='text' id='orders' onkeyup=\"if(isNaN(value))"
               "execCommand('undo')\" onafterpaste=\"if(isNaN(value))execCommand('undo')\">"));
  EXPECT_TRUE(Contains(body,
                       "<span class='select1'><select name='type' id='type'><option value='1' "
                       "selected>分类信息</option><option value='2'>商家黄页</option></select>"
                       "</span>"));
  // The field is read-only but has a name, so a browser does send it. The save stores 0 whatever
  // it holds.
  EXPECT_TRUE(Contains(body,
                       "信息个数:</td><td height='22' bgcolor='#FFFFFF'><input name='nums' "
                       "type='text' id='nums' value='0' size='10' readonly>"));
  EXPECT_TRUE(Contains(body, "value=' 查看列表 ' onclick=\"location.href='?action=flei';\""));
}

TEST_F(CategoryTest, BigEditFormShowsTheRow) {
  // The title holds a quote and a tag. The attribute is delimited by single quotes, so an
  // unencoded quote would end it early.
  site.Exec("Update Bclass set title='a''<b>' Where id=3");
  const PageResult r = Run("action=editflei&id=3");
  EXPECT_EQ(r.log, "");
  EXPECT_TRUE(Contains(r.body, "action='?action=saveeditflei&id=3'>"));
  EXPECT_TRUE(Contains(r.body, "<b>编辑分类信息</b>"));
  EXPECT_TRUE(Contains(r.body, "id='title' value='a&#39;&lt;b&gt;'>"));
  EXPECT_TRUE(Contains(r.body, "id='orders' value='1' onkeyup="));
  // The row is of kind 2, so the mark moves from the first option, where the add form has it, to
  // the second.
  EXPECT_TRUE(Contains(r.body,
                       "<option value='1'>分类信息</option><option value='2' "
                       "selected>商家黄页</option>"));
  // Unlike on the add form, the counter has no name here and is not posted. The link beside it is
  // the way to change it.
  EXPECT_TRUE(Contains(r.body,
                       "<input type='text' value='0' size='10' readonly>&nbsp;<a "
                       "href='?action=countflei&id=3' title='重新统计信息个数'>"));
  // A hand-made kind preselects neither option.
  site.Exec("Update Bclass set type=3 Where id=3");
  EXPECT_TRUE(Contains(Run("action=editflei&id=3").body,
                       "<option value='1'>分类信息</option><option value='2'>商家黄页</option>"));
}

TEST_F(CategoryTest, BigEditFormOfMissingRowStopsAtTheNameField) {
  // 99 is a valid number, so the form is begun and the error comes when the missing row's first
  // field is needed. What was written until then stays in the body.
  const PageResult r = Run("action=editflei&id=99");
  EXPECT_TRUE(Contains(r.body, "<b>编辑分类信息</b>"));
  EXPECT_FALSE(Contains(r.body, "分类名称:"));
  ExpectOneLogLine(r, "editflei", "99");
  // An id that is not a number is refused before the form is begun, with an alert and not with a
  // half-drawn page.
  EXPECT_EQ(Run("action=editflei&id=abc").body, kHead + AlertBack("获取参数错误"));
}

// ---- Recounts ----

TEST_F(CategoryTest, RecountsCountPostsOfEveryStatus) {
  // No recount below can give 42, so a counter that was recomputed can be told from one left
  // alone.
  site.Exec("Update Bclass set nums=42");
  site.Exec("Update Sclass set nums=42");
  struct Case {
    const char* query;
    const char* check;
    int count;
    const char* list;
  };
  // Posts 1, 2 and 3 lie in big category 1 and have different statuses, which gives 3. Small
  // category 1 has posts 1 and 2, and small category 5 has none, so its counter must drop to 0.
  const Case cases[] = {
      {"action=countflei&id=1", "Select nums From Bclass Where id=1", 3, "?action=flei"},
      {"action=countflei&id=3", "Select nums From Bclass Where id=3", 1, "?action=flei"},
      {"action=countsflei&id=1", "Select nums From Sclass Where id=1", 2, "?action=sflei"},
      {"action=countsflei&id=5", "Select nums From Sclass Where id=5", 0, "?action=sflei"},
  };
  for (const Case& c : cases) {
    const PageResult r = Run(c.query);
    EXPECT_EQ(r.redirect, c.list) << c.query;
    EXPECT_EQ(Count(c.check), c.count) << c.query;
  }
  // Merchants are not posts.
  EXPECT_EQ(Count("Select nums From Bclass Where id=2"), 42);
  for (const char* query : {"action=countflei&id=", "action=countsflei&id=x"}) {
    EXPECT_EQ(Run(query).body, kHead + AlertBack("获取参数错误")) << query;
  }
  // An id without a row updates nothing and still leads back to the list.
  EXPECT_EQ(Run("action=countflei&id=99").redirect, "?action=flei");
}

// ---- Deletes ----

TEST_F(CategoryTest, BigDeleteAllTakesSmallCategoriesAndPostsButNotMerchants) {
  // Big category 3 owns small category 4, post 4 and the one merchant, so the checks below expect
  // five posts and five small categories to become four of each.
  const PageResult r = Run("action=delflei&id=3&type=all");
  EXPECT_EQ(r.body, kHead + AlertGo("?action=flei", "相关信息已经被成功删除"));
  EXPECT_EQ(Count("Select count(*) From Bclass Where id=3"), 0);
  EXPECT_EQ(Count("Select count(*) From Sclass Where bid=3"), 0);
  EXPECT_EQ(Count("Select count(*) From info Where bid=3"), 0);
  // The merchant row stays although both of its categories are gone.
  EXPECT_EQ(Count("Select count(*) From shanghu"), 1);
  EXPECT_EQ(Count("Select count(*) From info"), 4);
  EXPECT_EQ(Count("Select count(*) From Sclass"), 4);
}

TEST_F(CategoryTest, BigDeleteNoneLeavesItsSmallCategoriesOutOfEveryList) {
  // With "none" the big category's row alone is deleted; its two small categories and three posts
  // keep a bid that names nothing.
  const PageResult r = Run("action=delflei&id=1&type=none");
  EXPECT_EQ(r.body, kHead + AlertGo("?action=flei", "相关信息已经被成功删除"));
  EXPECT_EQ(Count("Select count(*) From Bclass"), 2);
  EXPECT_EQ(Count("Select count(*) From Sclass Where bid=1"), 2);
  EXPECT_EQ(Count("Select count(*) From info Where bid=1"), 3);
  // A small category is listed only if its big category exists. 1 and 2 therefore vanish from the
  // list like the seeded 5, leaving 3 and 4.
  EXPECT_EQ(ListedIds(Run("action=sflei").body, "editsflei"), (std::vector<int>{3, 4}));
  EXPECT_EQ(ListedIds(Run("action=sflei&types=3&bids=1").body, "editsflei"), std::vector<int>{});
}

TEST_F(CategoryTest, BigDeleteRefusesBadRequestsAndIgnoresOtherModes) {
  // A missing or empty type is refused with the same message as a bad id, whichever of the two is
  // at fault.
  for (const char* query : {"id=1", "id=1&type=", "id=x&type=all", "id=&type=all"}) {
    EXPECT_EQ(Run(std::string("action=delflei&") + query).body, kHead + AlertBack("获取参数错误"))
        << query;
  }
  // The word is compared with letter case. "ALL" is neither "all" nor "none", so the request is
  // answered with the success message and deletes nothing, as the counts below confirm.
  for (const char* mode : {"ALL", "some"}) {
    EXPECT_EQ(Run(std::string("action=delflei&id=1&type=") + mode).body,
              kHead + AlertGo("?action=flei", "相关信息已经被成功删除"));
  }
  EXPECT_EQ(Count("Select count(*) From Bclass"), 3);
  EXPECT_EQ(Count("Select count(*) From info"), 5);
}

TEST_F(CategoryTest, DeleteThatFailsPartWayKeepsEverything) {
  // This trigger makes the delete of a big category fail, so whatever the request removed besides
  // that row has to be restored.
  site.Exec(
      "Create Trigger keep_bclass Before Delete On Bclass Begin Select Raise(Abort, 'kept'); End");
  // This one fails for small category 2 alone, which is the one the second request tries to
  // delete.
  site.Exec(
      "Create Trigger keep_sclass Before Delete On Sclass When old.id=2 Begin "
      "Select Raise(Abort, 'kept'); End");
  const PageResult big = Run("action=delflei&id=1&type=all");
  // The error ends the procedure before its success message, so no alert is shown for a delete
  // that did not happen.
  EXPECT_EQ(big.body, kHead + "\r\n");
  ExpectOneLogLine(big, "delflei", "all");
  const PageResult small = Run("action=delsflei&ids=2");
  EXPECT_EQ(small.body, kHead + "\r\n");
  ExpectOneLogLine(small, "delsflei", "small");
  // Posts 1 to 3 belong to big category 1 and post 3 to small category 2. Still having five means
  // that neither request left a partial delete behind.
  EXPECT_EQ(Count("Select count(*) From info"), 5);
  EXPECT_EQ(Count("Select count(*) From Sclass"), 5);
}

TEST_F(CategoryTest, SmallDeleteTakesItsPostsWithoutAsking) {
  const std::string list = Run("action=sflei").body;
  // The script goes straight to the delete, without the question the big list asks. It passes the
  // id as "ids", not "id".
  EXPECT_TRUE(
      Contains(list, "function doing(ints){\r\n  location.href='?action=delsflei&ids='+ints;"));
  const PageResult r = Run("action=delsflei&ids=1");
  EXPECT_EQ(r.body, kHead + AlertGo("?action=sflei", "相关信息已经被成功删除"));
  EXPECT_EQ(Count("Select count(*) From Sclass Where id=1"), 0);
  EXPECT_EQ(Count("Select count(*) From info Where sid=1"), 0);
  // Posts 1 and 2 were in small category 1, so three of five remain.
  EXPECT_EQ(Count("Select count(*) From info"), 3);
  // The delete does not adjust the big category's counter; that takes a recount.
  EXPECT_EQ(Count("Select nums From Bclass Where id=1"), 5);
  EXPECT_EQ(Run("action=delsflei&ids=99").body,
            kHead + AlertGo("?action=sflei", "相关信息已经被成功删除"));
  // The second query has a valid number under the wrong name, so "ids" counts as missing and the
  // request is refused.
  for (const char* query : {"action=delsflei&ids=x", "action=delsflei&id=2"})
    EXPECT_EQ(Run(query).body, kHead + AlertBack("获取参数错误")) << query;
  EXPECT_EQ(Count("Select count(*) From Sclass"), 4);
}

// ---- Small-category list ----

TEST_F(CategoryTest, SmallListFiltersAndPagerAddresses) {
  struct Case {
    const char* query;
    std::vector<int> ids;
    // The address that the pager's links must start with, so that changing the page keeps the
    // filter.
    const char* base;
  };
  // Small category 5's big category is missing, so no list shows it.
  const Case cases[] = {
      {"", {1, 2, 3, 4}, "?action=sflei&types=0&bids=&"},
      {"types=0", {1, 2, 3, 4}, "?action=sflei&types=0&bids=&"},
      {"types=-1", {1, 2, 3, 4}, "?action=sflei&types=-1&bids=&"},
      {"types=4", {1, 2, 3, 4}, "?action=sflei&types=4&bids=&"},
      {"types=1", {1, 2, 3}, "?action=sflei&types=1&bids=&"},
      {"types=2", {4}, "?action=sflei&types=2&bids=&"},
      {"types=3&bids=1", {1, 2}, "?action=sflei&types=3&bids=1&"},
      {"types=1&bids=3", {1, 2, 3}, "?action=sflei&types=1&bids=&"},
      {"types=3&bids=7", {}, "?action=sflei&types=3&bids=7&"},
  };
  for (const Case& c : cases) {
    // A bids value counts only together with types=3. For "types=1&bids=3" the list shows 1, 2 and
    // 3, and the pager's address has an empty bids.
    const PageResult r = Run(std::string("action=sflei&") + c.query);
    EXPECT_EQ(ListedIds(r.body, "editsflei"), c.ids) << c.query;
    // The jump select is there even when the list has one page or no rows.
    EXPECT_TRUE(Contains(r.body, std::string("<select name='page'"))) << c.query;
    EXPECT_EQ(r.log, "") << c.query;
    // The jump select posts to the current address; the links carry the filter.
    if (!c.ids.empty()) continue;
    // Reached by the one case without rows, big category 7. Zero records still make one page, so
    // the pager never reads "page 1 of 0".
    EXPECT_TRUE(Contains(r.body, "第1页/共1页,每页20条/共0条记录</td><td>&nbsp;[<b>1</b>]"))
        << c.query;
  }
  // With one row to a page, page 2 must show exactly the second id of the unpaged list: for
  // types=1, whose list is 1, 2, 3, that is 2.
  site.Exec("Update config set pagenum=1 Where id=1");
  for (const Case& c : cases) {
    // A list with fewer than two rows has no second page to ask for.
    if (c.ids.size() < 2) continue;
    const PageResult r = Run(std::string("action=sflei&page=2&") + c.query);
    EXPECT_EQ(ListedIds(r.body, "editsflei"), std::vector<int>{c.ids[1]}) << c.query;
    // The link back to page 1 repeats the filter as it was asked for, even a value such as 4 that
    // filters nothing.
    EXPECT_TRUE(Contains(r.body, "[<a href='" + std::string(c.base) + "page=1'>1</a>]")) << c.query;
  }
  // A bare types=3 is an error because it needs a big category to filter by, and that number must
  // be whole. 70000 is out of range for the kind.
  for (const char* bad :
       {"types=abc", "types=3", "types=3&bids=x", "types=3&bids=1.5", "types=70000"}) {
    const PageResult r = Run(std::string("action=sflei&") + bad);
    EXPECT_EQ(r.body, kHead + "\r\n") << bad;
    ExpectOneLogLine(r, "sflei", bad);
  }
}

TEST_F(CategoryTest, SmallListRowsAndIndex) {
  // The ampersand has to be encoded both in the link's text and in its title attribute.
  site.Exec("Update Bclass set title='A&B' Where id=3");
  const std::string body = Run("action=sflei").body;
  // The row has two filter links: the kind leads to types=2, the big category to types=3 with
  // bids=3. The 0 is the counter, which the seed data did not set.
  EXPECT_TRUE(Contains(
      body,
      "<tr valign=top align=center bgcolor='#FFFFFF'><td>火锅</td><td><a "
      "href='?action=sflei&types=2' title='点击浏览商家黄页型的小类'>商家黄页</a></td><td><a "
      "href='?action=sflei&types=3&bids=3' title='点击浏览A&amp;B所有的小类'>A&amp;B</a></td>"
      "<td>0</td><td><a href='?action=countsflei&id=4' title='重新统计信息个数'><img "
      "src='images/count.gif' border=0></a>\u3000<a href='?action=editsflei&id=4' "
      "title='编辑信息'><img src='images/edit.gif' border=0></a>\u3000<a onclick='doing(4)' "
      "title='删除信息' style='cursor:hand'><img src='images/del.gif' border=0></a></td></tr>"));
  EXPECT_TRUE(Contains(body,
                       "<td><a href='?action=sflei&types=1' "
                       "title='点击浏览分类信息型的小类'>分类信息</a></td>"));
  // The index lists both kinds by number.
  EXPECT_TRUE(Contains(
      body,
      "<tr><td bgcolor='#FFFFFF'>&nbsp;<a title='点击浏览房产所有的小类' "
      "href='?action=sflei&types=3&bids=1'>房产</a>&nbsp;|&nbsp;<a title='点击浏览招聘所有的小类' "
      "href='?action=sflei&types=3&bids=2'>招聘</a>&nbsp;|&nbsp;<a "
      "title='点击浏览A&amp;B所有的小类' href='?action=sflei&types=3&bids=3'>A&amp;B</a>&nbsp;"
      "</td></tr>"));
  EXPECT_TRUE(Contains(body, "value=' 添加小分类 ' onclick=\"location.href='?action=addsflei';\""));
  EXPECT_TRUE(Contains(body, "value=' 添加大分类 ' onclick=\"location.href='?action=addflei';\""));
  EXPECT_TRUE(Contains(body, "<b>小分类列表</b>"));
  // A hand-made kind shows an empty kind cell.
  site.Exec("Update Sclass set type=3 Where id=4");
  // A kind outside 1 and 2 empties the cell but does not hide the row.
  EXPECT_TRUE(Contains(Run("action=sflei").body, "<td>火锅</td><td></td>"));
}

TEST_F(CategoryTest, SmallIndexBreaksAfterEverySeventhLink) {
  // Twelve more big categories, ids 10 to 21, join the three seeded ones, which makes 15 links:
  // enough for two breaks and a remainder.
  for (int id = 10; id < 22; ++id)
    site.Exec("Insert into Bclass (id, title, type) values (?, ?, 1)",
              {id, std::string("c").append(std::to_string(id))});
  const std::string body = Run("action=sflei").body;
  // The index is found by its first link, and the text is cut at the end of that table row so that
  // the links of the list below are not counted.
  const size_t from = body.find("<tr><td bgcolor='#FFFFFF'>&nbsp;<a title=");
  const std::string index = body.substr(from, body.find("</td></tr>", from) - from);
  std::string separators;
  const std::string end = "</a>&nbsp;";
  // Stops at the end of each link and notes what follows it: B for a line break, a bar for a bar,
  // a dot for neither.
  for (size_t at = index.find(end); at != std::string::npos; at = index.find(end, at + 1)) {
    const size_t after = at + end.size();
    separators += index.compare(after, 4, "<br>") == 0 ? 'B'
                  : index.compare(after, 1, "|") == 0  ? '|'
                                                       : '.';
  }
  // Six bars and a break cover links 1 to 7, the same again covers 8 to 14, and the dot stands for
  // link 15, the last, which has nothing after it.
  EXPECT_EQ(separators, "||||||B||||||B.");
}

TEST_F(CategoryTest, EmptySmallListShowsIndexEmptyRowAndOnePage) {
  site.Exec("Delete From Sclass");
  // The index is made from the big categories, so they have to go too for it to be empty.
  site.Exec("Delete From Bclass");
  const std::string body = Run("action=sflei").body;
  // The index keeps its frame and one empty cell when there is nothing to link to.
  EXPECT_TRUE(
      Contains(body, "<b>大分类列表</b></td></tr>\r\n<tr><td bgcolor='#FFFFFF'></td></tr>"));
  EXPECT_TRUE(Contains(body,
                       "<tr bgcolor='#EFEFE7'><td height='22' colspan='5' "
                       "bgcolor='#FFFFFF'>暂时没有信息</td></tr></table></td></tr></table><br>"
                       "<table border=0 align=center"));
  // 20 is the page size from the configuration row, and an empty list still counts as one page.
  EXPECT_TRUE(Contains(body, "第1页/共1页,每页20条/共0条记录"));
  EXPECT_TRUE(Contains(body, "<option value='1' selected>跳转到第1页</option>"));
  // No big category to choose: the add form's select is empty and its save is refused.
  EXPECT_TRUE(Contains(Run("action=addsflei").body,
                       "<span class='select1'><select name='Bid' id='Bid'></select></span>"));
  // A browser sends no value for a select without options, so Bid is left out of the form here.
  // The name is valid, which makes the big category the first failing check.
  EXPECT_EQ(
      Run("action=saveaddsflei", Fields{{"title", "新"}, {"Editor", "1"}, {"type", "1"}}).body,
      kHead + AlertBack("正确选择大类"));
}

// ---- Small-category forms and saves ----

TEST_F(CategoryTest, SmallSavesCheckTheirFieldsInOrder) {
  struct Case {
    Fields form;
    const char* message;
  };
  // The checks run in the order name, big category, form type, kind, and then repeated name. The
  // fourth row shows that digits followed by a letter are refused and not cut down to the leading
  // 1.
  const Case cases[] = {
      {{}, "请输入名称"},
      {{{"title", "''"}, {"Bid", "x"}}, "请输入名称"},
      {{{"title", "新"}, {"Bid", ""}, {"Editor", "x"}}, "正确选择大类"},
      {{{"title", "新"}, {"Bid", "1a"}, {"Editor", "1"}, {"type", "1"}}, "正确选择大类"},
      {{{"title", "新"}, {"Bid", "1"}, {"Editor", ""}, {"type", "x"}}, "正确选择编辑器"},
      {{{"title", "新"}, {"Bid", "1"}, {"Editor", "1"}, {"type", ""}}, "正确选择类型"},
      {{{"title", "新"}, {"Bid", "1"}, {"Editor", "1"}, {"type", "1-"}}, "正确选择类型"},
      // A title of a small category of another big category counts too.
      {{{"title", "火锅"}, {"Bid", "1"}, {"Editor", "1"}, {"type", "1"}}, "名字重复"},
      // A taken title is named only once the numbers are right.
      {{{"title", "火锅"}, {"Bid", "x"}, {"Editor", "1"}, {"type", "1"}}, "正确选择大类"},
      {{{"title", "火锅"}, {"Bid", "1"}, {"Editor", "1"}, {"type", "x"}}, "正确选择类型"},
  };
  // A title with letter case is needed here for the same reason as in the big-category test; the
  // row renamed is not the one the edit below targets.
  site.Exec("Update Sclass set title='Pets' Where id=3");
  for (const char* action : {"saveaddsflei", "saveeditsflei&id=1"}) {
    for (const Case& c : cases) {
      const PageResult r = Run(std::string("action=") + action, c.form);
      EXPECT_EQ(r.body, kHead + AlertBack(c.message)) << action << " " << c.message;
    }
    EXPECT_EQ(Run(std::string("action=") + action,
                  Fields{{"title", "pETS"}, {"Bid", "1"}, {"Editor", "1"}, {"type", "1"}})
                  .body,
              kHead + AlertBack("名字重复"))
        << action;
  }
  // Two actions with eleven refused forms each must leave the five rows as they were; the next
  // line checks that row 1 still has its title, big category 1 and form type 1.
  EXPECT_EQ(Count("Select count(*) From Sclass"), 5);
  EXPECT_EQ(TextOf(site.Scalar("Select title || bid || Editor From Sclass Where id=1")), "出租11");
}

TEST_F(CategoryTest, SmallAddAndEditStoreTheirNumbers) {
  // Neither the big category nor the form type is looked up.
  PageResult r = Run("action=saveaddsflei",
                     Fields{{"title", "宠'物"}, {"Bid", "77"}, {"Editor", "12"}, {"type", "2"}});
  // Big category 77 does not exist and form type 12 is beyond the nine the form offers, yet the
  // save succeeds because it asks for numbers and nothing more.
  EXPECT_EQ(r.body, kHead + AlertGo("?action=sflei", "添加成功"));
  // The seeded ids end at 5, so this reads the new row: quote dropped, form type stored as an
  // integer, counter at 0.
  EXPECT_EQ(TextOf(site.Scalar("Select title || '/' || bid || '/' || typeof(Editor) || Editor || "
                               "'/' || type || '/' || nums From Sclass Where id>5")),
            "宠物/77/integer12/2/0");
  // Gives the counter a value that is neither 0 nor the row's post count, so the check below can
  // tell that the edit neither reset nor recounted it.
  site.Exec("Update Sclass set nums=9 Where id=1");
  r = Run("action=saveeditsflei&id=1",
          Fields{{"title", "出租"}, {"Bid", "2"}, {"Editor", "5"}, {"type", "1"}});
  EXPECT_EQ(r.body, kHead + AlertGo("?action=sflei", "修改成功"));
  // Reads as title, big category 2, form type 5, kind 1 and the untouched counter 9.
  EXPECT_EQ(TextOf(site.Scalar("Select title || bid || Editor || type || nums From Sclass "
                               "Where id=1")),
            "出租2519");
  // Moving it leaves its posts where they were.
  EXPECT_EQ(Count("Select count(*) From info Where sid=1 and bid=1"), 2);
  // Both the id and the title are bad, and the message is the one for the id, so the id is checked
  // first.
  EXPECT_EQ(Run("action=saveeditsflei&id=x", Fields{{"title", ""}}).body,
            kHead + AlertBack("获取参数错误"));
}

TEST_F(CategoryTest, SmallAddFormOffersBigCategoriesKindsAndFormTypes) {
  const std::string body = Run("action=addsflei").body;
  EXPECT_TRUE(Contains(body, "action='?action=saveaddsflei'>"));
  EXPECT_TRUE(Contains(body, "<b>添加小分类信息</b>"));
  // By kind, then sort number; none marked.
  EXPECT_TRUE(Contains(body,
                       "<select name='Bid' id='Bid'><option value='2'>招聘</option><option "
                       "value='1'>房产</option><option value='3'>餐饮</option></select>"));
  // The nine form types are offered with the first one marked, so a form sent without a choice
  // still passes that check.
  EXPECT_TRUE(Contains(
      body,
      "<select name='Editor' id='Editor'><option value='1' selected>房屋出租求租类</option>"
      "<option value='2'>房屋出售求购类</option><option value='3'>商铺及写字楼类</option>"
      "<option value='4'>跳蚤市场信息类</option><option value='5'>求职简历类</option><option "
      "value='6'>企业招聘类</option><option value='7'>兼职信息类</option><option "
      "value='8'>交友征婚类</option><option value='9'>其他通用类</option></select>"));
  EXPECT_TRUE(Contains(body, "<option value='1' selected>分类信息</option>"));
  // The counter has no name on this form and is therefore not posted. There is no recount link
  // beside it, as the row does not exist yet.
  EXPECT_TRUE(Contains(body,
                       "信息个数:</td><td height='22' bgcolor='#FFFFFF'><input "
                       "type='text' value='0' size='10' readonly></td>"));
  EXPECT_TRUE(Contains(body, "onclick=\"location.href='?action=sflei';\""));
}

TEST_F(CategoryTest, SmallEditFormPreselectsTheRowsChoices) {
  // Row 4 has big category 3, kind 2 and form type 9. None of them is the first option of its
  // select, so a default mark cannot pass for the stored choice.
  PageResult r = Run("action=editsflei&id=4");
  EXPECT_EQ(r.log, "");
  EXPECT_TRUE(Contains(r.body, "action='?action=saveeditsflei&id=4'>"));
  EXPECT_TRUE(Contains(r.body, "id='title' value='火锅'>"));
  EXPECT_TRUE(Contains(r.body, "<option value='3' selected>餐饮</option>"));
  EXPECT_TRUE(Contains(r.body, "<option value='2' selected>商家黄页</option>"));
  EXPECT_TRUE(Contains(r.body, "<option value='9' selected>其他通用类</option>"));
  EXPECT_TRUE(Contains(r.body, "readonly>&nbsp;<a href='?action=countsflei&id=4' "));
  // Hand-made values preselect nothing.
  site.Exec("Update Sclass set type=3, Editor=12, bid=99 Where id=4");
  r = Run("action=editsflei&id=4");
  // The whole form is searched: none of the three selects may fall back to marking an option when
  // the stored value is not among those offered.
  EXPECT_FALSE(Contains(r.body, " selected>"));
  // As with big categories, an id without a row leaves the form cut off before the name field and
  // logs one line.
  r = Run("action=editsflei&id=99");
  EXPECT_FALSE(Contains(r.body, "分类名称:"));
  ExpectOneLogLine(r, "editsflei", "99");
}

}  // namespace
}  // namespace kestro::testing
