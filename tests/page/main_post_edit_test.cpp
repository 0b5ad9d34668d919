// The console's post edit form, its save and the single post delete.
#include <gtest/gtest.h>

#include "support/console_records.h"

namespace kestro::testing {
namespace {

// Requests for the edit form, the save and the delete of a post go through Run, and the tests
// compare the body, the log and the tables afterwards. A save writes to info alone, while a delete
// also removes comments from GuestBook and lowers nums in Bclass and Sclass, so the tests watch
// those tables in both cases. GoodForm, Save and Stored form the usual path: build the fields,
// post them, read the row back. The expected counts start from the supplied records, among them
// five posts and three comments.
class PostEditTest : public ConsoleRecordsTest {
 protected:
  // A complete form that passes every test, for post 1.
  Fields GoodForm() {
    // Bid and Sid are both 2 while post 1 is stored under 1 and 1, so saving this form also moves
    // the post to another category.
    return {{"title", "新标题"}, {"Bid", "2"},   {"Sid", "2"},        {"address", "地址"},
            {"email", "x@y.cn"}, {"tel", "123"}, {"content", "正文"}, {"upfile", ""}};
  }
  // The id is put into the query string unencoded, while the fields travel as the posted form.
  PageResult Save(const Fields& form, const std::string& id = "1") {
    return Run("action=saveeditfinfo&id=" + id, form);
  }
  // The column name is part of the SQL text because a placeholder can bind only values. Numeric
  // columns are read with CLng instead.
  std::string Stored(const std::string& column, int id = 1) {
    return TextOf(Value("Select " + column + " From info Where id=?", {id}));
  }
};

// ---- Edit form ----

TEST_F(PostEditTest, FormShowsTheStoredPostWithBothKindOneSelects) {
  const PageResult r = Run("action=editfinfo&id=1");
  EXPECT_EQ(r.log, "");
  // One unbroken match from the page head to the title row, so that no extra markup can slip in
  // between. The form's action repeats the id, which is how the save learns which post to change.
  EXPECT_TRUE(Contains(
      r.body,
      kConsoleHead +
          "\r\n   <br><table width='560' border='0' align='center' cellpadding='0' "
          "cellspacing='0'><tr><td><table width='560' border='0' align='center' cellpadding='5' "
          "cellspacing='1' bgcolor='#CCCCCC'>\r\n<tr bgcolor='#EFEFE7'><td height='22' "
          "colspan='2'><strong>编辑分类信息</strong></td></tr>\r\n<form name='form1' "
          "method='post' action='?action=saveeditfinfo&id=1'>\r\n<tr bgcolor='#EFEFE7'><td "
          "height='22' align='center' bgcolor='#FFFFFF'>信息标题:</td><td height='22' "
          "bgcolor='#FFFFFF'><input name='title' type='text' id='title' value='两室一厅出租'>"
          "</td></tr>\r\n"));
  // Big categories of kind 1 by sort number, every kind-1 small category whatever its big one;
  // no merchant category.
  EXPECT_TRUE(Contains(r.body,
                       "所属大类:</td><td height='22' bgcolor='#FFFFFF'><span "
                       "class='select1'><select name='Bid' id='Bid'>\r\n<option "
                       "value='2'>招聘</option>\r\n<option value='1' selected>房产</option>\r\n"
                       "<option value='22'>投诉</option>\r\n</select></span></td></tr>\r\n"));
  EXPECT_TRUE(Contains(r.body,
                       "<select name='Sid' id='Sid'>\r\n<option value='1' selected>出租</option>"
                       "\r\n<option value='2'>全职</option>\r\n<option value='5'>投诉类</option>"
                       "\r\n</select>"));
  EXPECT_FALSE(Contains(r.body, "火锅"));
  // The district row belongs to the merchant form and must not turn up here.
  EXPECT_FALSE(Contains(r.body, "所属地区:"));
  for (const char* row : {"联系地址:</td><td height='22' bgcolor='#FFFFFF'><input name='address' "
                          "type='text' id='address' value='中关村1号'>",
                          "电子邮件:</td><td height='22' bgcolor='#FFFFFF'><input name='email' "
                          "type='text' id='email' value='a@b.cn'>",
                          "联系电话:</td><td height='22' bgcolor='#FFFFFF'><input name='tel' "
                          "type='text' id='tel' value='010-1'>",
                          "相关图片:</td><td height='22' bgcolor='#FFFFFF'><input name='upfile' "
                          "type='text' id='upfile' value='UpPic/1.jpg'>"})
    EXPECT_TRUE(Contains(r.body, row)) << row;
  // The stored "<br>" before the line feed shows as the line break alone.
  EXPECT_TRUE(Contains(
      r.body,
      "信息正文:</td><td height='22' bgcolor='#FFFFFF'></td></tr>\r\n<tr bgcolor='#EFEFE7'><td "
      "colspan='2' bgcolor='#FFFFFF'><textarea name='content' cols='75' rows='20' "
      "id='content'>南向\n近地铁</textarea></td></tr>\r\n<tr bgcolor='#EFEFE7'><td colspan='2' "
      "bgcolor='#FFFFFF'><input type='submit' name='Submit' value=' 提交信息 '>&nbsp;<input "
      "type='button' name='Submit2' value=' 查看列表 ' "
      "onclick=\"location.href='?action=infolist';\"><br></td></tr>\r\n</form></table></td></tr>"
      "</table><br>\r\n"));
}

TEST_F(PostEditTest, FormEncodesStoredTextAndMarksNoOptionOfAnotherKind) {
  // Categories 3 and 3 are merchant ones, which this form does not offer. The other values hold
  // the characters that could break out of an attribute or a textarea.
  site.Exec(
      "Update info set title='<b>\"急\"</b>''s', bid=3, sid=3, address='a&b', "
      "content='<script>x</script><br>y' Where id=1");
  const PageResult r = Run("action=editfinfo&id=1");
  // The attribute is written in single quotes, so an apostrophe left as it is would end the value
  // early; it must appear as &#39;.
  EXPECT_TRUE(Contains(r.body, "value='&lt;b&gt;&quot;急&quot;&lt;/b&gt;&#39;s'"));
  EXPECT_TRUE(Contains(r.body, "value='a&amp;b'"));
  // A "<br>" with no line feed after it is text, and shows as text.
  EXPECT_TRUE(
      Contains(r.body, "id='content'>&lt;script&gt;x&lt;/script&gt;&lt;br&gt;y</textarea>"));
  EXPECT_FALSE(Contains(r.body, " selected"));
  EXPECT_FALSE(Contains(r.body, "<script>x"));
}

TEST_F(PostEditTest, FormOfAMissingPostStopsAfterItsHeadAndIsLogged) {
  const PageResult r = Run("action=editfinfo&id=999");
  // The form's head names the requested id before the missing post stops the page, and it stays in
  // the body. The save of a missing post, by contrast, shows nothing.
  EXPECT_TRUE(Contains(r.body,
                       "<form name='form1' method='post' "
                       "action='?action=saveeditfinfo&id=999'>\r\n\r\n"));
  EXPECT_FALSE(Contains(r.body, "信息标题:"));
  const auto lines = LogMessages(r.log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, editfinfo: ", 0), 0u) << lines[0];
}

TEST_F(PostEditTest, EveryOperationRefusesAnIdThatIsNoWholeNumber) {
  // Besides text and fractions the ids include 99999999999, which is too large for 32 bits, and
  // "1,2", where a lenient conversion might accept the comma.
  for (const char* id : {"", "x", "1%20or%201=1", "2.5", "99999999999", "1,2"}) {
    for (const char* action : {"editfinfo", "saveeditfinfo", "delfinfo"}) {
      // The same full form is posted for all three actions, so the save cannot be refused for a
      // missing field instead of the id.
      const PageResult r = Run(std::string("action=") + action + "&id=" + id, GoodForm());
      EXPECT_EQ(r.body, AlertBack("获取参数错误")) << action << " " << id;
      // A refused id is an ordinary answer to the user and leaves no log line.
      EXPECT_EQ(r.log, "");
    }
  }
  // Several of the refused ids begin with 1, so post 1 is the one a partly read number would have
  // changed or deleted.
  EXPECT_EQ(Stored("title"), "两室一厅出租");
  EXPECT_EQ(Count("Select count(*) From info"), 5);
  EXPECT_EQ(Count("Select count(*) From GuestBook"), 3);
}

// ---- Save ----

TEST_F(PostEditTest, SaveTakesTextsUpToFourThousandCharacters) {
  std::string chinese;
  // The character takes three bytes in UTF-8, so the text is 12000 bytes long while still being
  // 4000 characters.
  for (int i = 0; i < 4000; ++i)
    chinese += "中";
  struct Case {
    std::string text;
    int stored_length;  // characters
  };
  // In the third case 1997 + 2 + 1998 = 3997 characters are posted. The CR LF is stored as <br>
  // and a line feed, five characters, which makes 1997 + 5 + 1998 = 4000. The fourth posts 4001
  // and loses its apostrophe.
  const Case cases[] = {
      {std::string(4000, 'a'), 4000},
      {chinese, 4000},  // characters, not bytes
      {std::string(1997, 'a') + "\r\n" + std::string(1998, 'b'), 4000},
      {std::string(4000, 'a') + "'", 4000},  // the apostrophe is dropped first
      {"a", 1},
  };
  for (const Case& c : cases) {
    Fields form = GoodForm();
    SetField(form, "content", c.text);
    EXPECT_EQ(Save(form).body, AlertGo("?action=infolist", "修改成功")) << c.stored_length;
    EXPECT_EQ(Count("Select length(content) From info Where id=1"), c.stored_length);
  }
}

TEST_F(PostEditTest, SaveStoresTheEightFieldsAndNothingElse) {
  // Gives the status and the reason values of their own, so that a save overwriting them would
  // show below.
  site.Exec("Update info set tuijian=2, tuijianmess='m' Where id=1");
  // The content mixes both kinds of line end: the CR LF gains a <br>, the bare line feed stays as
  // it is.
  const Fields form = {{"title", "它's <新>"},      {"Bid", "999"},           {"Sid", "-3"},
                       {"address", "北京"},         {"email", "x@y.cn"},      {"tel", "010"},
                       {"content", "一\r\n二\n三"}, {"upfile", "UpPic/9.jpg"}};
  const PageResult r = Save(form);
  EXPECT_EQ(r.body, AlertGo("?action=infolist", "修改成功"));
  // The apostrophe is gone but the angle brackets are stored raw; encoding them is left to the
  // page that shows them.
  EXPECT_EQ(Stored("title"), "它s <新>");
  // Categories are stored as the numbers given, whether or not they exist.
  EXPECT_EQ(CLng(Value("Select bid From info Where id=1")), 999);
  EXPECT_EQ(CLng(Value("Select sid From info Where id=1")), -3);
  EXPECT_EQ(Stored("address"), "北京");
  EXPECT_EQ(Stored("email"), "x@y.cn");
  EXPECT_EQ(Stored("tel"), "010");
  EXPECT_EQ(Stored("content"), "一<br>\n二\n三");
  EXPECT_EQ(Stored("upfile"), "UpPic/9.jpg");
  // Status, reason and time added stay; so do the counters of both the old and the new category.
  EXPECT_EQ(CLng(Value("Select tuijian From info Where id=1")), 2);
  EXPECT_EQ(Stored("tuijianmess"), "m");
  EXPECT_EQ(Count("Select count(*) From info Where id=1 and addtime='2008-07-31 09:05:03'"), 1);
  EXPECT_EQ(CLng(Value("Select nums From Bclass Where id=1")), 5);
  EXPECT_EQ(CLng(Value("Select nums From Sclass Where id=1")), 4);
  // The save keeps the posted text, e-mail and telephone in the page variables.
  const auto* page = dynamic_cast<main*>(site.last_page.get());
  // The cast gives null if the last page was of another type, so the test must stop here before
  // reading its members.
  ASSERT_TRUE(page);
  EXPECT_EQ(TextOf(page->Content), "一<br>\n二\n三");
  EXPECT_EQ(TextOf(page->email), "x@y.cn");
  EXPECT_EQ(TextOf(page->tel), "010");

  // An empty picture path is stored as empty text; the post moved out of the list's categories.
  Fields no_picture = form;
  SetField(no_picture, "upfile", "");
  EXPECT_EQ(Save(no_picture).body, AlertGo("?action=infolist", "修改成功"));
  // Looks at the value's type before its text, because a Null in the column would not be a string.
  EXPECT_TRUE(Value("Select upfile From info Where id=1").IsString());
  EXPECT_EQ(Stored("upfile"), "");
  EXPECT_FALSE(Contains(Run("action=infolist").body, "value='1' class='noinp'"));
}

TEST_F(PostEditTest, SavingTheReloadedFormAgainStoresTheSameText) {
  // The second text matters because HTML drops a line break directly after a textarea's opening
  // tag. The third holds a typed <br> that must come back as text, beside a real line break stored
  // as <br> and a line feed.
  const std::vector<std::string> texts = {
      "第一行\r\n第二行\r\n\r\n第四行",
      "\r\n以换行开头",
      "写着<br>的文字\r\n和 & 符号 \"引号\"",
      "末尾换行\r\n",
  };
  for (const std::string& text : texts) {
    Fields form = GoodForm();
    SetField(form, "content", text);
    ASSERT_EQ(Save(form).body, AlertGo("?action=infolist", "修改成功"));
    // Kept as the reference for the second save, whose stored text must match it exactly.
    const std::string first = Stored("content");

    const Fields reloaded = FormAsPosted(Run("action=editfinfo&id=1").body);
    // The way back undoes the storing: <br> plus line feed shows as a line feed, and posting turns
    // that into the CR LF first typed.
    EXPECT_EQ(FieldOf(reloaded, "content"), text);
    EXPECT_EQ(FieldOf(reloaded, "title"), "新标题");
    EXPECT_EQ(FieldOf(reloaded, "Bid"), "2");
    EXPECT_EQ(FieldOf(reloaded, "Sid"), "2");
    ASSERT_EQ(Save(reloaded).body, AlertGo("?action=infolist", "修改成功"));
    EXPECT_EQ(Stored("content"), first) << text;
    EXPECT_EQ(Stored("title"), "新标题");
  }
}

TEST_F(PostEditTest, SaveOfAMissingPostIsLoggedAndStoresNothing) {
  const PageResult r = Save(GoodForm(), "999");
  EXPECT_EQ(r.body, kNothingShown);
  const auto lines = LogMessages(r.log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, saveeditfinfo: ", 0), 0u) << lines[0];
  // No row may be created under the unknown id either.
  EXPECT_EQ(Count("Select count(*) From info Where id=999"), 0);
}

// ---- Delete ----

TEST_F(PostEditTest, DeleteRemovesThePostItsCommentsAndOneOffEachCounter) {
  struct Case {
    const char* urls;
    const char* back;
  };
  // Only the exact address ?action=usertousu is taken as the way back. Another letter case,
  // another site or an empty value leads to the post list.
  const Case cases[] = {
      {"", "?action=infolist"},
      {"&urls=%3Faction%3Dusertousu", "?action=usertousu"},
      {"&urls=%3Faction%3DUserTousu", "?action=infolist"},
      {"&urls=http%3A%2F%2Felsewhere.example%2F", "?action=infolist"},
      {"&urls=", "?action=infolist"},
  };
  int posts = 5;
  for (const Case& c : cases) {
    // Each round deletes post 50 again, so the next one can insert it under the same id. The table
    // is therefore back at five posts after each round.
    site.Exec("Insert into info (id, title, bid, sid) values (50, 't', 2, 2)");
    site.Exec("Insert into GuestBook (Objid, content) values (50, 'a'), (50, 'b')");
    // Read before the request, since the counter falls from round to round and the check needs the
    // value just before.
    const int big = CLng(Value("Select nums From Bclass Where id=2"));
    const PageResult r = Run(std::string("action=delfinfo&id=50") + c.urls);
    EXPECT_EQ(r.body, AlertGo(c.back, "删除成功")) << c.urls;
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(Count("Select count(*) From info"), posts);
    EXPECT_EQ(Count("Select count(*) From GuestBook Where Objid=50"), 0);
    // No lower bound: 0 becomes -1, and so on.
    EXPECT_EQ(CLng(Value("Select nums From Bclass Where id=2")), big - 1);
  }
  // Five rounds from 0 give -5. Each round also removed two comments, which do not count towards
  // nums.
  EXPECT_EQ(CLng(Value("Select nums From Bclass Where id=2")), -5);
  EXPECT_EQ(CLng(Value("Select nums From Sclass Where id=2")), -5);
  // The other posts' comments and the other categories' counters stay.
  EXPECT_EQ(Count("Select count(*) From GuestBook"), 3);
  EXPECT_EQ(CLng(Value("Select nums From Bclass Where id=1")), 5);

  EXPECT_EQ(Run("action=delfinfo&id=1").body, AlertGo("?action=infolist", "删除成功"));
  // Two of the three original comments belonged to post 1, so one is left.
  EXPECT_EQ(Count("Select count(*) From GuestBook"), 1);
  EXPECT_EQ(CLng(Value("Select nums From Bclass Where id=1")), 4);
  EXPECT_EQ(CLng(Value("Select nums From Sclass Where id=1")), 3);
}

TEST_F(PostEditTest, DeleteOfAMissingPostChangesNothingAndIsLogged) {
  // Puts a comment under the missing id, so that a delete clearing comments before it looks for
  // the post would be noticed.
  site.Exec("Insert into GuestBook (Objid, content) values (999, 'orphan')");
  const PageResult r = Run("action=delfinfo&id=999");
  EXPECT_EQ(r.body, kNothingShown);
  const auto lines = LogMessages(r.log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, delfinfo: ", 0), 0u) << lines[0];
  // The comments stored under the id stay with everything else.
  EXPECT_EQ(Count("Select count(*) From GuestBook Where Objid=999"), 1);
  EXPECT_EQ(Count("Select count(*) From info"), 5);
}

TEST_F(PostEditTest, DeletePassesOverTheCounterOfAMissingCategory) {
  // Post 4's small category is gone; post 1's big category goes too.
  const PageResult r4 = Run("action=delfinfo&id=4");
  EXPECT_EQ(r4.body, AlertGo("?action=infolist", "删除成功"));
  EXPECT_EQ(r4.log, "");
  EXPECT_EQ(Count("Select count(*) From info Where id=4"), 0);
  // The big category still exists and loses one, from 5 to 4, although the small one could not be
  // counted down.
  EXPECT_EQ(CLng(Value("Select nums From Bclass Where id=1")), 4);

  // Removed only now, because the check above still reads this category's counter.
  site.Exec("Delete From Bclass Where id=1");
  const PageResult r1 = Run("action=delfinfo&id=1");
  EXPECT_EQ(r1.body, AlertGo("?action=infolist", "删除成功"));
  EXPECT_EQ(Count("Select count(*) From info Where id=1"), 0);
  EXPECT_EQ(Count("Select count(*) From GuestBook Where Objid=1"), 0);
  // Goes from 4 to 3: a missing big category does not keep the small one from being counted down.
  EXPECT_EQ(CLng(Value("Select nums From Sclass Where id=1")), 3);
}

}  // namespace
}  // namespace kestro::testing
