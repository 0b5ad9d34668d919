// The console page: its administrator gate and dispatch, the post list with its filters and bars,
// recommending and un-recommending a post, and the batch delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "support/console_fixture.h"

namespace kestro::testing {
namespace {

using script::AlertGo;

// The frame every console response opens with.
const std::string& kHead = kConsoleHead;

// The ids of the rows a list shows, in their order.
std::vector<int> ListedIds(const std::string& body) {
  // The marker stops right at the opening quote of a row's tick box value, so the ids come from
  // the boxes the batch delete posts and not from the title or icon links.
  return IdsAfter(body, "<input name='pm_id' type='checkbox' id='pm_id' value='");
}

// Googletest builds a new fixture object for each test, so the constructor below seeds these rows
// anew. Within one test, changes made by one request are seen by the next.
class ConsoleTest : public ConsoleFixture {
 protected:
  ConsoleTest() {
    // Big categories: two of posts, one of merchants, the complaint category 22.
    site.Exec(
        "Insert into Bclass (id, title, type, \"order\") values (1, '房产', 1, 1), "
        "(2, '招聘', 1, 2), (3, '餐饮商家', 2, 3), (22, '投诉', 1, 9)");
    // Small category 6 belongs to big category 1 but has type 2, so a bar that selected by bid
    // alone would wrongly show it. Category 4 is the only one under merchant category 3.
    site.Exec(
        "Insert into Sclass (id, title, bid, type) values (1, '出租', 1, 1), (2, '出售', 1, 1), "
        "(3, '全职', 2, 1), (4, '火锅', 3, 2), (5, '投诉类', 22, 1), (6, '商铺', 1, 2)");
    // Post 5's small category is gone; post 4 is a complaint posted in category 22.
    site.Exec(
        "Insert into info (id, title, bid, sid, tuijian, addtime) values "
        "(1, '两室一厅出租', 1, 1, 1, '2008-07-31 09:05:03'), "
        "(2, '<b>急售</b> & \"学区\" ''房''', 1, 2, 2, '2009-01-02 13:14:15'), "
        "(3, '招聘厨师', 2, 3, 4, '2010-03-04 05:06:07'), "
        "(4, '投诉某商家', 22, 5, 1, '2010-05-06 07:08:09'), "
        "(5, '无类别', 1, 99, 1, '2010-06-07 08:09:10'), "
        "(6, '招聘司机', 2, 3, 2, 'not a date')");
  }

  // Reads the stored value directly, so a test can tell a change in the database from a page that
  // merely reports one.
  int Status(int id) { return CLng(site.Scalar("Select tuijian From info Where id=?", {id})); }
  int Posts() { return CLng(site.Scalar("Select count(*) From info")); }
};

// ---- Gate and dispatch ----

TEST_F(ConsoleTest, WithoutAdministratorSessionRedirectsToSignOutAndRunsNothing) {
  // The three values cover a key that was never set, an empty string and a stored Null. The first
  // is left out of the session by the IsEmpty test below.
  for (const Variant& value : {Variant(), Variant(""), Variant::Null()}) {
    // A session of its own replaces the fixture's, so nothing set there can open the gate.
    asp::Session visitor;
    if (!value.IsEmpty()) visitor.Set(kSignedInKey, value);
    // The request names an operation that writes. Post 1 starts at status 1 and would become 2, so
    // the unchanged status below shows that the gate stops the page before dispatch, beyond
    // sending the redirect.
    const PageResult r = site.Run<main>("action=tuijianinfo&id=1", visitor);
    EXPECT_EQ(r.redirect, "index.asp?action=Logout");
    EXPECT_EQ(Status(1), 1);
  }
}

TEST_F(ConsoleTest, AnyNonEmptyAdministratorValuePasses) {
  // The gate tests only that the value is not empty; it does not compare it with any account name.
  session.Set(kSignedInKey, Variant("someone-else"));
  const PageResult r = Run("action=tuijianinfo&id=1");
  EXPECT_FALSE(r.redirect);
  EXPECT_EQ(Status(1), 2);
}

TEST_F(ConsoleTest, OnlyTheExactOperationNameRuns) {
  EXPECT_TRUE(Contains(Run("action=infolist").body, "分类信息列表"));
  // InSql drops the apostrophe before the comparison.
  EXPECT_TRUE(Contains(Run("action=info%27list").body, "分类信息列表"));
  // Other case, a blank, no key and an unknown name: the frame's lines alone.
  for (const char* query :
       {"action=InfoList", "action=infolist%20", "", "action=nothing", "action=Changgui"}) {
    // The body is compared whole, so a single extra character of output fails the case.
    // "infolist%20" keeps its trailing blank after decoding, which shows that the name is not
    // trimmed.
    const PageResult r = Run(query);
    EXPECT_EQ(r.body, kHead + "\r\n") << query;
    EXPECT_EQ(r.log, "") << query;
  }
}

TEST_F(ConsoleTest, OperationKeyIsReadFromTheQueryStringOnly) {
  // The same name that shows the list from the query string is sent as a form field here, and the
  // page behaves as if no operation was given.
  const PageResult r = Run("", Fields{{"action", "infolist"}});
  EXPECT_EQ(r.body, kHead + "\r\n");
}

// ---- Post list ----

TEST_F(ConsoleTest, UnfilteredListLeavesOutComplaintsAndPostsWithoutCategories) {
  const PageResult r = Run("action=infolist");
  // Post 4 is left out for its category 22 and post 5 because small category 99 has no row.
  // Category 22 still appears in the bar below, since that selects categories by type and not by
  // what the list shows.
  EXPECT_EQ(ListedIds(r.body), (std::vector<int>{6, 3, 2, 1}));
  EXPECT_EQ(r.log, "");
  // The big-category bar holds the kind-1 categories by id; with no big category chosen the
  // small-category bar asks for one.
  EXPECT_TRUE(Contains(
      r.body,
      "<tr><td bgcolor='#FFFFFF'>&nbsp;<a onclick=\"location.href='?action=infolist&Bid=1&Sid=';\" "
      "title='点击浏览房产所有的小分类以及分类信息' style='cursor:hand'>房产</a>&nbsp;|"
      "&nbsp;<a onclick=\"location.href='?action=infolist&Bid=2&Sid=';\" "
      "title='点击浏览招聘所有的小分类以及分类信息' style='cursor:hand'>招聘</a>&nbsp;|"
      "&nbsp;<a onclick=\"location.href='?action=infolist&Bid=22&Sid=';\" "
      "title='点击浏览投诉所有的小分类以及分类信息' style='cursor:hand'>投诉</a>&nbsp;</td></tr>"));
  EXPECT_FALSE(Contains(r.body, "餐饮商家"));
  EXPECT_TRUE(Contains(r.body, "<tr><td bgcolor='#FFFFFF'>请选择大分类</td></tr>"));
  EXPECT_TRUE(Contains(
      r.body, "   <br><form name='form2' method='post' action='?action=batDelinfos'>\r\n"));
  EXPECT_TRUE(Contains(r.body, "   <SCRIPT lanuage=\"Javascript\">\r\nfunction selectAll() {"));
  EXPECT_TRUE(Contains(
      r.body,
      "<tr valign=top bgcolor='#FFFFFF'><td Align=center>选择</td><td><b>信息标题</b></td><td "
      "Align=center>大分类</td><td Align=center>小分类</td><td Align=center>添加时间</td><td "
      "Align=center>管理项目</td></tr><tr valign=top bgcolor='#FFFFFF'>"));
  // The batch form's buttons close the list, and the pager follows.
  EXPECT_TRUE(Contains(r.body,
                       "</tr></table><br><input type='button' name='selectall' id='selectall' "
                       "value='全选' onfocus='selectAll();this.blur();'>&nbsp;<input "
                       "type='submit' name='Submit' value='删除所选' onfocus='this.blur();'>"
                       "</td></tr></table></form>\r\n<table border=0 align=center"));
  // The pager's total has to follow the same conditions as the rows: six posts are stored, two are
  // left out, and 4 records at 20 a page make one page.
  EXPECT_TRUE(Contains(r.body, "第1页/共1页,每页20条/共4条记录"));
}

TEST_F(ConsoleTest, ListRowCarriesItsLinksDateAndIcons) {
  // Post 1 is traced through the whole row: its date 2008-07-31 09:05:03 comes out as 08-07-31
  // 09:05.03, with a two-digit year and a dot before the seconds.
  const std::string body = Run("action=infolist").body;
  EXPECT_TRUE(Contains(
      body,
      "<tr valign=top bgcolor='#FFFFFF'><td Align=center><input name='pm_id' type='checkbox' "
      "id='pm_id' value='1' class='noinp'></td><td><a href='../show.asp?id=1&Sid=1&Bid=1' "
      "target='_blank'>两室一厅出租</a></td><td align=center><a "
      "href='?action=infolist&Bid=1&Sid='>房产</a></td><td align=center><a "
      "href='?action=infolist&Bid=1&Sid=1'>出租</a></td><td Align=center>08-07-31 09:05.03</td>"
      "<td Align=center><a href='?action=tuijianinfo&id=1' title='推荐该信息'><img "
      "src='images/icon1.gif' border=0></a>\u3000<a href='?action=editfinfo&id=1' "
      "title='编辑该信息'><img src='images/edit.gif' border=0></a>\u3000<a "
      "href='?action=delfinfo&id=1' title='删除该信息'><img src='images/del.gif' "
      "border=0></a></td></tr>"));
  // Status 2 offers the end of recommendation; 1 and 4 offer the recommendation.
  EXPECT_TRUE(Contains(body,
                       "<a href='?action=untuijianinfo&id=2' title='不再推荐该信息'><img "
                       "src='images/icon6.gif' border=0></a>"));
  EXPECT_TRUE(Contains(body, "<a href='?action=tuijianinfo&id=3' title='推荐该信息'>"));
  // The closing quote is part of the search, so a longer id that merely begins with 2 could not
  // match.
  EXPECT_FALSE(Contains(body, "?action=tuijianinfo&id=2'"));
  // A value that is no date shows the template itself.
  EXPECT_TRUE(Contains(body, "<td Align=center>{y}-{M}-{D} {H}:{MI}.{S}</td>"));
}

TEST_F(ConsoleTest, TitleHoldingMarkupIsShownEncoded) {
  // Post 2's title has a tag, an ampersand, double quotes and apostrophes; the doubled apostrophes
  // in the seed are SQL escapes for single ones.
  const std::string body = Run("action=infolist").body;
  EXPECT_TRUE(Contains(body,
                       "target='_blank'>&lt;b&gt;急售&lt;/b&gt; &amp; &quot;学区&quot; "
                       "&#39;房&#39;</a>"));
  EXPECT_FALSE(Contains(body, "<b>急售"));
}

TEST_F(ConsoleTest, CategoryTitlesAreEncodedInBarsAndCells) {
  // The apostrophe matters most here: the bar puts the title inside a single-quoted attribute,
  // which a raw apostrophe would end early.
  site.Exec("Update Bclass set title='<i>房</i>''s' Where id=1");
  site.Exec("Update Sclass set title='a&b' Where id=1");
  // The big category must be chosen, or the small-category bar would show its prompt and not the
  // title under test.
  const std::string body = Run("action=infolist&Bid=1").body;
  EXPECT_TRUE(Contains(body,
                       "title='点击浏览&lt;i&gt;房&lt;/i&gt;&#39;s所有的小分类以及分类信息' "
                       "style='cursor:hand'>&lt;i&gt;房&lt;/i&gt;&#39;s</a>"));
  EXPECT_TRUE(Contains(body,
                       "<a title='点击浏览a&amp;b所有的信息' "
                       "href='?action=infolist&Bid=1&Sid=1'>a&amp;b</a>"));
  // The closing cell tag tells the list cell's link from the bar's link to the same address, which
  // is followed by a blank entity.
  EXPECT_TRUE(Contains(body, "href='?action=infolist&Bid=1&Sid=1'>a&amp;b</a></td>"));
  EXPECT_FALSE(Contains(body, "<i>"));
}

TEST_F(ConsoleTest, FiltersChooseTheRows) {
  struct Case {
    const char* query;
    std::vector<int> ids;
  };
  // Conditions narrow each other. The recommended-only filter keeps status 2, posts 6 and 2; Bid=1
  // keeps 2 and 1; both together leave post 2. A small category of 0 counts as none chosen, and -7
  // is a valid number that names no category, so it gives an empty list and no error.
  const Case cases[] = {
      {"types=tuijian", {6, 2}},
      {"types=TuiJian", {6, 3, 2, 1}},  // the comparison is exact
      {"Bid=1", {2, 1}},                // post 5's small category is gone
      {"Bid=22", {4}},                  // the complaint category on request
      {"Bid=1&Sid=2", {2}},
      {"Bid=1&Sid=0", {2, 1}},
      {"Bid=&Sid=2", {6, 3, 2, 1}},  // a small category alone is ignored
      {"Sid=abc", {6, 3, 2, 1}},     // and not even converted
      {"Bid=1&types=tuijian", {2}},
      {"Bid=2&Sid=3&types=tuijian", {6}},
      {"Bid=3", {}},
      {"Bid=-7", {}},
  };
  for (const Case& c : cases) {
    const PageResult r = Run(std::string("action=infolist&") + c.query);
    EXPECT_EQ(ListedIds(r.body), c.ids) << c.query;
    // An empty result must stay silent. The log is for values that fail to convert, which the test
    // of sixteen-bit numbers covers.
    EXPECT_EQ(r.log, "") << c.query;
  }
}

TEST_F(ConsoleTest, BigCategoryFilterFillsTheSmallCategoryBar) {
  const std::string body = Run("action=infolist&Bid=1").body;
  // Only the kind-1 small categories of big category 1; links carry no recommended-only filter.
  EXPECT_TRUE(Contains(body,
                       "<tr><td bgcolor='#FFFFFF'>&nbsp;<a title='点击浏览出租所有的信息' "
                       "href='?action=infolist&Bid=1&Sid=1'>出租</a>&nbsp;|&nbsp;<a "
                       "title='点击浏览出售所有的信息' href='?action=infolist&Bid=1&Sid=2'>出售</a>"
                       "&nbsp;</td></tr>"));
  EXPECT_FALSE(Contains(body, "商铺"));
  // Category 3 holds merchant categories only, so its bar asks for a big category.
  EXPECT_TRUE(Contains(Run("action=infolist&Bid=3").body, "请选择大分类"));
}

TEST_F(ConsoleTest, BarBreaksAfterEverySeventhCategory) {
  for (int id = 30; id < 36; ++id)
    site.Exec("Insert into Bclass (id, title, type) values (?, ?, 1)",
              {id, "c" + std::to_string(id)});
  // With 1, 2, 22 and 30..35 there are nine kind-1 categories: "|" between the first seven, "<br>"
  // after the seventh, "|" between the eighth and the ninth, nothing after the last.
  const std::string body = Run("action=infolist").body;
  // The search starts at the first big-category link and the cut below ends at that cell, so the
  // small-category bar and the list's own links are not counted.
  const size_t from = body.find("<tr><td bgcolor='#FFFFFF'>&nbsp;<a onclick");
  const std::string bar = body.substr(from, body.find("</td></tr>", from) - from);
  std::string separators;
  // Each category ends with this text, so every hit adds one character to the result: B for a
  // break, | for a bar, and a dot for anything else.
  for (size_t at = bar.find("</a>&nbsp;"); at != std::string::npos;
       at = bar.find("</a>&nbsp;", at + 1)) {
    const size_t after = at + std::string("</a>&nbsp;").size();
    // After the last category the position equals the bar's length. compare accepts that and finds
    // nothing equal, so the last category falls through to the dot.
    if (bar.compare(after, 4, "<br>") == 0)
      separators += "B";
    else if (bar.compare(after, 1, "|") == 0)
      separators += "|";
    else
      separators += ".";
  }
  // Nine characters for nine categories: six bars, the break after the seventh, one bar, and the
  // dot of the last.
  EXPECT_EQ(separators, "||||||B|.");
}

TEST_F(ConsoleTest, FilterThatIsNoSixteenBitNumberShowsNothingAndIsLogged) {
  // The range is -32768 to 32767, so 40000 and -32769 both fall outside it. 2.5 is refused and not
  // rounded. Sid=x fails here because Bid=1 comes with it; without a big category it would not be
  // looked at.
  for (const char* query : {"Bid=abc", "Bid=40000", "Bid=2.5", "Bid=1&Sid=x", "Bid=1&Sid=-32769"}) {
    const PageResult r = Run(std::string("action=infolist&") + query);
    EXPECT_EQ(r.body, kHead + "\r\n") << query;
    const auto lines = LogMessages(r.log);
    ASSERT_EQ(lines.size(), 1u) << query;
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, infolist: ", 0), 0u) << lines[0];
  }
  // The two failures stay distinguishable in the log: text that is no number, and a number that is
  // too large.
  EXPECT_EQ(LogMessages(Run("action=infolist&Bid=abc").log)[0],
            "\\Manage\\main.asp, infolist: Type mismatch");
  EXPECT_EQ(LogMessages(Run("action=infolist&Bid=40000").log)[0],
            "\\Manage\\main.asp, infolist: Overflow");
}

TEST_F(ConsoleTest, EmptyListShowsTheEmptyRowAndOnePage) {
  site.Exec("Delete From info");
  const std::string body = Run("action=infolist").body;
  EXPECT_TRUE(Contains(body,
                       "<tr bgcolor='#EFEFE7'><td height='22' colspan='6'><b>分类信息列表</b></td>"
                       "</tr>\r\n<tr bgcolor='#EFEFE7'><td height='22' colspan='6' "
                       "bgcolor='#FFFFFF'>暂时没有信息</td></tr></table><br><input type='button'"));
  // The column headings belong to the rows and are left out with them, while the batch form's
  // buttons stay.
  EXPECT_FALSE(Contains(body, "<td Align=center>选择</td>"));
  // No records still count as one page, so the pager has a current page to show.
  EXPECT_TRUE(Contains(body, "第1页/共1页,每页20条/共0条记录</td><td>&nbsp;[<b>1</b>]&nbsp;</td>"));
}

// ---- Recommendation ----

TEST_F(ConsoleTest, RecommendAndEndRecommendation) {
  struct Case {
    const char* action;
    int id;
    int before;
    int after;
    const char* message;
  };
  // The cases depend on their order, because post 3 goes from 4 to 2 in the second and from 2 to 1
  // in the fourth. Ending a recommendation stores 1 and does not bring back the earlier 4.
  const Case cases[] = {
      {"tuijianinfo", 1, 1, 2, "信息推荐成功，被推荐的信息将会着重显示。"},
      {"tuijianinfo", 3, 4, 2, "信息推荐成功，被推荐的信息将会着重显示。"},  // a complaint too
      {"untuijianinfo", 2, 2, 1, "该信息已经被取消推荐。"},
      {"untuijianinfo", 3, 2, 1, "该信息已经被取消推荐。"},
  };
  for (const Case& c : cases) {
    // Checking the status first catches a reordered table and shows that the request made the
    // change.
    EXPECT_EQ(Status(c.id), c.before) << c.action << c.id;
    const PageResult r = Run(std::string("action=") + c.action + "&id=" + std::to_string(c.id));
    EXPECT_EQ(r.body, kHead + AlertGo("?action=infolist", c.message)) << c.action << c.id;
    EXPECT_EQ(Status(c.id), c.after) << c.action << c.id;
    EXPECT_EQ(r.log, "");
  }
}

TEST_F(ConsoleTest, RecommendationOfMissingPostIsLoggedWithoutMessage) {
  for (const char* action : {"tuijianinfo", "untuijianinfo"}) {
    // 999 is a well-formed id, so it passes the number check and fails only once the post is
    // looked for. That is why the outcome is a log line and not the message for a bad id.
    const PageResult r = Run(std::string("action=") + action + "&id=999");
    EXPECT_EQ(r.body, kHead + "\r\n") << action;
    const auto lines = LogMessages(r.log);
    ASSERT_EQ(lines.size(), 1u) << action;
    EXPECT_EQ(lines[0].rfind(std::string("\\Manage\\main.asp, ") + action + ": ", 0), 0u)
        << lines[0];
  }
}

TEST_F(ConsoleTest, RecommendationRefusesAnIdThatIsNoWholeNumber) {
  // Each goes back with the message; "1 or 1=1" and the like never reach the statement.
  for (const char* id : {"", "x", "1%20or%201=1", "2.5", "99999999999"}) {
    // Both operations take the same inputs, so neither can lose its check unnoticed. 99999999999
    // is all digits but too large, which shows that testing for digits alone would not do.
    for (const char* action : {"tuijianinfo", "untuijianinfo"}) {
      const PageResult r = Run(std::string("action=") + action + "&id=" + id);
      EXPECT_EQ(r.body, kHead + AlertGo("javascript:history.back(1)", "获取信息错误"))
          << action << " " << id;
      EXPECT_EQ(r.log, "");
    }
  }
  // Post 1 would move to 2 if a recommendation got through, and post 2 to 1 if an ending did, so
  // these two rows reveal either.
  EXPECT_EQ(Status(1), 1);
  EXPECT_EQ(Status(2), 2);
}

// ---- Batch delete ----

TEST_F(ConsoleTest, BatchDeleteRemovesTheTickedPostsOnly) {
  // Two more posts make eight. Deleting 3, 5 and 8 leaves 1, 2, 4, 6 and 7, the five counted
  // below; post 5 goes too, although the unfiltered list does not show it.
  site.Exec("Insert into info (id, title, bid, sid) values (7, 'a', 1, 1), (8, 'b', 1, 1)");
  // Both comments hang on posts that are about to be deleted, and the counter set next belongs to
  // the category of posts 5 and 8, so any cascade would show in the last two checks.
  site.Exec("Insert into GuestBook (Objid, content) values (3, 'c3'), (5, 'c5')");
  site.Exec("Update Bclass set nums=7 Where id=1");
  const PageResult r = Run("action=batDelinfos", Fields{{"pm_id", "3, 5, 8"}});
  EXPECT_EQ(r.body, kHead + AlertGo("?action=infolist", "信息已经批量删除成功."));
  EXPECT_EQ(CLng(site.Scalar("Select count(*) From info Where id in (3,5,8)")), 0);
  EXPECT_EQ(Posts(), 5);
  // Comments and counters are the single delete's business.
  EXPECT_EQ(CLng(site.Scalar("Select count(*) From GuestBook")), 2);
  EXPECT_EQ(CLng(site.Scalar("Select nums From Bclass Where id=1")), 7);
}

TEST_F(ConsoleTest, BatchDeleteTakesRepeatedFieldsAndIdsThatNameNoPost) {
  // The host joins repeated fields with ", ".
  const PageResult r = Run("action=batDelinfos", Fields{{"pm_id", "1"}, {"pm_id", "999"}});
  EXPECT_EQ(r.body, kHead + AlertGo("?action=infolist", "信息已经批量删除成功."));
  // Only post 1 of the six is gone; the unknown id 999 neither stops the delete nor changes the
  // message.
  EXPECT_EQ(Posts(), 5);
}

TEST_F(ConsoleTest, BatchDeleteWithNothingTickedGoesBackToTheList) {
  // The first case sends no form at all, the second a field of blanks, and both count as nothing
  // ticked.
  for (const std::optional<Fields>& form :
       {std::optional<Fields>(), std::optional<Fields>(Fields{{"pm_id", "  "}})}) {
    const PageResult r = Run("action=batDelinfos", form);
    EXPECT_EQ(r.body, kHead + AlertGo("?action=infolist", "请选择需要删除的信息."));
  }
  EXPECT_EQ(Posts(), 6);
}

TEST_F(ConsoleTest, BatchDeleteWithAnEntryThatIsNoWholeNumberDeletesNothing) {
  // Each list starts with the valid id 3, so deleting entry by entry would lose post 3 before the
  // bad one was met. The entries must all be checked first. Empty entries count as bad, 5.0 is
  // refused despite its whole value, and the oversized number is logged as a type mismatch, not as
  // an overflow.
  for (const char* list : {"3, x", "3,,5", "3,", "3) or (1=1", "3, 5.0", "3, 99999999999"}) {
    const PageResult r = Run("action=batDelinfos", Fields{{"pm_id", list}});
    EXPECT_EQ(r.body, kHead + "\r\n") << list;
    EXPECT_EQ(LogMessages(r.log),
              std::vector<std::string>{"\\Manage\\main.asp, batDelinfos: Type mismatch"})
        << list;
  }
  EXPECT_EQ(Posts(), 6);
}

}  // namespace
}  // namespace kestro::testing
