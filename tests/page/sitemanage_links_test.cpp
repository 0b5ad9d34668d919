// The console's links: the return address the storing operations accept, the order of the saves'
// checks, the list of a kind, and the add and edit forms.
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

// The return address as the console's forms and list carry it in their addresses.
std::string Urls(const std::string& address) {
  // The address is percent-encoded, so its own "&" and "=" cannot be read as parameters of the
  // outer query: "?action=linklist&style=1" travels as "%3Faction%3Dlinklist%26style%3D1".
  return "&urls=" + UrlEncodeCp936(address);
}

// A form that passes every field check. Tests post it unchanged, or with one or two values
// replaced, so that a refusal can only come from the part under test.
const Fields kLink = {
    {"title", "示例站"}, {"weburl", "http://example.com/"}, {"content", "简介"}, {"orders", "5"}};

// The query string of the first form's action in a page (what the browser posts to).
std::string FormQuery(const std::string& body) {
  // The mark includes the "?", so the returned text starts at "action=" and can go straight to
  // Run. It ends at the next single quote, which closes the attribute. A page without the form
  // gives an empty string.
  const std::string mark = "<form name='form1' method='post' action='?";
  const size_t at = body.find(mark);
  if (at == std::string::npos) return {};
  const size_t start = at + mark.size();
  return body.substr(start, body.find('\'', start) - start);
}

class LinksTest : public ConsoleFixture {
 protected:
  // Links 1 and 2 share kind 1 with sort numbers opposite to their ids, so ordering by id and by
  // sort number give different lists. Link 2 carries markup, an ampersand and both kinds of quote
  // for the encoding checks; the doubled quotes are SQL escapes that store single ones. Link 3 is
  // the only one of kind 2.
  LinksTest() {
    site.Exec(
        "Insert into links (id, title, weburl, content, orders, style) values "
        "(1, '乙站', 'http://b.example/', '二', 2, 1), "
        "(2, '<i>甲</i>', 'http://a.example/?x=1&y=''2''', 'say \"hi\"', 1, 1), "
        "(3, '加盟', 'http://c.example/', '三', 1, 2)");
  }

  // Counts links of all kinds, so a stray insert or delete shows whichever kind it touches.
  int Links() { return CLng(site.Scalar("Select count(*) From links")); }
  std::string Title(int id) {
    return TextOf(site.Scalar("Select title From links Where id=?", {id}));
  }
};

TEST_F(LinksTest, StoringOperationsAcceptOnlyTheConsolesOwnLinkList) {
  // The address is missing, empty, foreign, or close to the accepted form but with a tail, an
  // extra parameter, a leading zero, no number or different letter case. The near misses show that
  // the whole address must match, not just its beginning.
  const std::vector<std::string> refused = {
      "",
      "&urls=",
      Urls("http://evil.example/"),
      Urls("//evil.example/?action=linklist&style=1"),
      Urls("javascript:alert(1)"),
      Urls("?action=linklist&style=1';alert(1);//"),
      Urls("?action=linklist&style=1&x=2"),
      Urls("?action=linklist&style=01"),
      Urls("?action=linklist&style="),
      Urls("?action=LinkList&style=1"),
  };
  for (const std::string& urls : refused) {
    // Each operation gets a valid kind or id and valid fields, leaving the address as the sole
    // reason for refusal.
    for (const char* op : {"saveaddlink&style=1", "saveeditlink&id=1", "dellinfo&id=1"}) {
      const PageResult r = Run(std::string("action=") + op + urls, kLink);
      EXPECT_EQ(r.body, kHead + AlertBack("获取参数错误")) << op << urls;
    }
  }
  // After thirty refused requests the count rules out a lasting insert or delete, and the title of
  // link 1 rules out an edit by saveeditlink.
  EXPECT_EQ(Links(), 3);
  EXPECT_EQ(Title(1), "乙站");

  // A list of another kind than the link's own is still the console's list.
  const PageResult r = Run("action=dellinfo&id=1" + Urls("?action=linklist&style=2"));
  // Link 1 is of kind 1 but the request names the list of kind 2: the deletion goes through and
  // the browser is sent to the address given.
  EXPECT_EQ(r.body, kHead + AlertGo("?action=linklist&style=2", "删除成功！"));
  EXPECT_EQ(Links(), 2);
}

TEST_F(LinksTest, SavesCheckKindOrIdFirstThenTheAddressThenTheFieldsInOrder) {
  const std::string list = Urls("?action=linklist&style=1");
  struct Case {
    std::string query;
    Fields form;
    std::string message;
  };
  // Works on a copy of the valid form and only replaces values of names already in it; a name that
  // kLink lacks is silently ignored.
  auto with = [](const Fields& changes) {
    Fields f = kLink;
    for (const auto& [name, value] : changes)
      for (auto& [n, v] : f)
        if (n == name) v = value;
    return f;
  };
  // A bad kind, a bad id and a refused address share one message, while each field has its own.
  // The title "''" counts as empty because single quotes are dropped before the check, as "It's"
  // becoming "Its" shows in the add test. The sort number "1e3" is refused although it is valid
  // numeric notation.
  const std::vector<Case> cases = {
      {"action=saveaddlink" + list, kLink, "获取参数错误"},
      {"action=saveaddlink&style=1.5" + list, kLink, "获取参数错误"},
      {"action=saveeditlink&id=x", kLink, "获取参数错误"},
      {"action=saveaddlink&style=1" + list, with({{"title", "''"}}), "请输入名称"},
      {"action=saveaddlink&style=1" + list, with({{"weburl", ""}}), "请输入网址"},
      {"action=saveaddlink&style=1" + list, with({{"content", ""}}), "请输入简介"},
      {"action=saveaddlink&style=1" + list, with({{"orders", ""}}), "正确填写排序编号"},
      {"action=saveeditlink&id=1" + list, with({{"orders", "1e3"}}), "正确填写排序编号"},
      {"action=saveeditlink&id=1" + list, with({{"orders", "abc"}}), "正确填写排序编号"},
      // Two neighbouring checks failing at once: the earlier speaks.
      {"action=saveaddlink&style=1", with({{"title", ""}}), "获取参数错误"},
      {"action=saveaddlink&style=1" + list, with({{"title", ""}, {"weburl", ""}}), "请输入名称"},
      {"action=saveaddlink&style=1" + list, with({{"weburl", ""}, {"content", ""}}), "请输入网址"},
      {"action=saveaddlink&style=1" + list, with({{"content", ""}, {"orders", "x"}}), "请输入简介"},
  };
  for (const Case& c : cases) {
    const PageResult r = Run(c.query, c.form);
    EXPECT_EQ(r.body, kHead + AlertBack(c.message)) << c.query;
  }
  // All cases run against the same rows, so one check at the end covers every refused save.
  EXPECT_EQ(Links(), 3);
  EXPECT_EQ(Title(1), "乙站");
}

TEST_F(LinksTest, AddFormPostsToASaveThatStoresTheKindAndReturnsToItsList) {
  const PageResult form = Run("action=addlink&style=3");
  EXPECT_TRUE(Contains(form.body, "<b>添加加盟广告信息</b>"));
  EXPECT_TRUE(Contains(form.body, "value='http://' size='33'"));
  EXPECT_TRUE(Contains(form.body,
                       "value='0' size='10' onkeyup=\"if(isNaN(value))execCommand('undo')\" "
                       "onafterpaste=\"if(isNaN(value))execCommand('undo')\">"));
  EXPECT_TRUE(Contains(form.body, "onclick=\"location.href='?action=linklist&style=3';\""));
  // The query is taken from the rendered form and then posted, so the form and the save are tested
  // against each other rather than against a hand-written address.
  const std::string query = FormQuery(form.body);
  EXPECT_EQ(query, "action=saveaddlink&style=3&urls=%3Faction%3Dlinklist%26style%3D3");

  const PageResult saved =
      Run(query,
          Fields{{"title", "It's"}, {"weburl", "http://"}, {"content", "a\r\nb"}, {"orders", "7"}});
  EXPECT_EQ(saved.body, kHead + AlertGo("?action=linklist&style=3", "信息已经添加成功!"));
  // No seeded link has kind 3, so looking up by kind finds exactly the row just added.
  const Variant id = site.Scalar("Select id From links Where style=3");
  EXPECT_EQ(TextOf(site.Scalar("Select title From links Where id=?", {id})), "Its");
  EXPECT_EQ(TextOf(site.Scalar("Select weburl From links Where id=?", {id})), "http://");
  EXPECT_EQ(TextOf(site.Scalar("Select content From links Where id=?", {id})), "a<br>\nb");
  EXPECT_EQ(CLng(site.Scalar("Select orders From links Where id=?", {id})), 7);

  // Kind 1 has its own headings.
  EXPECT_TRUE(Contains(Run("action=addlink&style=1").body, "<b>添加友情链接信息</b>"));
  EXPECT_EQ(Run("action=addlink&style=a").body, kHead + AlertBack("获取参数错误"));
}

TEST_F(LinksTest, ListShowsOneKindBySortNumberWithStoredTextEncoded) {
  const PageResult r = Run("action=linklist&style=1");
  EXPECT_TRUE(Contains(r.body, "<b>友情链接列表</b>"));
  EXPECT_TRUE(Contains(r.body, "网站名称</td><td bgcolor='#FFFFFF'>排列顺序</td>"));
  // Link 2 has sort number 1 and link 1 has sort number 2, so link 2 must come first.
  const size_t first = r.body.find("?action=editlinfo&id=2");
  const size_t second = r.body.find("?action=editlinfo&id=1");
  // Both positions must be found before they are compared: npos is the largest size_t, so a
  // missing second link would otherwise satisfy the "less than" check.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // The title of link 3, which belongs to kind 2 and must not leak into this list.
  EXPECT_FALSE(Contains(r.body, "加盟"));
  EXPECT_TRUE(Contains(r.body,
                       "<a href='http://a.example/?x=1&amp;y=&#39;2&#39;' target='_blank' "
                       "title='say &quot;hi&quot;'>&lt;i&gt;甲&lt;/i&gt;</a>"));
  EXPECT_TRUE(Contains(r.body,
                       "<a href='?action=dellinfo&id=2&urls=%3Faction%3Dlinklist%26style%3D1' "
                       "title='删除信息'><img src='images/del.gif' border=0></a>"));
  EXPECT_TRUE(Contains(r.body, "</table></td></tr></table><br>"));

  // Another kind lists under the franchise heading; an empty kind shows the headings alone.
  EXPECT_TRUE(Contains(Run("action=linklist&style=2").body, "<b>加盟广告列表</b>"));
  const PageResult empty = Run("action=linklist&style=9");
  EXPECT_FALSE(Contains(empty.body, "editlinfo"));
  EXPECT_FALSE(Contains(empty.body, "暂时没有信息"));
  // An empty list is a normal result, so nothing is logged.
  EXPECT_EQ(empty.log, "");
}

TEST_F(LinksTest, EditKeepsTheStoredKindAndReturnsToItsList) {
  const PageResult form = Run("action=editlinfo&id=3");
  EXPECT_TRUE(Contains(form.body, "<b>修改信息</b>"));
  EXPECT_TRUE(Contains(form.body, "value='加盟'"));
  EXPECT_TRUE(Contains(form.body, "onclick=\"location.href='?action=linklist&style=2';\""));
  const std::string query = FormQuery(form.body);
  // The return address names kind 2, which comes from the stored link, since the request gave only
  // an id.
  EXPECT_EQ(query, "action=saveeditlink&id=3&urls=%3Faction%3Dlinklist%26style%3D2");

  const PageResult saved = Run(query, kLink);
  EXPECT_EQ(saved.body, kHead + AlertGo("?action=linklist&style=2", "信息已经修改成功!"));
  EXPECT_EQ(Title(3), "示例站");
  // Neither the posted fields nor a parameter of the save's own query carries a kind; the stored
  // one must survive the update.
  EXPECT_EQ(CLng(site.Scalar("Select style From links Where id=3")), 2);

  // Stored text goes into the fields encoded.
  EXPECT_TRUE(Contains(Run("action=editlinfo&id=2").body,
                       "value='http://a.example/?x=1&amp;y=&#39;2&#39;' size='33'"));
}

TEST_F(LinksTest, AMissingLinkWritesNothingAndStoresNothingButIsLogged) {
  PageResult r = Run("action=editlinfo&id=99");
  EXPECT_EQ(r.body, kHead + "\r\n");
  // The size is asserted first because the next line indexes the first message.
  ASSERT_EQ(LogMessages(r.log).size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(LogMessages(r.log)[0].rfind("\\Manage\\main.asp, editlinfo: ", 0), 0u);

  // The address and the fields are valid, so the request passes the checks and fails only on the
  // missing row.
  r = Run("action=saveeditlink&id=99" + Urls("?action=linklist&style=1"), kLink);
  EXPECT_EQ(r.body, kHead + "\r\n");
  ASSERT_EQ(LogMessages(r.log).size(), 1u);
  EXPECT_EQ(LogMessages(r.log)[0].rfind("\\Manage\\main.asp, saveeditlink: ", 0), 0u);
  EXPECT_EQ(Links(), 3);

  r = Run("action=dellinfo&id=99" + Urls("?action=linklist&style=1"));
  // Deleting an absent link still reports success and returns to the list, unlike the edit form
  // and its save.
  EXPECT_EQ(r.body, kHead + AlertGo("?action=linklist&style=1", "删除成功！"));
  EXPECT_EQ(Links(), 3);
}

}  // namespace
}  // namespace kestro::testing
