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

// What the navigation should be, put together from its fixed texts: the window's bounds and the
// two links are the case's own data.
struct Expected {
  int64_t page, count, size, records;
  int64_t start, end;
  bool first_link, last_link;
};

std::string ExpectedNavigation(const Expected& e, const std::string& base = "?action=infolist&") {
  auto s = [](int64_t n) { return std::to_string(n); };
  std::string out = kNavStart + "第" + s(e.page) + "页/共" + s(e.count) + "页,每页" + s(e.size) +
                    "条/共" + s(e.records) + "条记录</td><td>&nbsp;";
  if (e.first_link) out += "<a title=首页 href='" + base + "'><font face=webdings>9</font></a>";
  for (int64_t n = e.start; n <= e.end; ++n)
    out += n == e.page ? "[<b>" + s(n) + "</b>]&nbsp;"
                       : "[<a href='" + base + "page=" + s(n) + "'>" + s(n) + "</a>]&nbsp;";
  if (e.last_link)
    out +=
        "<a title=末页 href='" + base + "page=" + s(e.count) + "'><font face=webdings>:</font></a>";
  out +=
      "</td><form name='changepage' method='post' action=''><td align='right'>&nbsp;\r\n"
      "<span class='select1'><select name='page' onchange='document.changepage.submit();'>\r\n";
  for (int64_t n = 1; n <= e.count; ++n)
    out += "<option value='" + s(n) + "'" + (n == e.page ? " selected" : "") + ">跳转到第" + s(n) +
           "页</option>\r\n";
  out += "</select></span></td></form></tr></table>";
  return out;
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
    int pages;
    const char* requested;  // the query value, percent-encoded
    Expected nav;           // size and records are filled in below
  };
  const Case cases[] = {
      // Twenty pages: the window of nine, shifting with the page, and five at the end.
      {20, "1", {1, 20, 0, 0, 1, 9, false, true}},
      {20, "5", {5, 20, 0, 0, 1, 9, false, true}},
      {20, "6", {6, 20, 0, 0, 2, 10, true, true}},
      {20, "16", {16, 20, 0, 0, 12, 20, true, false}},
      {20, "17", {17, 20, 0, 0, 16, 20, true, false}},
      {20, "20", {20, 20, 0, 0, 16, 20, true, false}},
      // Nine pages, page 6: the last five. Eight pages: all of them, no links.
      {9, "6", {6, 9, 0, 0, 5, 9, true, false}},
      {8, "8", {8, 8, 0, 0, 1, 8, false, false}},
      // Not a number, empty, "0", below 1: page 1.
      {12, "abc", {1, 12, 0, 0, 1, 9, false, true}},
      {12, "", {1, 12, 0, 0, 1, 9, false, true}},
      {12, "0", {1, 12, 0, 0, 1, 9, false, true}},
      {12, "00", {1, 12, 0, 0, 1, 9, false, true}},
      {12, "-1", {1, 12, 0, 0, 1, 9, false, true}},
      {12, "-99999999999", {1, 12, 0, 0, 1, 9, false, true}},
      // Beyond the list, or too long to be a number: the last page.
      {12, "50", {12, 12, 0, 0, 8, 12, true, false}},
      {12, "99999", {12, 12, 0, 0, 8, 12, true, false}},
      {12, "123456789012345678901234567890", {12, 12, 0, 0, 8, 12, true, false}},
      // A number written with five characters is still that number; blanks are trimmed.
      {12, "00003", {3, 12, 0, 0, 1, 9, false, true}},
      {12, "%207%20", {7, 12, 0, 0, 3, 11, true, true}},
      {12, "2.5", {2, 12, 0, 0, 1, 9, false, true}},
  };
  for (const Case& c : cases) {
    site.Exec("Delete From info");
    Posts(c.pages * 10 - 3, 10);  // the last page is partial
    Expected e = c.nav;
    e.size = 10;
    e.records = c.pages * 10 - 3;
    const PageResult r = List(std::string("&page=") + c.requested);
    EXPECT_EQ(Navigation(r.body), ExpectedNavigation(e))
        << c.pages << " pages, requested '" << c.requested << "'";
    // The rows are those of the page shown, newest first.
    const int top = static_cast<int>(e.records - (e.page - 1) * 10);
    std::vector<int> ids;
    for (int id = top; id > top - 10 && id > 0; --id)
      ids.push_back(id);
    EXPECT_EQ(ListedIds(r.body), ids) << c.pages << " pages, requested '" << c.requested << "'";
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
  const Expected at_10000{10000, 32800, 1, 32800, 9996, 10004, true, true};
  const PageResult r = List("&page=10000");
  // The select of 32,800 options is compared whole but reported by its head alone.
  const std::string nav = Navigation(r.body), expected = ExpectedNavigation(at_10000);
  EXPECT_EQ(nav.substr(0, 2000), expected.substr(0, 2000));
  EXPECT_TRUE(nav == expected);
  EXPECT_EQ(ListedIds(r.body), std::vector<int>{22801});
  EXPECT_EQ(r.log, "");

  const PageResult last = List("&page=40000");
  const std::string last_nav = Navigation(last.body),
                    last_expected =
                        ExpectedNavigation({32800, 32800, 1, 32800, 32796, 32800, true, false});
  EXPECT_EQ(last_nav.substr(0, 2000), last_expected.substr(0, 2000));
  EXPECT_TRUE(last_nav == last_expected);
  EXPECT_EQ(ListedIds(last.body), std::vector<int>{1});
}

TEST_F(PagerTest, MemberListWritesTheSelectClassUnquoted) {
  asp::RequestData data;
  asp::Request request(data);
  asp::Response response;
  asp::Server server(*site.services, "/Manage");
  asp::ObjectContext context{&request, &response, &server, &session, nullptr};
  main page(context);
  page.pagenum = Variant(10);
  page.WritePager(page.EmptyPagerState(), "?action=userlist&", main::PagerSelectClass::Unquoted);
  EXPECT_NE(response.body().find("&nbsp;\r\n<span class=select1><select name='page' "),
            std::string::npos)
      << response.body();
}

}  // namespace
}  // namespace kestro::testing
