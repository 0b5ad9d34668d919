// The console's list pager, through the post list: which page a request shows, which rows it
// holds, and the navigation row written under the list, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_fixture.h"

namespace kestro::testing {
namespace {

const std::string kNavStart =
    "<table border=0 align=center cellpadding=0 cellspacing=0><tr><td>\r\n";

// The navigation a list ends with (the dispatcher's CR LF follows it).
std::string Navigation(const std::string& body) {
  const size_t at = body.rfind(kNavStart);
  if (at == std::string::npos || body.size() < at + 2) return {};
  return body.substr(at, body.size() - at - 2);
}

// The page links of a navigation row in short, read from its text: "[n]" the page shown, "n" a link
// to page n, "«" the link to the first page and "»n" the link to the last page n, separated by
// blanks. Anything else in the link cell shows character by character, so that a changed spelling
// shows in the comparison.
std::string Links(const std::string& nav, const std::string& base = "?action=infolist&") {
  const std::string open = "</td><td>&nbsp;", close = "</td><form";
  const size_t from = nav.find(open);
  const size_t to = from == std::string::npos ? from : nav.find(close, from);
  if (to == std::string::npos) return "<no link cell>";
  const std::string cell = nav.substr(from + open.size(), to - from - open.size());
  struct Token {
    std::string open, close, mark;  // a number stands between open and close
  };
  const Token tokens[] = {
      {"<a title=首页 href='" + base, "'><font face=webdings>9</font></a>", "«"},
      {"[<b>", "</b>]&nbsp;", "[]"},
      {"[<a href='" + base + "page=", "</a>]&nbsp;", ""},
      {"<a title=末页 href='" + base + "page=", "'><font face=webdings>:</font></a>", "»"},
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < cell.size();) {
    bool matched = false;
    for (const Token& t : tokens) {
      if (cell.compare(i, t.open.size(), t.open) != 0) continue;
      size_t at = i + t.open.size();
      const size_t digits = at;
      while (at < cell.size() && cell[at] >= '0' && cell[at] <= '9')
        ++at;
      std::string n = cell.substr(digits, at - digits);
      // A link to a page shows the page's number as its text.
      const std::string close = t.mark.empty() ? "'>" + n + t.close : t.close;
      if (cell.compare(at, close.size(), close) != 0) continue;
      out.push_back(t.mark == "[]" ? "[" + n + "]" : t.mark + n);
      i = at + close.size();
      matched = true;
      break;
    }
    if (!matched) out.push_back(std::string(1, cell[i++]));
  }
  std::string joined;
  for (const std::string& t : out)
    joined += (joined.empty() ? "" : " ") + t;
  return joined;
}

// How often `part` stands in `text`.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The jump select offers every page, the page shown selected.
void ExpectJumpSelect(const std::string& nav, int64_t page, int64_t count) {
  EXPECT_EQ(Occurrences(nav, "<option value='"), static_cast<size_t>(count));
  EXPECT_EQ(Occurrences(nav, " selected>"), 1u);
  EXPECT_TRUE(Contains(nav, "<option value='" + std::to_string(page) + "' selected>跳转到第" +
                                std::to_string(page) + "页</option>\r\n"));
}

std::vector<int> ListedIds(const std::string& body) {
  return IdsAfter(body, "<input name='pm_id' type='checkbox' id='pm_id' value='");
}

class PagerTest : public ConsoleFixture {
 protected:
  PagerTest() {
    site.Exec("Insert into Bclass (id, title, type) values (1, 'b', 1)");
    site.Exec("Insert into Sclass (id, title, bid, type) values (1, 's', 1, 1)");
  }
  // Posts 1..n and the page size.
  void Posts(int n, int page_size) {
    site.Exec(
        "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM k WHERE x<?) "
        "INSERT INTO info (id, title, bid, sid) SELECT x, 'p', 1, 1 FROM k",
        {n});
    site.Exec("Update config set pagenum=? Where id=1", {page_size});
  }
  PageResult List(const std::string& query, const std::optional<Fields>& form = std::nullopt) {
    return Run("action=infolist" + query, form);
  }
};

TEST_F(PagerTest, ThreePagesSpelledOut) {
  Posts(25, 10);
  const PageResult r = List("&page=2");
  EXPECT_EQ(
      Navigation(r.body),
      "<table border=0 align=center cellpadding=0 cellspacing=0><tr><td>\r\n"
      "第2页/共3页,每页10条/共25条记录</td><td>&nbsp;"
      "[<a href='?action=infolist&page=1'>1</a>]&nbsp;[<b>2</b>]&nbsp;"
      "[<a href='?action=infolist&page=3'>3</a>]&nbsp;"
      "</td><form name='changepage' method='post' action=''><td align='right'>&nbsp;\r\n"
      "<span class='select1'><select name='page' onchange='document.changepage.submit();'>\r\n"
      "<option value='1'>跳转到第1页</option>\r\n"
      "<option value='2' selected>跳转到第2页</option>\r\n"
      "<option value='3'>跳转到第3页</option>\r\n"
      "</select></span></td></form></tr></table>");
  EXPECT_EQ(ListedIds(r.body), (std::vector<int>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6}));
  EXPECT_EQ(r.log, "");
}

TEST_F(PagerTest, EmptyListIsOnePageWithNoRecords) {
  site.Exec("Update config set pagenum=30 Where id=1");
  EXPECT_EQ(
      Navigation(List("&page=4").body),
      "<table border=0 align=center cellpadding=0 cellspacing=0><tr><td>\r\n"
      "第1页/共1页,每页30条/共0条记录</td><td>&nbsp;[<b>1</b>]&nbsp;"
      "</td><form name='changepage' method='post' action=''><td align='right'>&nbsp;\r\n"
      "<span class='select1'><select name='page' onchange='document.changepage.submit();'>\r\n"
      "<option value='1' selected>跳转到第1页</option>\r\n"
      "</select></span></td></form></tr></table>");
}

TEST_F(PagerTest, WindowAndRequestedPage) {
  struct Case {
    int pages;              // of ten rows each, the last one partial
    const char* requested;  // the query value, percent-encoded
    int64_t page;           // the page shown
    const char* header;
    const char* links;
    int first_id, rows;  // the rows shown, newest first
  };
  const char* const k20 = "页/共20页,每页10条/共197条记录";
  const char* const k12 = "页/共12页,每页10条/共117条记录";
  const Case cases[] = {
      // Twenty pages: the window of nine, shifting with the page, and five at the end.
      {20, "1", 1, k20, "[1] 2 3 4 5 6 7 8 9 »20", 197, 10},
      {20, "5", 5, k20, "1 2 3 4 [5] 6 7 8 9 »20", 157, 10},
      {20, "6", 6, k20, "« 2 3 4 5 [6] 7 8 9 10 »20", 147, 10},
      {20, "16", 16, k20, "« 12 13 14 15 [16] 17 18 19 20", 47, 10},
      {20, "17", 17, k20, "« 16 [17] 18 19 20", 37, 10},
      {20, "20", 20, k20, "« 16 17 18 19 [20]", 7, 7},
      // Nine pages, page 6: the last five. Eight pages: all of them, no links.
      {9, "6", 6, "页/共9页,每页10条/共87条记录", "« 5 [6] 7 8 9", 37, 10},
      {8, "8", 8, "页/共8页,每页10条/共77条记录", "1 2 3 4 5 6 7 [8]", 7, 7},
      // Not a number, empty, "0", below 1: page 1.
      {12, "abc", 1, k12, "[1] 2 3 4 5 6 7 8 9 »12", 117, 10},
      {12, "", 1, k12, "[1] 2 3 4 5 6 7 8 9 »12", 117, 10},
      {12, "0", 1, k12, "[1] 2 3 4 5 6 7 8 9 »12", 117, 10},
      {12, "00", 1, k12, "[1] 2 3 4 5 6 7 8 9 »12", 117, 10},
      {12, "-1", 1, k12, "[1] 2 3 4 5 6 7 8 9 »12", 117, 10},
      {12, "-99999999999", 1, k12, "[1] 2 3 4 5 6 7 8 9 »12", 117, 10},
      // Beyond the list, or too long to be a number: the last page.
      {12, "50", 12, k12, "« 8 9 10 11 [12]", 7, 7},
      {12, "99999", 12, k12, "« 8 9 10 11 [12]", 7, 7},
      {12, "123456789012345678901234567890", 12, k12, "« 8 9 10 11 [12]", 7, 7},
      // A number written with five characters is still that number; blanks are trimmed.
      {12, "00003", 3, k12, "1 2 [3] 4 5 6 7 8 9 »12", 97, 10},
      {12, "%207%20", 7, k12, "« 3 4 5 6 [7] 8 9 10 11 »12", 57, 10},
      {12, "2.5", 2, k12, "1 [2] 3 4 5 6 7 8 9 »12", 107, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages, requested '" + c.requested + "'");
    site.Exec("Delete From info");
    Posts(c.pages * 10 - 3, 10);
    const PageResult r = List(std::string("&page=") + c.requested);
    const std::string nav = Navigation(r.body);
    EXPECT_EQ(nav.rfind(kNavStart + "第" + std::to_string(c.page) + c.header + "</td>", 0), 0u)
        << nav.substr(0, 200);
    EXPECT_EQ(Links(nav), c.links);
    ExpectJumpSelect(nav, c.page, c.pages);
    const std::vector<int> ids = ListedIds(r.body);
    ASSERT_EQ(ids.size(), static_cast<size_t>(c.rows));
    EXPECT_EQ(ids.front(), c.first_id);
    EXPECT_EQ(ids.back(), c.first_id - c.rows + 1);
    EXPECT_EQ(r.log, "");
  }
}

TEST_F(PagerTest, PostedPageOutranksTheQueryKey) {
  Posts(50, 10);
  EXPECT_EQ(ListedIds(List("&page=5", Fields{{"page", "2"}}).body).front(), 40);
  // An empty or blank posted page leaves the query key in force.
  EXPECT_EQ(ListedIds(List("&page=5", Fields{{"page", " "}}).body).front(), 10);
  // The jump form posts to the address being shown, filters included.
  EXPECT_EQ(ListedIds(List("&Bid=1&page=9", Fields{{"page", "3"}}).body).front(), 30);
}

TEST_F(PagerTest, ListsOfMoreThan32767PagesPageToTheEnd) {
  Posts(32800, 1);
  const PageResult r = List("&page=10000");
  const std::string nav = Navigation(r.body);
  EXPECT_TRUE(Contains(nav, "第10000页/共32800页,每页1条/共32800条记录</td>"));
  EXPECT_EQ(Links(nav), "« 9996 9997 9998 9999 [10000] 10001 10002 10003 10004 »32800");
  ExpectJumpSelect(nav, 10000, 32800);
  EXPECT_EQ(ListedIds(r.body), std::vector<int>{22801});
  EXPECT_EQ(r.log, "");

  const PageResult last = List("&page=40000");
  const std::string last_nav = Navigation(last.body);
  EXPECT_TRUE(Contains(last_nav, "第32800页/共32800页,每页1条/共32800条记录</td>"));
  EXPECT_EQ(Links(last_nav), "« 32796 32797 32798 32799 [32800]");
  ExpectJumpSelect(last_nav, 32800, 32800);
  EXPECT_EQ(ListedIds(last.body), std::vector<int>{1});
}

TEST_F(PagerTest, MemberListWritesTheSelectClassUnquoted) {
  asp::RequestScope scope(*site.services, "/Manage", {}, session);
  main page({scope.context, site.settings, *site.log});
  page.pagenum = Variant(10);
  page.WritePager(page.EmptyPagerState(), "?action=userlist&", main::PagerSelectClass::Unquoted);
  EXPECT_NE(scope.response.body().find("&nbsp;\r\n<span class=select1><select name='page' "),
            std::string::npos)
      << scope.response.body();
}

}  // namespace
}  // namespace kestro::testing
