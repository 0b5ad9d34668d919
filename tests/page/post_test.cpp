// The public posting page: its route, the site header, search bar and footer, the category
// choosers and the nine posting forms, over a real database.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "Post/Post.h"
#include "platform/text.h"
#include "support/test_site.h"

namespace kestro {
namespace {

using testing::LogMessages;
using testing::PageResult;
using testing::TestSite;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The text from the first `from` to the first `to` after it (both included); empty when absent.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const size_t end = text.find(to, start);
  if (end == std::string::npos) return {};
  return text.substr(start, end + to.size() - start);
}

// One attribute's value of a tag ("name" of <input name="x" ...>), quoted either way.
std::string Attribute(const std::string& tag, const std::string& attribute) {
  for (size_t at = tag.find(attribute + "="); at != std::string::npos;
       at = tag.find(attribute + "=", at + 1)) {
    if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
    const size_t open = at + attribute.size() + 1;
    const char quote = tag[open];
    const size_t close = tag.find(quote, open + 1);
    return tag.substr(open + 1, close - open - 1);
  }
  return {};
}

// The named controls of the posting form, in document order, as "name:type" (a select is
// "select", a text area "textarea"). Controls without a name post nothing and are left out.
std::vector<std::string> FormControls(const std::string& body) {
  const std::string form = Between(body, "<form name=\"pub_info\"", "</form>");
  std::vector<std::string> out;
  for (size_t at = form.find('<'); at != std::string::npos; at = form.find('<', at + 1)) {
    const size_t end = form.find('>', at);
    const std::string tag = form.substr(at, end - at + 1);
    const std::string element = LCase(tag.substr(1, tag.find_first_of(" >") - 1));
    if (element != "input" && element != "select" && element != "textarea") continue;
    const std::string name = Attribute(tag, "name");
    if (name.empty()) continue;
    out.push_back(name + ":" + (element == "input" ? Attribute(tag, "type") : element));
  }
  return out;
}

// The values of a select's options, in order.
std::vector<std::string> OptionValues(const std::string& body, const std::string& select_start) {
  const std::string select = Between(body, select_start, "</select>");
  std::vector<std::string> out;
  for (size_t at = select.find("<option"); at != std::string::npos;
       at = select.find("<option", at + 1))
    out.push_back(Attribute(select.substr(at, select.find('>', at) - at), "value"));
  return out;
}

const std::string kRefusal =
    "<script>alert('对不起，获取参数错误！');</script><script>window.location.href='javascript:"
    "history.back(1)';</script>";
const std::string kFooterEnd = "</body>\r\n</html>\r\n";

class PostTest : public ::testing::Test {
 protected:
  PostTest() {
    // Classified big categories 3 and 4 (4 sorts first), merchant big category 5.
    site.Exec(
        "Insert into Bclass (id, title, type, \"order\") values (3, '房产', 1, 2), "
        "(4, '二手', 1, 1), (5, '餐饮', 2, 1)");
    // Within 3 the two-character name comes first whatever the ids.
    site.Exec(
        "Insert into Sclass (id, title, bid, Editor, type) values (15, '整租房屋', 3, 1, 1), "
        "(17, '合租', 3, 2, 1), (18, '电脑', 4, 4, 1), (16, '火锅店', 5, 9, 2)");
  }

  PageResult Run(const std::string& query) { return site.Run<Post>(query, session); }

  // Runs the page under another script path, as the host's server variable gives it.
  PageResult RunAt(const std::string& path, const std::string& query = {}) {
    asp::RequestData data;
    data.path = path;
    data.query = query;
    asp::RequestScope scope(*site.services, "/", std::move(data), session);
    Post page({scope.context, site.settings, *site.log});
    page.AspClassInit();
    return PageResult{scope.response.body(), scope.response.redirect(), {}};
  }

  void SignIn() {
    session.Set("userid", Variant("7"));
    session.Set("username", Variant("<i>小王</i>"));
    session.Set("usermail", Variant("wang\"x@example.cn"));
    session.Set("usertel", Variant("010-1234<5>"));
  }

  TestSite site;
  asp::Session session;
};

// ---- Route ----

enum class Target { Classified, Merchants, Form, Nothing, Refused };

Target TargetOf(const std::string& body) {
  if (Contains(body, kRefusal)) return Target::Refused;
  if (Contains(body, "name=\"pub_info\"")) return Target::Form;
  if (Contains(body, ">商家黄页类<")) return Target::Merchants;
  if (Contains(body, ">请选择类别<")) return Target::Classified;
  return Target::Nothing;
}

TEST_F(PostTest, RouteTakesTheRawQueryStringSplitOnCommas) {
  const std::string huge = "1" + std::string(400, '0');
  const struct {
    std::string query;
    Target target;
  } cases[] = {
      {"", Target::Classified},
      {"action=main", Target::Classified},
      {"main%2C3%2C15%2C1", Target::Classified},
      {"Main,3,15,1", Target::Classified},
      {"SHANGHULIST", Target::Classified},
      {"\xD6\xD0", Target::Classified},  // a Chinese character as the browser's GB2312 bytes
      {"shanghulist", Target::Merchants},
      {"shanghulist,5", Target::Merchants},
      // Missing components pass the numeric test; a missing form type is 0.
      {"main", Target::Nothing},
      {"main,3", Target::Nothing},
      {"main,3,15", Target::Nothing},
      {"main,3,15,0", Target::Nothing},
      {"main,3,15,10", Target::Nothing},
      {"main,3,15,1.5", Target::Nothing},
      {"main,3,15,-1", Target::Nothing},
      {"main,3,15,99999", Target::Nothing},
      {"main,3,15," + huge, Target::Nothing},
      {"main,3,15,1", Target::Form},
      {"main,3,15,01", Target::Form},
      {"main,3,15,1.0", Target::Form},
      {"main,3,15,1,9", Target::Form},
      // An empty component, or anything but a plain decimal number, is refused.
      {"main,,15,1", Target::Refused},
      {"main,3,15,", Target::Refused},
      {"main,3,15,1&x=2", Target::Refused},
      {"main,a,15,1", Target::Refused},
      {"main, 3,15,1", Target::Refused},
      {"main,3,15,1e0", Target::Refused},
      {"main,0x3,15,1", Target::Refused},
      {"main,三,15,1", Target::Refused},
      {"main,%C8%FD,15,1", Target::Refused},
      {"main,３,15,1", Target::Refused},  // a full-width digit
      {"main,3,15,1\xD6\xD0", Target::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const PageResult r = Run(c.query);
    EXPECT_EQ(TargetOf(r.body), c.target);
    EXPECT_EQ(r.log, "");
    // Every request writes the header and the search bar; only a refusal leaves out the footer
    // and ends with the alert.
    EXPECT_TRUE(Contains(r.body, "热门关键词："));
    if (c.target == Target::Refused) {
      EXPECT_TRUE(r.body.ends_with(kRefusal));
      EXPECT_FALSE(Contains(r.body, "</body>"));
    } else {
      EXPECT_TRUE(r.body.ends_with(kFooterEnd));
    }
  }
}

TEST_F(PostTest, FormTypeSelectsTheFormAndTheTargetCarriesTheRouteAsSent) {
  for (int type = 1; type <= 8; ++type) {
    SCOPED_TRACE(type);
    const std::string t = std::to_string(type);
    const PageResult r = Run("main,3,15," + t);
    EXPECT_TRUE(
        Contains(r.body, "action=\"system.asp?action=saveaddinfo&Bid=3&Sid=15&types=" + t + "\">"));
    EXPECT_FALSE(Contains(r.body, "saveaddshanghu"));
  }
  EXPECT_TRUE(Contains(Run("main,3,15,01").body, "saveaddinfo&Bid=3&Sid=15&types=01\""));
  // The merchant form posts no form type; the big category goes out as the route wrote it.
  const PageResult merchant = Run("main,05,16,9");
  EXPECT_TRUE(
      Contains(merchant.body, "action=\"system.asp?action=saveaddshanghu&Bid=05&Sid=16\">"));
  EXPECT_TRUE(Contains(merchant.body, ">分类:餐饮->火锅店</td>"));
}

TEST_F(PostTest, SessionUpfileIsEmptiedOnEveryRequestThatPassesThePrelude) {
  for (const std::string query : {"", "main,3,15,1", "main,,15,1", "shanghulist"}) {
    SCOPED_TRACE(query);
    session.Set("upfile", Variant("UpPic/1.jpg"));
    Run(query);
    EXPECT_TRUE(SameValue(session.Get("upfile"), Variant("")));
  }
  // Without the configuration row the prelude ends the page first.
  site.Exec("Delete From config");
  session.Set("upfile", Variant("UpPic/1.jpg"));
  const PageResult r = Run("main,3,15,1");
  EXPECT_TRUE(SameValue(session.Get("upfile"), Variant("UpPic/1.jpg")));
  EXPECT_EQ(r.body,
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n\r\n"
            "获取配置信息错误,请联系support@example.com或自行配置网站基本参数!");
}

// ---- Posting forms ----

TEST_F(PostTest, EachFormTypePostsItsOwnFieldsInOrder) {
  const std::vector<std::string> tail = {"content:textarea", "diqu2:select", "email:text",
                                         "password:password", "tel:tel"};
  const struct {
    int type;
    std::vector<std::string> fields;  // the form-specific row's fields
    std::vector<std::string> kinds;   // the options of jushi, when it is a select
    std::string description;
    std::string wizard;  // the wizard's system.asp action, or empty
  } cases[] = {
      {1,
       {"jushi:select", "zujin:text", "title:text", "diqu1:text"},
       {"一居", "二居", "三居", "四居及以上"},
       "*房屋描述",
       "xiangdao"},
      {2, {"jushi:hidden", "title:text", "zujin:text", "diqu1:checkbox"}, {}, "*房屋描述", ""},
      {3, {"jushi:hidden", "title:text", "zujin:text", "diqu1:text"}, {}, "*房屋描述", "xiangdao"},
      {4,
       {"jushi:select", "title:text", "zujin:text", "diqu1:hidden"},
       {"出售", "求购"},
       "*信息描述",
       ""},
      {5, {"jushi:hidden", "zujin:hidden", "title:text"}, {}, "*信息描述", ""},
      {6,
       {"jushi:select", "title:text", "zujin:hidden", "diqu1:checkbox"},
       {"全职", "兼职"},
       "*信息描述",
       ""},
      {7,
       {"jushi:select", "title:text", "zujin:hidden", "diqu1:checkbox"},
       {"提供", "寻求"},
       "*信息描述",
       ""},
      {8,
       {"jushi:select", "title:text", "zujin:select", "diqu1:checkbox"},
       {"绅士", "淑女"},
       "*信息描述",
       "xiangdao1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const PageResult r = Run("main,3,15," + std::to_string(c.type));
    std::vector<std::string> expected = c.fields;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(FormControls(r.body), expected);
    EXPECT_EQ(OptionValues(r.body, "<select name=\"jushi\">"), c.kinds);
    EXPECT_TRUE(Contains(r.body, "<td>" + c.description + "\u3000"));
    if (c.wizard.empty()) {
      EXPECT_FALSE(Contains(r.body, "发布向导"));
      EXPECT_TRUE(Contains(r.body, c.description + "\u3000<a "));
    } else {
      EXPECT_TRUE(Contains(r.body, "window.open('system.asp?action=" + c.wizard +
                                       "','_blank',"
                                       "'width=420,height=450,scrollbars=auto')"));
    }
    EXPECT_EQ(r.log, "");
  }
  // The rent's default rooms, the price guards, the ages 5 to 100.
  EXPECT_TRUE(Contains(Run("main,3,15,1").body, "<option value=\"二居\" selected=\"selected\">"));
  EXPECT_EQ(CountOf(Run("main,3,15,2").body, "if(isNaN(value))execCommand('undo')"), 2u);
  std::vector<std::string> ages;
  for (int age = 5; age <= 100; ++age)
    ages.push_back(std::to_string(age));
  const std::string dating = Run("main,3,15,8").body;
  EXPECT_EQ(OptionValues(dating, "<select name=\"zujin\">"), ages);
  EXPECT_TRUE(Contains(dating, "<option value=\"100\">100岁</option>\r\n</select>"));
}

TEST_F(PostTest, MerchantFormPostsItsFieldsAndShowsTheDistrictsOnEverySite) {
  site.settings.promotion_provider = "Qoravia";
  for (int scope : {1, 0}) {
    SCOPED_TRACE(scope);
    site.Exec("Update config set types=?", {Variant(scope)});
    const PageResult r = Run("main,5,16,9");
    EXPECT_EQ(FormControls(r.body),
              (std::vector<std::string>{"title:text", "dizhi:text", "tel:text", "luxian:text",
                                        "content:textarea", "diqu:select", "as:hidden", "bs:hidden",
                                        "cs:hidden", "email:text", "password:password",
                                        "huilian:checkbox", "txtMap:hidden"}));
    const std::vector<std::string> districts = OptionValues(r.body, "<select name=\"diqu\"");
    ASSERT_EQ(districts.size(), 18u);
    EXPECT_EQ(districts.front(), "海淀区");
    EXPECT_TRUE(Contains(r.body,
                         "<option value='海淀区' selected>海淀区</option><option "
                         "value='石景山区'>石景山区</option>"));
    // The region pickers' elements stand in a hidden row of the form.
    EXPECT_TRUE(Contains(r.body, "<tr style=\"display:none\">\r\n<td><span id=\"city\">"));
    EXPECT_TRUE(
        Contains(r.body, "Merivo会员可以开通企业级个性网站及享有Qoravia提供的打包推广服务"));
    EXPECT_TRUE(Contains(r.body, "value=\" 提交信息 \""));
    EXPECT_TRUE(Contains(r.body, "map_Dialog(document.getElementById('txtShopName'),"));
  }
}

TEST_F(PostTest, SiteScopeChoosesDistrictListOrRegionPickers) {
  // One city: no region scripts, a plain body, the district list box with the first selected.
  PageResult r = Run("main,3,15,1");
  EXPECT_FALSE(Contains(r.body, "images/city.js"));
  EXPECT_TRUE(Contains(r.body, "</head>\r\n<body>\r\n"));
  EXPECT_TRUE(Contains(r.body,
                       "<tr><td><SELECT name='diqu2' size='5'><option value='海淀区' "
                       "selected>海淀区</option>"));
  EXPECT_EQ(OptionValues(r.body, "<SELECT name='diqu2'").size(), 18u);
  EXPECT_FALSE(Contains(r.body, "name=\"as\""));

  // Whole country: the region scripts and the load handler on every route, the pickers' elements
  // in the form in place of the district list.
  site.Exec("Update config set types=0");
  for (const std::string query : {"main,3,15,1", "", "shanghulist"}) {
    SCOPED_TRACE(query);
    r = Run(query);
    EXPECT_TRUE(Contains(r.body, "<script type=\"text/javascript\" src=\"images/city.js\">"));
    EXPECT_TRUE(Contains(r.body, "<script type=\"text/javascript\" src=\"images/selectcity.js\">"));
    EXPECT_TRUE(Contains(r.body, "showAreaSelect(areaName, '190', '1278');"));
    EXPECT_TRUE(Contains(r.body,
                         "<body onload=\"initCity('pub_info','country','provetion','citys','areas')"
                         ";document.f.a.focus();\">"));
  }
  r = Run("main,3,15,1");
  EXPECT_FALSE(Contains(r.body, "diqu2"));
  const std::vector<std::string> controls = FormControls(r.body);
  EXPECT_EQ(std::vector<std::string>(controls.begin() + 5, controls.begin() + 8),
            (std::vector<std::string>{"as:hidden", "bs:hidden", "cs:hidden"}));
  // The pickers are built into elements inside the form, so the browser posts them.
  EXPECT_TRUE(Contains(Between(r.body, "<form name=\"pub_info\"", "</form>"),
                       "<span id=\"city\"></span><span id=\"area\"></span>"));
}

TEST_F(PostTest, SignedInMemberGetsPrefilledContactsAndThePostPassword) {
  site.settings.member_post_password = "7391046285";
  // A visitor: sign-in links, empty contacts, a password of their own.
  PageResult r = Run("main,3,15,1");
  EXPECT_TRUE(Contains(r.body,
                       "<a href=\"./\">首页</a> | <a href=\"Geren.asp\">登陆</a> | <a "
                       "href=\"Geren.asp?action=reg\">注册</a> | <a href=\"bbs/\""));
  EXPECT_FALSE(Contains(r.body, "coin.gif"));
  EXPECT_TRUE(Contains(r.body, "<input name=\"email\" type=\"text\" size=\"32\" value=\"\" />"));
  EXPECT_TRUE(Contains(r.body, "<input name=\"tel\" type=\"tel\" size=\"32\" value=\"\" />"));
  EXPECT_TRUE(Contains(r.body, "*请设置管理密码并谨记之："));
  EXPECT_FALSE(Contains(r.body, "7391046285"));

  // A member: the coin and the name (encoded), sign-out links, the contacts from the session
  // (encoded) and the members' post password from the settings in place of the password rows.
  SignIn();
  for (const std::string query : {"main,3,15,1", "main,5,16,9"}) {
    SCOPED_TRACE(query);
    r = Run(query);
    EXPECT_TRUE(Contains(r.body,
                         "<img src=\"images/coin.gif\" alt=\"\" /> &lt;i&gt;小王&lt;/i&gt;"
                         "\u3000<a href=\"./\">首页</a> | <a "
                         "href=\"system.asp?action=logout\">退出</a> | <a "
                         "href=\"Geren.asp\">管理</a> | "));
    EXPECT_TRUE(Contains(r.body, "value=\"wang&quot;x@example.cn\""));
    EXPECT_TRUE(Contains(r.body, "value=\"010-1234&lt;5&gt;\""));
    EXPECT_TRUE(
        Contains(r.body, "<input type=\"hidden\" name=\"password\" value=\"7391046285\" />"));
    EXPECT_FALSE(Contains(r.body, "*请设置管理密码并谨记之："));
    EXPECT_FALSE(Contains(r.body, "type=\"password\""));
  }
  // An empty user id is no member.
  session.Set("userid", Variant(""));
  EXPECT_FALSE(Contains(Run("main,3,15,1").body, "7391046285"));
}

TEST_F(PostTest, CategoryBarThatCannotConvertEndsTheFormWithALogLine) {
  // 40000 passes the numeric test but not the 16-bit conversion.
  PageResult r = Run("main,40000,15,1");
  EXPECT_EQ(LogMessages(r.log), (std::vector<std::string>{"\\Post.asp, main: Overflow"}));
  EXPECT_TRUE(Contains(r.body, "class=\"e_title\">分类:"));
  EXPECT_FALSE(Contains(r.body, "pub_info\""));
  EXPECT_TRUE(r.body.ends_with(kFooterEnd));
  // Only the small category fails: the big one's name is written first.
  r = Run("main,5,99999,9");
  EXPECT_EQ(LogMessages(r.log), (std::vector<std::string>{"\\Post.asp, main9: Overflow"}));
  EXPECT_TRUE(Contains(r.body, "分类:餐饮->"));
  // A fraction rounds for the lookup, while the target carries it as sent; a number naming no row
  // leaves its part of the bar empty.
  r = Run("main,3.6,17,2");
  EXPECT_TRUE(Contains(r.body, ">分类:二手->合租</td>"));
  EXPECT_TRUE(Contains(r.body, "saveaddinfo&Bid=3.6&Sid=17&types=2\""));
  EXPECT_TRUE(Contains(Run("main,77,15,1").body, ">分类:整租房屋</td>"));
}

// ---- Choosers ----

TEST_F(PostTest, ChooserLinksCarryEachSmallCategorysFormType) {
  const PageResult r = Run("");
  // Big categories by their order; small ones by name length; each link opens the route.
  const std::string grid = Between(r.body, "<table width='100%'", "</td></tr></table>");
  EXPECT_EQ(grid,
            "<table width='100%' border='0' cellspacing='0' cellpadding='7'><tr align=center><td "
            "valign=top><span class='f_title'>二手</span><br><br><span class='abg' "
            "onclick=\"window.location.href='?main,4,18,4'\" onmouseover=\"this.className='abg1'\" "
            "onmouseout=\"this.className='abg'\">电脑</span><br></td><td valign=top><span "
            "class='f_title'>房产</span><br><br><span class='abg' "
            "onclick=\"window.location.href='?main,3,17,2'\" onmouseover=\"this.className='abg1'\" "
            "onmouseout=\"this.className='abg'\">合租</span><br><span class='abg' "
            "onclick=\"window.location.href='?main,3,15,1'\" onmouseover=\"this.className='abg1'\" "
            "onmouseout=\"this.className='abg'\">整租房屋</span><br></td><td "
            "valign=top></td></tr></table>");
  EXPECT_FALSE(Contains(r.body, "火锅店"));
  EXPECT_TRUE(Contains(r.body,
                       "<div style=\"display:none\"><span id=\"city\"></span><span "
                       "id=\"area\"></span></div>"));
  EXPECT_EQ(r.log, "");

  // The merchant chooser: the merchant block, then the classified block.
  const PageResult m = Run("shanghulist");
  const size_t merchants = m.body.find(">商家黄页类<");
  const size_t classified = m.body.find(">分类信息<");
  ASSERT_NE(merchants, std::string::npos);
  ASSERT_NE(classified, std::string::npos);
  EXPECT_LT(merchants, classified);
  EXPECT_LT(m.body.find("?main,5,16,9"), classified);
  EXPECT_GT(m.body.find("?main,3,15,1"), classified);
}

TEST_F(PostTest, MerchantChooserRowsHoldSixBigCategories) {
  for (int id = 30; id < 36; ++id)
    site.Exec("Insert into Bclass (id, title, type, \"order\") values (?, ?, 2, ?)",
              {Variant(id), Variant("商" + std::to_string(id)), Variant(id)});
  const std::string body = Run("shanghulist").body;
  // Seven merchant big categories: one row break, after the sixth.
  EXPECT_EQ(CountOf(body, "</tr><tr align=center><td valign=top>"), 1u);
  EXPECT_TRUE(Contains(body, "商34</span><br><br></td><td valign=top></tr><tr align=center>"));
  site.Exec("Delete From Bclass Where type=2");
  const std::string empty = Run("shanghulist").body;
  EXPECT_TRUE(Contains(Between(empty, ">商家黄页类<", ">分类信息<"),
                       "<td class=\"lline\">\r\n暂无分类</td>"));
  EXPECT_TRUE(Contains(empty, "?main,3,15,1"));
}

// A populated site's chooser runs one statement per big category for its small ones, besides the
// configuration row, the hot keywords and the big categories: the big categories' statement is held
// whole while the small ones are read, never run again, and its rows give its count.
TEST_F(PostTest, ThePopulatedChooserRunsOneStatementPerBigCategory) {
  site.Exec("Delete From Sclass");
  site.Exec("Delete From Bclass");
  constexpr int kBig = 30, kSmallPerBig = 10;
  std::string bigs, smalls;
  for (int b = 1; b <= kBig; ++b) {
    const std::string id = std::to_string(b);
    bigs += (b > 1 ? "," : "") + ("(" + id + ", '大类" + id + "', 1, " + id + ")");
    for (int k = 1; k <= kSmallPerBig; ++k) {
      const std::string small = std::to_string(b * 100 + k);
      smalls += (smalls.empty() ? "(" : ",(") + small + ", '小类" + small + "', " + id + ", 1, 1)";
    }
  }
  site.Exec("Insert into Bclass (id, title, type, \"order\") values " + bigs);
  site.Exec("Insert into Sclass (id, title, bid, Editor, type) values " + smalls);
  const uint64_t before = site.pool->StatementCount();
  const PageResult r = Run("");
  site.last_page.reset();  // gives its connection back, which counts its statements
  EXPECT_EQ(site.pool->StatementCount() - before, 3u + kBig);
  EXPECT_EQ(CountOf(r.body, "<span class='f_title'>"), static_cast<size_t>(kBig));
  EXPECT_EQ(CountOf(r.body, "<span class='abg'"), static_cast<size_t>(kBig * kSmallPerBig));
  EXPECT_TRUE(Contains(r.body, "?main,30,3010,1"));
  EXPECT_EQ(r.log, "");
}

// ---- Text from the database and the session ----

TEST_F(PostTest, DatabaseTextIsEncodedWhereItLandsInThePage) {
  site.Exec("Update config set webtitle=?, keyword=?, tel=?, qq=?, beian=?",
            {Variant("<b>站</b>"), Variant("a\"b&c"), Variant("<tel>"), Variant("1';alert(1);'"),
             Variant("<a href=\"http://icp.example\">ICP 1</a>")});
  site.Exec("Update Bclass set title='<b>房产</b> & \"家\"' Where id=3");
  site.Exec("Update Sclass set title='<i>合租</i>' Where id=17");
  site.Exec("Insert into Keyword (keyword) values ('\"><script>x</script>')");
  PageResult r = Run("main,3,17,2");
  EXPECT_TRUE(Contains(r.body, "<title>&lt;b&gt;站&lt;/b&gt;</title>"));
  EXPECT_TRUE(Contains(r.body, "<meta name=\"keywords\" content=\"a&quot;b&amp;c个人出租中介"));
  EXPECT_TRUE(Contains(r.body, "全方位分类信息平台,a&quot;b&amp;c个人出租"));
  EXPECT_TRUE(Contains(r.body, "实习/应届\" />\r\n"));
  EXPECT_TRUE(Contains(
      r.body, ">分类:&lt;b&gt;房产&lt;/b&gt; &amp; &quot;家&quot;->&lt;i&gt;合租&lt;/i&gt;</td>"));
  EXPECT_TRUE(Contains(r.body, "电话：&lt;tel&gt;(服务热线)"));
  EXPECT_TRUE(Contains(r.body, "?V=1&Uin=1\\&#39;;alert(1);\\&#39;&Site="));
  EXPECT_TRUE(Contains(r.body, "QQ：1&#39;;alert(1);&#39;(点击直接对话)"));
  EXPECT_TRUE(Contains(r.body, "a=&quot;&gt;&lt;script&gt;x&lt;/script&gt;&b=全部信息\""));
  EXPECT_FALSE(Contains(r.body, "<script>x"));
  // The record number is the site's own HTML.
  EXPECT_TRUE(Contains(r.body, "<br />    <a href=\"http://icp.example\">ICP 1</a><br />"));

  r = Run("");
  EXPECT_TRUE(Contains(r.body,
                       "<span class='f_title'>&lt;b&gt;房产&lt;/b&gt; &amp; "
                       "&quot;家&quot;</span>"));
  EXPECT_TRUE(
      Contains(r.body, "onmouseout=\"this.className='abg'\">&lt;i&gt;合租&lt;/i&gt;</span>"));
}

// ---- Site header, search bar and footer ----

TEST_F(PostTest, HotKeywordsShowTheFirstTwelveByIdCutToFiveCharacters) {
  for (int n = 14; n >= 1; --n)
    site.Exec(
        "Insert into Keyword (id, keyword) values (?, ?)",
        {Variant(n), Variant(n == 1 ? std::string("二手电脑配件出售") : "词" + std::to_string(n))});
  const std::string bar = Between(Run("").body, "热门关键词：", "</td>");
  EXPECT_EQ(CountOf(bar, "class=\"keyword\""), 12u);
  EXPECT_TRUE(bar.starts_with(
      "热门关键词：\u3000<a href=\"Fenlei.asp?action=search&a=二手电脑配件出售&b=全部信息\" "
      "class=\"keyword\">二手电脑配</a>\u3000<a href=\"Fenlei.asp?action=search&a=词2&"));
  EXPECT_TRUE(Contains(bar, ">词12</a></td>"));
  EXPECT_FALSE(Contains(bar, "词13"));

  // A failing keyword query leaves the row empty and the page goes on.
  site.Exec("Drop Table Keyword");
  const PageResult r = Run("main,3,15,1");
  EXPECT_TRUE(Contains(r.body, "<br />热门关键词：</td>"));
  EXPECT_TRUE(Contains(r.body, "name=\"pub_info\""));
  EXPECT_TRUE(r.body.ends_with(kFooterEnd));
  EXPECT_EQ(r.log, "");
}

TEST_F(PostTest, ScriptNameChoosesTheTabsAndTheWidth) {
  const struct {
    std::string path;
    std::string width;
    std::string first_tab;  // empty: no tab cells
  } cases[] = {
      {"/Post.asp", "776", ""},
      {"\\post.asp", "776", ""},
      {"/index.asp", "776", "<td class=\"m1\" onclick=\"window.location.href='index.asp'\">首页"},
      {"/INDEX.ASP", "776", ""},
      {"/Fenlei.asp", "776",
       "<td class=\"m2\" onmouseover=\"this.className='m1'\" onmouseout=\"this.className='m2'\""},
      {"/x/List.asp", "98%",
       "<td class=\"m2\" onmouseover=\"this.className='m1'\" onmouseout=\"this.className='m2'\""},
      {"geren.asp", "98%", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string body = RunAt(c.path).body;
    EXPECT_TRUE(Contains(body, "<table width=\"" + c.width + "\" border=\"0\" align=\"center\""));
    EXPECT_TRUE(Contains(body, "<table width=\"" + c.width + "\" height=\"40\""));
    const std::string tabs = Between(
        body, "<table width=\"400\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">", "</table>");
    if (c.first_tab.empty())
      EXPECT_EQ(CountOf(tabs, "<td"), 0u);
    else
      EXPECT_TRUE(Contains(tabs, "<tr>\r\n" + c.first_tab));
  }
  // On the merchant pages the member tab starts as m5 and leaves the pointer as m4.
  const std::string shops = RunAt("/Shangjia_list.asp").body;
  EXPECT_TRUE(Contains(shops, "<td class=\"m3\" onclick=\"window.location.href='Shangjia.asp'\">"));
  EXPECT_TRUE(Contains(shops,
                       "<td class=\"m5\" onmouseover=\"this.className='m3'\" "
                       "onmouseout=\"this.className='m4'\" "
                       "onclick=\"window.location.href='Geren.asp'\">个人中心</td>"));
  EXPECT_TRUE(Contains(shops, "98%"));
}

}  // namespace
}  // namespace kestro
