// The blocks around the route's output: the site header (logo, member links, posting and help
// buttons, navigation tabs), the search bar with the hot keywords, and the site footer.
//
// They run in the stretch of the entry that passes failing steps over, so each step is written on
// its own and a failing one (the keyword query) costs only itself.
#include <array>
#include <string>
#include <string_view>

#include "Post/Post.h"
#include "Post/furniture.h"
#include "platform/text.h"

namespace kestro {

using namespace postpage;

namespace {

// The directory and member pages get tables of 98% width; every other page 776 pixels.
std::string_view BlockWidth(const Variant& file) {
  static constexpr std::string_view kWide[] = {"List.asp", "Shangjia_list.asp", "list.asp",
                                               "Geren.asp", "geren.asp"};
  if (file.IsString())
    for (std::string_view name : kWide)
      if (file.str() == name) return "98%";
  return "776";
}

// ---- Navigation tabs ----

struct Tab {
  std::string_view label;
  std::string_view click;
};
constexpr Tab kTabs[] = {
    {"首页", "window.location.href='index.asp'"},
    {"分类信息", "window.location.href='Fenlei.asp'"},
    {"商家黄页", "window.location.href='Shangjia.asp'"},
    {"同城社区", "window.open('BBS/')"},
    {"个人中心", "window.location.href='Geren.asp'"},
};

// A tab's class, and the classes it takes under the pointer and after it; the current tab has no
// pointer classes and keeps its look.
struct TabLook {
  std::string_view cls;
  std::string_view over = {};
  std::string_view out = {};
};
using TabSet = std::array<TabLook, 5>;

constexpr TabLook kCurrentFront{"m1"};
constexpr TabLook kFront{"m2", "m1", "m2"};
constexpr TabLook kCurrent{"m3"};
constexpr TabLook kOther{"m4", "m3", "m4"};

struct PageTabs {
  std::string_view file;
  TabSet tabs;
};
constexpr PageTabs kPageTabs[] = {
    {"index.asp", {kCurrentFront, kOther, kOther, kOther, kOther}},
    {"Fenlei.asp", {kFront, kCurrent, kOther, kOther, kOther}},
    {"List.asp", {kFront, kCurrent, kOther, kOther, kOther}},
    {"list.asp", {kFront, kCurrent, kOther, kOther, kOther}},
    // On the merchant pages the member tab starts in its own class m5.
    {"Shangjia.asp", {kFront, kOther, kCurrent, kOther, TabLook{"m5", "m3", "m4"}}},
    {"Shangjia_list.asp", {kFront, kOther, kCurrent, kOther, TabLook{"m5", "m3", "m4"}}},
    {"Geren.asp", {kFront, kOther, kOther, kOther, kCurrent}},
};

// The tab cells for the current file name (compared exactly); none for any other page.
std::string TabCells(const Variant& file) {
  if (!file.IsString()) return {};
  for (const PageTabs& page : kPageTabs) {
    if (file.str() != page.file) continue;
    std::string out;
    for (size_t k = 0; k < page.tabs.size(); ++k) {
      const TabLook& look = page.tabs[k];
      out += "<td class=\"" + std::string(look.cls) + "\"";
      if (!look.over.empty())
        out += " onmouseover=\"this.className='" + std::string(look.over) +
               "'\" onmouseout=\"this.className='" + std::string(look.out) + "'\"";
      out += " onclick=\"" + std::string(kTabs[k].click) + "\">" + std::string(kTabs[k].label) +
             "</td>\r\n";
    }
    return out;
  }
  return {};
}

constexpr std::string_view kSections[] = {"房屋租售", "同城生活", "交友征婚", "企业招聘",
                                          "跳蚤市场", "求职简历", "兼职工作"};

}  // namespace

void Post::WriteSiteHeader() {
  PassOver([&] {
    static const std::string logo = Lines({
        "<tr>",
        "<td>",
        "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">",
        "<tr>",
        "<td><a href=\"index.asp\"><img src=\"images/logo.gif\" alt=\"点击进入首页\" "
        "border=\"0\" /></a></td>",
    });
    static const std::string buttons = Lines({
        "</tr>",
        "</table>",
        "</td>",
        "<td rowspan=\"2\">",
        "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">",
        "<tr>",
        "<td rowspan=\"2\" align=\"center\"><a href=\"post.asp\" "
        "onfocus=\"if(this.blur)this.blur()\"><img src=\"images/post_but.gif\" width=\"105\" "
        "height=\"36\" border=\"0\" alt=\"\" /></a></td>",
        "<td><a href=\"help.asp\" target=\"_blank\"><img src=\"images/whatpost_but.gif\" "
        "width=\"63\" height=\"17\" border=\"0\" alt=\"\" /></a></td>",
        "</tr>",
        "<tr>",
        "<td><a href=\"help.asp\" target=\"_blank\"><img src=\"images/help_but.gif\" "
        "width=\"63\" height=\"18\" border=\"0\" alt=\"\" /></a></td>",
        "</tr>",
        "</table>",
        "</td>",
        "</tr>",
        "<tr>",
        "<td align=\"right\" valign=\"bottom\">",
        "<table width=\"400\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">",
        "<tr>",
    });
    const std::string_view width = BlockWidth(strFile);
    std::string member;
    std::string_view account =
        "<a href=\"Geren.asp\">登陆</a> | <a href=\"Geren.asp?action=reg\">注册</a>";
    if (TestPassOver([&] { return MemberSignedIn(); })) {
      member =
          "<img src=\"images/coin.gif\" alt=\"\" /> " + Html(Session().Get("username")) + "\u3000";
      account = "<a href=\"system.asp?action=logout\">退出</a> | <a href=\"Geren.asp\">管理</a>";
    }
    Write({"<table width=\"", width,
           "\" border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\">\r\n", logo,
           "<td align=\"right\" valign=\"top\" class=\"eline\">", member,
           "<a href=\"./\">首页</a> | ", account,
           " | <a href=\"bbs/\" target=\"_blank\">社区</a> | <a href=\"help.asp\" "
           "target=\"_blank\">使用帮助</a>| <a href=\"aindex.asp\" target=\"_blank\">关于我们</a>",
           "</td>\r\n", buttons});
    Write(TabCells(strFile));
    WriteLines({
        "</tr>",
        "</table>",
        "</td>",
        "</tr>",
        "</table>",
    });
  });
}

void Post::WriteSearchBar() {
  PassOver([&] {
    static const std::string options = [] {
      std::string out =
          "<option value=\"商家黄页\">商家黄页</option>\r\n"
          "<option value=\"\">--------</option>\r\n"
          "<option value=\"全部信息\" selected=\"selected\">全部信息</option>\r\n";
      for (std::string_view section : kSections)
        out += "<option value=\"" + std::string(section) + "\">" + std::string(section) +
               "</option>\r\n";
      return out;
    }();
    Write({"<table width=\"", BlockWidth(strFile),
           "\" height=\"40\" border=\"0\" align=\"center\" cellpadding=\"0\" "
           "cellspacing=\"0\" bgcolor=\"#FEAF46\">\r\n"});
    WriteLines({
        "<form name=\"f\" method=\"post\" action=\"Fenlei.asp?action=search\">",
        "<tr>",
        "<td width=\"8\" valign=\"top\"><img src=\"images/search_left.gif\" width=\"8\" "
        "height=\"30\" alt=\"\" /></td>",
        "<td>\u3000\u3000\u3000\u3000<input name=\"a\" type=\"text\" size=\"24\" "
        "class=\"keyinput\" />",
        "<select name=\"b\">",
    });
    Write(options);
    WriteLines({
        "</select>",
        "<input type=\"submit\" name=\"Submit\" value=\" 搜索 \" />",
    });
    Write("<br />热门关键词：");
  });
  WriteHotKeywords();
  PassOver([&] {
    WriteLines({
        "</td>",
        "<td width=\"8\" align=\"right\" valign=\"top\"><img src=\"images/search_right.gif\" "
        "width=\"8\" height=\"30\" alt=\"\" /></td>",
        "</tr>",
        "</form>",
        "</table>",
    });
  });
}

// At most the first twelve keywords by id, each a search link showing its first five characters.
void Post::WriteHotKeywords() {
  PassOver([&] {
    Rs = CreateRecordset();
    Rs->Open("Select * From Keyword Order by id asc", *Conn, ado::adOpenKeyset,
             ado::adLockReadOnly);
  });
  if (TestPassOver([&] { return !Need(Rs).Bof() && !Need(Rs).Eof(); })) {
    for (int n = 1; n <= 12; ++n) {
      i = Variant(n);
      if (TestPassOver([&] { return Need(Rs).Eof(); })) break;
      PassOver([&] {
        const Variant keyword = Need(Rs).Field("keyword");
        Write({"\u3000<a href=\"Fenlei.asp?action=search&a=", Html(keyword),
               "&b=全部信息\" class=\"keyword\">", HtmlEncode(Left(TextOf(keyword), 5)), "</a>"});
      });
      PassOver([&] { Need(Rs).MoveNext(); });
    }
  }
  PassOver([&] { Need(Rs).Close(); });
  PassOver([&] { Rs.reset(); });
}

void Post::WriteSiteFooter() {
  PassOver([&] {
    WriteLines({
        "<table width=\"776\" border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\">",
        "<tr>",
        "<td>&nbsp;</td>",
        "</tr>",
        "</table>",
        "<table width=\"776\" border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\">",
        "<tr>",
        // The record number is the site's own HTML, written as stored.
        "<td align=\"center\">关于我们　|　联系我们　|　帮助中心　|　广告投放　|　产品服务　|　"
        "合作伙伴　|　招贤纳士　|　意见反馈<br />    " +
            TextOf(beian) +
            "<br /><img src=\"images/biaoshi.gif\" width=\"40\" height=\"48\" border=\"0\" "
            "alt=\"\" /></td>",
        "</tr>",
        "</table>",
        "</body>",
        "</html>",
    });
  });
}

}  // namespace kestro
