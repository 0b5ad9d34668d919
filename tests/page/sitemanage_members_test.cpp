// The console's member accounts: the order of the saves' checks, duplicate names and addresses,
// the stored password digest, the id test, the paged list and the edit form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "support/console_fixture.h"

namespace kestro::testing {
namespace {

using script::AlertBack;
using script::AlertGo;

// The frame every console response opens with.
const std::string& kHead = kConsoleHead;

// The member ids a list page shows, in their order (from the edit links).
std::vector<int> ListedIds(const std::string& body) {
  // The text searched for ends right before the number, so each edit link gives one id. Comparing
  // the whole vector then checks the order and the number of rows together.
  return IdsAfter(body, "<a href='?action=edituserinfo&id=");
}

// Each test starts with two members of fixed ids 1 and 2, so a test may address them directly and
// change or delete them freely. Their stored passwords are distinct plain hex strings, so an
// untouched column is easy to tell from one that a save has rewritten.
class MembersTest : public ConsoleFixture {
 protected:
  MembersTest() {
    site.Exec(
        "Insert into userinfo (id, username, password, email, tel, addtime) values "
        "(1, 'alice', '0123456789abcdef', 'alice@example.com', '111', '2008-07-31 09:05:03'), "
        "(2, 'bob', 'fedcba9876543210', 'bob@example.com', '222', '2009-01-02 13:14:15')");
  }

  // The column name is joined into the SQL text because a placeholder can stand only for a value,
  // so callers must pass a literal column name. The id is bound as a parameter.
  std::string Column(const std::string& column, int id) {
    return TextOf(site.Scalar("Select " + column + " From userinfo Where id=?", {id}));
  }
  int Members() { return CLng(site.Scalar("Select count(*) From userinfo")); }
};

// Builds the posted form shared by the add and the edit saves. An empty argument still posts its
// field, with an empty value, so these tests cover blank fields and not absent ones.
Fields Member(const std::string& name, const std::string& password, const std::string& mail,
              const std::string& tel) {
  return {{"username", name}, {"password", password}, {"email", mail}, {"tel", tel}};
}

// The order pinned here is name, password, address, telephone, and only then the two duplicate
// lookups. The ALICE row with an empty telephone shows this: her name is taken, yet the telephone
// is what gets named.
TEST_F(MembersTest, AddSaveAnswersTheFirstFailingCheckAndStoresNothing) {
  struct Case {
    Fields form;
    std::string message;
  };
  // A lone apostrophe counts as empty because apostrophes are dropped before the checks. So "'" as
  // a name answers like "", and "''" as a password answers like a missing one.
  const std::vector<Case> cases = {
      {Member("", "pw", "not-an-address", "333"), "请输入用户名"},
      {Member("'", "pw", "carol@example.com", "333"), "请输入用户名"},
      {Member("carol", "''", "carol@example.com", "333"), "请输入密码"},
      {Member("carol", "pw", "carol@", "333"), "正确填写email"},
      {Member("carol", "pw", "carol@example.com", ""), "请输入电话"},
      // Two neighbouring checks failing at once: the earlier speaks.
      {Member("", "''", "carol@example.com", "333"), "请输入用户名"},
      {Member("carol", "", "carol@", "333"), "请输入密码"},
      {Member("carol", "pw", "carol@", ""), "正确填写email"},
      {Member("ALICE", "pw", "carol@example.com", ""), "请输入电话"},
      // Name and address both taken: the name is named. Letter case does not make a new name.
      {Member("ALICE", "pw", "bob@example.com", "333"), "用户名重复"},
      {Member("carol", "pw", "Bob@Example.COM", "333"), "邮件重复"},
  };
  for (const Case& c : cases) {
    const PageResult r = Run("action=saveadduser", c.form);
    EXPECT_EQ(r.body, kHead + AlertBack(c.message)) << c.message;
    EXPECT_EQ(r.log, "");
  }
  // Counted once after all the cases, so a single row stored by any refused form would show here
  // as a third member.
  EXPECT_EQ(Members(), 2);
}

TEST_F(MembersTest, AddSaveStoresTheDigestOfTheCleanedPasswordAndTheMomentOfTheSave) {
  // The moment of the save cannot be known beforehand, so it is bracketed by a clock reading on
  // each side. This reading has to come before the request.
  const DateTime before = DateTime::Now();
  // Every value but the address carries apostrophes, to show that the cleaning applies to each
  // field: "car'ol" becomes carol and "33'3" becomes 333.
  Fields form = Member("car'ol", "a'b'c", "carol@example.com", "33'3");
  // A posted date of 2001 lies far below the bracket, so the test fails if the save takes the
  // form's date in place of its own clock.
  form.emplace_back("addtime", "2001-01-01 00:00:00");
  const PageResult r = Run("action=saveadduser", form);
  EXPECT_EQ(r.body, kHead + AlertGo("?action=userlist", "添加成功"));
  // The row is looked up by the cleaned name, which already proves how the name was stored. The id
  // is whatever the database assigned.
  const int id = CLng(site.Scalar("Select id From userinfo Where username='carol'"));
  // The digest of "abc": apostrophes are dropped before hashing.
  EXPECT_EQ(Column("password", id), "3ca9a4e972686749");
  EXPECT_EQ(Column("tel", id), "333");
  const DateTime added = CDate(site.Scalar("Select addtime From userinfo Where id=?", {id}));
  EXPECT_TRUE(before <= added && added <= DateTime::Now());
}

TEST_F(MembersTest, EditSaveKeepsThePasswordWhenNoneIsGivenAndNeverTouchesTheDate) {
  // An empty password is accepted here, whereas the add save refuses it. The changed telephone
  // proves that the row really was written while the digest stayed.
  PageResult r = Run("action=saveuserinfo&id=1", Member("alice", "", "alice@example.com", "999"));
  EXPECT_EQ(r.body, kHead + AlertGo("?action=userlist", "修改成功"));
  EXPECT_EQ(Column("password", 1), "0123456789abcdef");
  EXPECT_EQ(Column("tel", 1), "999");

  // Own name and address in other letter case are still its own.
  r = Run("action=saveuserinfo&id=1", Member("Alice", "'", "ALICE@example.com", "999"));
  EXPECT_EQ(r.body, kHead + AlertGo("?action=userlist", "修改成功"));
  // The posted password was a single apostrophe, which is empty once cleaned, so it counts as not
  // given and the old digest stays.
  EXPECT_EQ(Column("password", 1), "0123456789abcdef");
  EXPECT_EQ(Column("username", 1), "Alice");

  // Only a password with something left after cleaning replaces the digest. The expected value
  // equals the one in the add test, so both saves hash in the same way.
  r = Run("action=saveuserinfo&id=1", Member("alice", "abc", "alice@example.com", "999"));
  EXPECT_EQ(Column("password", 1), "3ca9a4e972686749");
  // The seeded 2008-07-31 09:05:03 reads back without leading zeros in month, day and hour,
  // because it comes out as the text of a date. After three saves it is still the seeded moment.
  EXPECT_EQ(Column("addtime", 1), "2008-7-31 9:05:03");
}

TEST_F(MembersTest, EditSaveChecksInOrderAndRefusesAnotherMembersNameOrAddress) {
  struct Case {
    Fields form;
    std::string message;
  };
  // The order is name, address, telephone, then duplicate name and duplicate address; an empty
  // password is no failure. Each early row breaks several fields at once, and the next row repairs
  // the one just named, so the answer moves on by one check.
  const std::vector<Case> cases = {
      {Member("", "", "bad", ""), "请输入用户名"},
      {Member("alice", "", "bad", ""), "正确填写email"},
      {Member("alice", "", "alice@example.com", ""), "请输入电话"},
      {Member("BOB", "", "carol@example.com", ""), "请输入电话"},
      {Member("BOB", "", "bob@example.com", "1"), "用户名重复"},
      {Member("alice", "", "BOB@example.com", "1"), "邮件重复"},
  };
  for (const Case& c : cases) {
    const PageResult r = Run("action=saveuserinfo&id=1", c.form);
    EXPECT_EQ(r.body, kHead + AlertBack(c.message)) << c.message;
  }
  EXPECT_EQ(Column("username", 1), "alice");
  EXPECT_EQ(Column("email", 1), "alice@example.com");
}

TEST_F(MembersTest, IdMustBeAWholeNumberBeforeAnythingIsTouched) {
  for (const char* op : {"edituserinfo", "saveuserinfo", "deluser"}) {
    // The first entry sends no id at all, the second an empty one. The last three begin with a
    // valid 1, so reading only the leading digits would wrongly reach alice; "1%20" arrives as 1
    // followed by a space.
    for (const char* id : {"", "&id=", "&id=abc", "&id=1.5", "&id=1%20", "&id=1;2"}) {
      // The form is complete and its name and address are free, so the id is the only possible
      // reason for a refusal. The edit form and the delete are sent the same fields.
      const PageResult r =
          Run(std::string("action=") + op + id, Member("x", "pw", "x@example.com", "1"));
      EXPECT_EQ(r.body, kHead + AlertBack("获取参数错误")) << op << id;
    }
  }
  // Had one of the ids been cut down to 1, the delete would have left one member or the save would
  // have renamed alice to x.
  EXPECT_EQ(Members(), 2);
  EXPECT_EQ(Column("username", 1), "alice");
}

TEST_F(MembersTest, EditSaveOfAMissingMemberIsLoggedWithoutThePassword) {
  const PageResult r =
      Run("action=saveuserinfo&id=99", Member("dave", "S3cretPw", "dave@example.com", "1"));
  // The visitor gets only the frame and a line break, neither a success nor a refusal; the cause
  // goes to the log.
  EXPECT_EQ(r.body, kHead + "\r\n");
  const std::vector<std::string> lines = LogMessages(r.log);
  ASSERT_EQ(lines.size(), 1u);
  // Finding the prefix at position 0 is a starts-with test. It pins the page and the action but
  // leaves the rest of the message open.
  EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, saveuserinfo: ", 0), 0u) << lines[0];
  // The whole raw log is searched, not just the one parsed message, so the password may not show
  // up in any other part of it.
  EXPECT_FALSE(Contains(r.log, "S3cretPw"));
  EXPECT_EQ(Members(), 2);
}

TEST_F(MembersTest, DeleteAnswersAlikeWhetherOrNotTheMemberExists) {
  // Id 2 exists and 99 does not, yet both get the success answer. Only the count below tells that
  // one row went.
  for (int id : {2, 99}) {
    const PageResult r = Run("action=deluser&id=" + std::to_string(id));
    EXPECT_EQ(r.body, kHead + AlertGo("?action=userlist", "删除成功"));
  }
  EXPECT_EQ(Members(), 1);
  EXPECT_EQ(Column("username", 1), "alice");
}

TEST_F(MembersTest, ListPagesNewestFirstAndEncodesStoredText) {
  // The two seeded members must go first: their ids would collide with the new rows, and the page
  // arithmetic needs exactly 25 records.
  site.Exec("Delete From userinfo");
  // With 10 rows a page, 25 members make three pages of 10, 10 and 5.
  site.Exec("Update config set pagenum=10 Where id=1");
  // The rows leave password and addtime unset, so the list must also cope with members that lack a
  // date.
  for (int id = 1; id <= 25; ++id)
    site.Exec("Insert into userinfo (id, username, email, tel) values (?, 'user' || ?, ?, '1')",
              {id, id, std::to_string(id).append("@example.com")});
  // Member 25 is the highest id and so stands on the first page, where the encoding is checked.
  // The doubled apostrophe in the SQL text stores a single one.
  site.Exec("Update userinfo set username='<b>x</b>', email='a''b@example.com' Where id=25");

  PageResult r = Run("action=userlist");
  EXPECT_EQ(ListedIds(r.body), (std::vector<int>{25, 24, 23, 22, 21, 20, 19, 18, 17, 16}));
  EXPECT_TRUE(Contains(r.body, "<td>&lt;b&gt;x&lt;/b&gt;</td>"));
  EXPECT_TRUE(Contains(r.body,
                       "<a href='mailto:a&#39;b@example.com' title='a&#39;b@example.com'>"
                       "<img src='images/mail.gif' border=0></a>"));
  EXPECT_TRUE(Contains(r.body, "<a href='?action=deluser&id=25' title='删除信息'>"));
  EXPECT_TRUE(Contains(r.body, "第1页/共3页,每页10条/共25条记录"));

  // The last page holds what is left after two full ones: 25 - 20 = 5 rows, ids 5 down to 1.
  r = Run("action=userlist&page=3");
  EXPECT_EQ(ListedIds(r.body), (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_TRUE(Contains(r.body, "[<a href='?action=userlist&page=1'>1</a>]"));
}

TEST_F(MembersTest, EmptyListShowsItsRowTheAddButtonAndAOnePagePager) {
  site.Exec("Delete From userinfo");
  const PageResult r = Run("action=userlist");
  EXPECT_TRUE(Contains(r.body, "暂时没有信息"));
  // With no rows the column headings are left out too, so this heading must not appear.
  EXPECT_FALSE(Contains(r.body, "注册时间"));
  EXPECT_TRUE(Contains(r.body, "value=' 添加用户 ' onclick=\"location.href='?action=adduser';\">"));
  // The test sets no page size, so 20 is the starting value. Zero records still count as one page,
  // which keeps the pager at 1 of 1 and not 1 of 0.
  EXPECT_TRUE(Contains(r.body, "第1页/共1页,每页20条/共0条记录</td><td>&nbsp;[<b>1</b>]&nbsp;"));
  EXPECT_TRUE(Contains(r.body, "<span class=select1><select name='page'"));
  EXPECT_TRUE(Contains(r.body, "<option value='1' selected>跳转到第1页</option>"));
  EXPECT_EQ(r.log, "");
}

TEST_F(MembersTest, EditFormCarriesStoredValuesEncodedAndNeverThePassword) {
  // The doubled apostrophe is SQL quoting, so the stored name is a, a double quote, an apostrophe
  // and then the tag.
  site.Exec("Update userinfo set username='a\"''<b>' Where id=1");
  PageResult r = Run("action=edituserinfo&id=1");
  EXPECT_TRUE(Contains(r.body, "编辑用户信息"));
  EXPECT_TRUE(Contains(r.body, "action='?action=saveuserinfo&id=1'"));
  // The attribute is written in single quotes, so an unencoded apostrophe in the name would end
  // the value early.
  EXPECT_TRUE(Contains(r.body, "value='a&quot;&#39;&lt;b&gt;'"));
  EXPECT_TRUE(
      Contains(r.body, "<input name='password' type='password' id='password'> 不作修改请留空"));
  EXPECT_TRUE(Contains(r.body, "<input type='text' value='2008-7-31 9:05:03' disabled>"));
  EXPECT_TRUE(Contains(r.body, " 修改信息 "));
  // Not even the stored digest may reach the page. The password field above has no value
  // attribute, and leaving it blank keeps the old password.
  EXPECT_FALSE(Contains(r.body, "0123456789abcdef"));

  // An unknown id that is a valid number passes the id test and gets the empty message without a
  // form, so there is nothing to submit for it.
  r = Run("action=edituserinfo&id=99");
  EXPECT_TRUE(Contains(r.body, "暂时没有信息"));
  EXPECT_FALSE(Contains(r.body, "<form"));
}

TEST_F(MembersTest, AddFormPostsToTheSaveWithItsFields) {
  const PageResult r = Run("action=adduser");
  EXPECT_TRUE(Contains(r.body, "添加用户信息"));
  EXPECT_TRUE(Contains(r.body, "<form name='form1' method='post' action='?action=saveadduser'>"));
  for (const char* label : {"用户名:", "密\u3000码:", "邮\u3000箱:", "电\u3000话:", "日\u3000期:"})
    EXPECT_TRUE(Contains(r.body, label)) << label;
  // The match stops at the opening quote of the value, so the proposed date is left open and the
  // test does not depend on the clock.
  EXPECT_TRUE(Contains(r.body, "<input name='addtime' type='text' id='addtime' value='"));
  EXPECT_TRUE(Contains(r.body, "onclick=\"location.href='?action=userlist';\""));
}

}  // namespace
}  // namespace kestro::testing
