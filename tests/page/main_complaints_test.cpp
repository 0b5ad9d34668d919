// The console's complaint review: the list, clearing one complaint, clearing the ticked ones and
// deleting the ticked posts.
#include <gtest/gtest.h>

#include "support/console_records.h"

namespace kestro::testing {
namespace {

// Adds the readings these tests share: the posts a page lists, and the status and reason stored
// for a post. Runs and queries go through the base fixture, so what the page shows can be checked
// against what the database holds.
class ComplaintTest : public ConsoleRecordsTest {
 protected:
  // Takes the ids from the tick boxes in page order, so comparing the result checks the sorting as
  // well as the selection.
  std::vector<int> Listed(const std::string& body) {
    return IdsAfter(body, "<input name='pm_id' type='checkbox' id='pm_id' value='");
  }
  // In these tests 1 is a normal post, 2 a recommended one and 4 a post under complaint.
  int Status(int id) { return CLng(Value("Select tuijian From info Where id=?", {id})); }
  bool HasReason(int id) {
    // Tests for null and not for an empty text: clearing a complaint sets the column to null.
    return !Value("Select tuijianmess From info Where id=?", {id}).IsNull();
  }
};

// A std::string, so it can be joined with the literals around it. The list writes this bar twice,
// above and below the rows, and not at all when it is empty.
const std::string kButtonBar =
    "<input type='button' name='selectall' id='selectall' value='全选' "
    "onfocus='selectAll();this.blur();'>&nbsp;<input type='submit' name='Submit' value='删除所选' "
    "onfocus='this.blur();'>&nbsp;<input type='button' name='shenhe' value='批量审核通过' "
    "onclick='doshenhe();' onfocus='this.blur();'><br>&nbsp;";

// ---- List ----

TEST_F(ComplaintTest, ListShowsComplainedPostsAndTheComplaintCategory) {
  // The default run: two posts are listed for their status and post 3 for its category, highest id
  // first.
  const PageResult r = Run("action=usertousu");
  EXPECT_EQ(r.log, "");
  // Post 4 is under complaint but its small category is gone; post 1 is a normal post.
  EXPECT_EQ(Listed(r.body), (std::vector<int>{5, 3, 2}));
  EXPECT_TRUE(Contains(r.body, kConsoleHead + "<br>\r\n<SCRIPT"));
  EXPECT_TRUE(Contains(r.body,
                       "function doshenhe() {\r\n  document.form2.action = "
                       "'?action=batShenhe';\r\n  document.form2.submit();\r\n}"));
  EXPECT_TRUE(Contains(
      r.body,
      "<table width='660' border='0' align='center' cellpadding='0' cellspacing='0'><tr><td><form "
      "name='form2' method='post' action='?action=batDelinfo'><table width='660' border='0' "
      "align='center' cellpadding='3' cellspacing='1' bgcolor='#CCCCCC'>\r\n<tr "
      "bgcolor='#EFEFE7'><td height='22' colspan='6'><b>用户投诉信息列表</b></td></tr>\r\n<tr><td "
      "bgcolor='#FFFFFF' colspan='6'>" +
          kButtonBar +
          "</td></tr><tr bgcolor='#FFFFFF' align=center><td width='10'>选</td><td "
          "width='55%'><b>信息标题</b></td><td>大分类</td><td>小分类</td><td>投诉原因</td>"
          "<td>管理项目</td></tr>"));
  // An ordinary post under complaint: edit, clear, delete with the way back; the reason encoded.
  EXPECT_TRUE(Contains(
      r.body,
      "<tr bgcolor='#FFFFFF' valign=top><td align=center><input name='pm_id' type='checkbox' "
      "id='pm_id' value='2' class='noinp'></td><td align=left>招聘厨师</td><td "
      "align=center>招聘</td><td align=center>全职</td><td "
      "align=center>&lt;i&gt;虚假&lt;/i&gt;信息</td><td align=center><a "
      "href='?action=editfinfo&id=2' title='编辑该信息'><img src='images/edit.gif' "
      "border=0></a><a href='?action=yanzhengtousu&id=2' title='没有问题，验证通过'><img "
      "src='images/icon3.gif' border=0></a><a "
      "href='?action=delfinfo&id=2&urls=%3Faction%3Dusertousu' title='确实有问题，删除信息'><img "
      "src='images/icon4.gif' border=0></a></td></tr>"));
  // A post of the complaint category: nothing to clear; an empty reason.
  EXPECT_TRUE(Contains(
      r.body,
      "<td align=left>投诉某商家</td><td align=center>投诉</td><td align=center>投诉类</td><td "
      "align=center></td><td align=center><a href='?action=editfinfo&id=3' "
      "title='编辑该信息'><img src='images/edit.gif' border=0></a><img src='images/icon5.gif' "
      "border=0 title='纯属投诉信息,不可操作'><a "
      "href='?action=delfinfo&id=3&urls=%3Faction%3Dusertousu' title='删除该用户投诉信息'><img "
      "src='images/icon4.gif' border=0></a></td></tr>"));
  // A post that is listed for its category would stay listed after clearing, so it must not offer
  // that link.
  EXPECT_FALSE(Contains(r.body, "yanzhengtousu&id=3"));
  // A reason's stored line breaks stay line breaks; everything else in it is text.
  site.Exec("Update info set tuijianmess='<b>假</b><br>\n电话打不通' Where id=5");
  // The tags typed into the reason are encoded, while the stored "<br>\n" comes through unchanged.
  EXPECT_TRUE(Contains(Run("action=usertousu").body,
                       "<td align=center>&lt;b&gt;假&lt;/b&gt;<br>\n电话打不通</td>"));
  // The bar again under the list, then the pager.
  EXPECT_TRUE(Contains(r.body, "</tr></table><br>" + kButtonBar +
                                   "</form></td></tr></table><br><table border=0 align=center"));
  EXPECT_TRUE(Contains(r.body, "第1页/共1页,每页20条/共3条记录"));
  EXPECT_TRUE(Contains(r.body, "<option value='1' selected>跳转到第1页</option>"));
}

// Twenty posts with ids 100 to 119 join the three listed ones, which gives 23 records and, at 10 a
// page, three pages. Highest id first, page 2 runs from 109 to 100 and page 3 holds the original
// three.
TEST_F(ComplaintTest, ListPagesWithItsOwnBase) {
  site.Exec("Update config set pagenum=10 Where id=1");
  site.Exec(
      "WITH RECURSIVE k(x) AS (SELECT 100 UNION ALL SELECT x+1 FROM k WHERE x<119) "
      "INSERT INTO info (id, title, bid, sid, tuijian) SELECT x, 't' || x, 2, 2, 4 FROM k");
  const std::string second = Run("action=usertousu&page=2").body;
  EXPECT_EQ(Listed(second), (std::vector<int>{109, 108, 107, 106, 105, 104, 103, 102, 101, 100}));
  EXPECT_TRUE(Contains(second, "第2页/共3页,每页10条/共23条记录"));
  // The page links must keep the action, or turning the page would leave the complaint list.
  EXPECT_TRUE(Contains(second, "[<a href='?action=usertousu&page=3'>3</a>]"));
  EXPECT_EQ(Listed(Run("action=usertousu&page=3").body), (std::vector<int>{5, 3, 2}));
}

TEST_F(ComplaintTest, EmptyListHasNoButtonsAndNoHeader) {
  // Posts get on the list in two ways, by status and by category, so both have to be emptied: this
  // takes away the status and the next statement removes the posts of category 22.
  site.Exec("Update info set tuijian=1 Where tuijian=4");
  site.Exec("Delete From info Where bid=22");
  const std::string body = Run("action=usertousu").body;
  EXPECT_TRUE(Contains(body,
                       "<b>用户投诉信息列表</b></td></tr>\r\n<tr bgcolor='#EFEFE7'><td height='22' "
                       "colspan='6' bgcolor='#FFFFFF'>暂时没有信息</td></tr></table><br></form>"
                       "</td></tr></table><br><table border=0 align=center"));
  EXPECT_FALSE(Contains(body, "批量审核通过"));
  EXPECT_FALSE(Contains(body, "投诉原因"));
  // With no records the pager still reports one page, not zero.
  EXPECT_TRUE(Contains(body, "第1页/共1页,每页20条/共0条记录"));
}

// ---- Clearing one complaint ----

TEST_F(ComplaintTest, ClearingSetsTheStatusToNormalAndDropsTheReason) {
  // Makes post 1 a recommended post, to show that clearing sets the status to 1 whatever it was
  // before.
  site.Exec("Update info set tuijian=2 Where id=1");
  for (int id : {5, 2, 1}) {
    const PageResult r = Run("action=yanzhengtousu&id=" + std::to_string(id));
    EXPECT_EQ(r.body, AlertGo("?action=usertousu", "验证通过，信息可以正常显示了。")) << id;
    EXPECT_EQ(Status(id), 1) << id;  // a recommended post comes back as a normal one
    EXPECT_FALSE(HasReason(id)) << id;
  }
  // Post 3 was not cleared and is listed for its category, so it is the only one left.
  EXPECT_EQ(Listed(Run("action=usertousu").body), (std::vector<int>{3}));
}

TEST_F(ComplaintTest, ClearingRefusesABadIdAndLogsAMissingPost) {
  // These values are not whole numbers and are refused with an alert before a post is looked up.
  // "2 or 1=1" and "2.5" start with a valid id, so reading just the leading digits would let them
  // through.
  for (const char* id : {"", "x", "2%20or%201=1", "2.5"}) {
    EXPECT_EQ(Run(std::string("action=yanzhengtousu&id=") + id).body, AlertBack("获取信息错误"))
        << id;
  }
  // A well-formed id without a post takes the other path: nothing is shown and the fault is logged
  // under the operation's name.
  const PageResult r = Run("action=yanzhengtousu&id=999");
  EXPECT_EQ(r.body, kNothingShown);
  const auto lines = LogMessages(r.log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, yanzhengtousu: ", 0), 0u) << lines[0];
  // Post 2 is still under complaint, so none of the refused ids that begin with 2 reached it.
  EXPECT_EQ(Status(2), 4);
}

// ---- Batch operations ----

TEST_F(ComplaintTest, BatchClearTakesTheTickedPostsInOrderUpToABadEntry) {
  // The list is worked through entry by entry and is not undone on a fault, so what was cleared
  // before a bad entry stays cleared. The batch delete behaves differently.
  struct Case {
    std::optional<Fields> form;
    std::string body;  // empty: nothing shown, one line logged
    std::vector<int> cleared;
  };
  const std::string done = AlertGo("?action=usertousu", "选中的信息已经全部成功审核。");
  const std::string none = AlertGo("?action=usertousu", "请选择需要审核的信息.");
  // Several ticked boxes arrive as one text, "5, 2, 3", which is split at ", ". That is why "5,2"
  // is a single bad entry and clears nothing. For "5, 999, 2" post 5 is cleared, the missing 999
  // fails, and post 2 is never reached.
  const Case cases[] = {
      {Fields{{"pm_id", "5"}, {"pm_id", "2"}, {"pm_id", "3"}}, done, {5, 2, 3}},
      {Fields{{"pm_id", " 5, 2 "}}, done, {5, 2}},
      {std::nullopt, none, {}},
      {Fields{{"pm_id", "   "}}, none, {}},
      // The posts before the bad entry stay cleared, the rest are not touched.
      {Fields{{"pm_id", "5, x, 2"}}, "", {5}},
      {Fields{{"pm_id", "5, 999, 2"}}, "", {5}},
      {Fields{{"pm_id", "5, 2) or (1=1"}}, "", {5}},
      {Fields{{"pm_id", "5,2"}}, "", {}},  // the host joins with ", "
  };
  for (const Case& c : cases) {
    // Puts the three posts back before each case, since the cases share one database and an
    // earlier one may have cleared them.
    site.Exec("Update info set tuijian=4, tuijianmess='r' Where id in (2, 5)");
    site.Exec("Update info set tuijian=1, tuijianmess='r' Where id=3");
    const PageResult r = Run("action=batShenhe", c.form);
    // Names the case in failure messages by its first posted value.
    const std::string label = c.form ? c.form->front().second : "none";
    if (c.body.empty()) {
      EXPECT_EQ(r.body, kNothingShown) << label;
      const auto lines = LogMessages(r.log);
      ASSERT_EQ(lines.size(), 1u) << label;
      EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, batShenhe: ", 0), 0u) << lines[0];
    } else {
      EXPECT_EQ(r.body, c.body) << label;
      EXPECT_EQ(r.log, "") << label;
    }
    for (int id : {2, 3, 5}) {
      const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), id) != c.cleared.end();
      EXPECT_EQ(HasReason(id), !cleared) << label << " post " << id;
      // Post 3 starts with status 1, which is also the cleared status, so only its reason can show
      // whether it was cleared.
      if (id != 3) {
        EXPECT_EQ(Status(id), cleared ? 1 : 4) << label << " post " << id;
      }
    }
  }
  // A cleared post of the complaint category stays listed, with an empty reason.
  EXPECT_TRUE(Contains(Run("action=usertousu").body, "<td align=left>投诉某商家</td>"));
}

// Here one bad entry stops the whole batch: "2, x" leaves post 2 in place, although the batch
// clear would have handled the entries before it.
TEST_F(ComplaintTest, BatchDeleteRemovesTheTickedPostsOrNothing) {
  struct Case {
    std::optional<Fields> form;
    std::string body;  // empty: nothing shown, one line logged
    int posts_left;
  };
  const std::string done = AlertGo("?action=usertousu", "信息已经批量删除成功.");
  const std::string none = AlertGo("?action=usertousu", "请选择需要删除的信息.");
  // The cases run on one database without a reset, so the one that deletes must stay last. It
  // removes posts 2 and 3, which takes the count from 5 to 3; the unknown 999 is passed over
  // without a fault.
  const Case cases[] = {
      {std::nullopt, none, 5},
      {Fields{{"pm_id", "  "}}, none, 5},
      {Fields{{"pm_id", "2, x"}}, "", 5},
      {Fields{{"pm_id", "2,,3"}}, "", 5},
      {Fields{{"pm_id", "2) or (1=1"}}, "", 5},
      {Fields{{"pm_id", "2"}, {"pm_id", "3"}, {"pm_id", "999"}}, done, 3},
  };
  for (const Case& c : cases) {
    const PageResult r = Run("action=batDelinfo", c.form);
    if (c.body.empty()) {
      EXPECT_EQ(r.body, kNothingShown);
      // Compares the complete log, so it also proves that the failed batch wrote exactly one line.
      EXPECT_EQ(LogMessages(r.log),
                std::vector<std::string>{"\\Manage\\main.asp, batDelinfo: Type mismatch"});
    } else {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.log, "");
    }
    EXPECT_EQ(Count("Select count(*) From info"), c.posts_left);
  }
  // Comments and counters stay: that is the single delete's business.
  EXPECT_EQ(Count("Select count(*) From GuestBook Where Objid=2"), 1);
  // Post 3 belonged to category 22 and is gone by now, yet the category's stored count is still 3.
  EXPECT_EQ(CLng(Value("Select nums From Bclass Where id=22")), 3);
}

}  // namespace
}  // namespace kestro::testing
