// The sign-in page's entry and its five operations: the sign-in form, the credential check with its
// attempt counter, lock and one-use verification code, the sign-out, the console frame with its
// menu and the welcome page.
#include "Manage/index/index.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "common/password.h"
#include "common/session_keys.h"
#include "common/settings.h"
#include "common/trusted_browser.h"
#include "platform/text.h"

namespace kestro {

namespace {

// From this attempt on, every check of the session is refused.
constexpr int64_t kLockedFrom = 6;
// The allowance the messages subtract the attempts from.
constexpr int64_t kAllowance = 5;
// The site MD5 of the empty text: a field that is empty once cleaned.
constexpr std::string_view kEmptyDigest = "8f00b204e9800998";

// Alert text for the sixth attempt onward. It is a whole message, unlike the kWrong... and
// kEmptyField texts, which stop in mid-sentence so that RefuseAttempt can add the counts.
constexpr std::string_view kLockedMessage =
    "对不起，您已经连续错误的登陆了五次后台，系统已经将您锁定，请在30分钟之后重新登陆！";
// The alert shows each line feed as a line break.
constexpr std::string_view kWrongCode = "对不起，您填写的验证码不正确!\n\n您目前已经登陆了";
constexpr std::string_view kEmptyField = "用户名和密码均不可为空!\n\n您目前已经登陆了";
constexpr std::string_view kWrongUser = "用户名错误，请重新输入!\n\n您目前已经登陆了";
constexpr std::string_view kWrongPassword = "密码错误，请重新输入!\n\n您目前已经登陆了";

// Too many sign-ins are being checked at this moment, or this client's budget of verifications is
// spent: nothing was verified, and the attempt is not counted.
constexpr std::string_view kBusyMessage = "系统繁忙，请稍后重新登陆！";

// A bare query string, so the browser resolves it against whichever page it is on and stays on the
// same script.
constexpr std::string_view kLoginUrl = "?action=login";

// ---- The console frame's menu ----

struct MenuEntry {
  // Title and link go into the page exactly as they stand here, without HTML encoding, so neither
  // may hold a quote or an angle bracket.
  std::string_view title;
  // Relative to the console page's own folder; a link starting with ../ leaves that folder.
  std::string_view link;
  std::string_view target;  // "mainFrame", or "_blank" for a new window
};

// One collapsible block of the menu column. The span only points at its entries, so the array
// behind it must have static storage, as the constexpr arrays below do.
struct MenuGroup {
  std::string_view title;
  // Element id of the cell that the script function turnit shows and hides. It is looked up with
  // getElementById, so it must be unique in the page, and it is placed between single quotes
  // inside an onclick attribute.
  std::string_view content_id;
  // Element id of the group's arrow picture, under the same rules as content_id. The two numbers
  // need not match: Content010 goes with I20.
  std::string_view picture_id;
  std::span<const MenuEntry> entries;
};

constexpr MenuEntry kSiteEntries[] = {
    {"设置基本参数", "main.asp?action=changgui", "mainFrame"},
    {"非法词语过滤", "main.asp?action=changgui1", "mainFrame"},
    {"首页幻灯片管理", "main.asp?action=huandengpian", "mainFrame"},
    {"论坛幻灯片管理", "main.asp?action=bbshuandengpian", "mainFrame"},
    {"首页横幅广告条", "main.asp?action=hengguanggao", "mainFrame"},
};
constexpr MenuEntry kUserEntries[] = {
    {"添加用户信息", "main.asp?action=adduser", "mainFrame"},
    {"管理用户信息", "main.asp?action=userlist", "mainFrame"},
};
constexpr MenuEntry kPostEntries[] = {
    {"管理分类信息", "main.asp?action=infolist", "mainFrame"},
    {"管理推荐信息", "main.asp?action=infolist&types=tuijian", "mainFrame"},
    {"管理商户信息", "main.asp?action=shanglist", "mainFrame"},
};
constexpr MenuEntry kComplaintEntries[] = {
    {"管理投诉信息", "main.asp?action=usertousu", "mainFrame"},
};
constexpr MenuEntry kForumEntries[] = {
    {"登陆社区论坛", "../bbs/manage/index.asp?action=login", "_blank"},
};
constexpr MenuEntry kCategoryEntries[] = {
    {"添加信息大分类", "main.asp?action=addflei", "mainFrame"},
    {"添加信息小分类", "main.asp?action=addsflei", "mainFrame"},
    {"管理信息大分类", "main.asp?action=flei", "mainFrame"},
    {"管理信息小分类", "main.asp?action=sflei", "mainFrame"},
};
constexpr MenuEntry kFranchiseEntries[] = {
    {"在线广告管理", "../ad/index.html", "_blank"},
    {"添加加盟广告信息", "main.asp?action=addlink&style=2", "mainFrame"},
    {"管理加盟广告信息", "main.asp?action=linklist&style=2", "mainFrame"},
};
constexpr MenuEntry kFriendLinkEntries[] = {
    {"添加友情连接", "main.asp?action=addlink&style=1", "mainFrame"},
    {"管理友情连接", "main.asp?action=linklist&style=1", "mainFrame"},
};
constexpr MenuEntry kBallotEntries[] = {
    {"管理投票信息", "../tt/editballot.asp", "mainFrame"},
};

// The groups appear in this order. A new group needs its entries array declared above and two ids
// that no other group uses.
constexpr MenuGroup kMenu[] = {
    {"网站基本信息设置", "Content01", "I1", kSiteEntries},
    {"设置用户相关信息", "Content015", "I15", kUserEntries},
    {"管理网站分类信息", "Content010", "I20", kPostEntries},
    {"管理用户投诉信息", "Content19", "I19", kComplaintEntries},
    {"管理同城社区论坛", "Content011", "I11", kForumEntries},
    {"管理网站信息分类", "Content017", "I17", kCategoryEntries},
    {"加盟广告信息管理", "Content013", "I13", kFranchiseEntries},
    {"管理友情连接信息", "Content014", "I14", kFriendLinkEntries},
    {"管理首页投票信息", "Content016", "I16", kBallotEntries},
};

// Joins pieces into one text.
std::string Cat(std::initializer_list<std::string_view> parts) {
  // Adds no separators and encodes nothing. The parts are only views, but temporaries such as the
  // result of HtmlEncode live until the full call expression ends, which is long enough for the
  // copy made here.
  std::string out;
  for (std::string_view p : parts)
    out += p;
  return out;
}

}  // namespace

index::index(const PageContext& context) : AdminPage(context, "\\Manage\\index.asp") {}

void index::AspClassInit() {
  // The order matters: settings, then configuration, then the action, and only then output,
  // because the title, the user name and the password hash used further down come from members
  // that must be filled first. Head, operation and tail each have their own PassOver, so they are
  // separate steps and not one block.
  RunEntry([&] {
    bool ready = false;
    Trap("AspClassInit", [&] {
      PreludeSettings();
      ready = true;
    });
    // ready is set only after PreludeSettings has returned normally, so a failure there ends the
    // request before any operation or markup.
    if (!ready) return;
    PreludeConfiguration();
    PassOver([&] { StrAction = InSql(Request().QueryString("action")); });
    // A request without an action gets no page head, but Dispatch still answers it with the
    // sign-in form and the tail is still written.
    if (TestPassOver([&] { return !IsEmptyText(StrAction); })) PassOver([&] { WritePageHead(); });
    PassOver([&] { Dispatch(); });
    PassOver([&] { WritePageTail(); });
  });
}

void index::Dispatch() {
  // The names are compared exactly, including case: "Frame" opens the console, while "frame" falls
  // through to the sign-in form like any unknown action. Dispatch itself checks no rights; Frame
  // and main call RequireAdministrator themselves, and a new console operation must do the same.
  const std::string action = TextOf(StrAction);
  if (action == "main") {
    main();
  } else if (action == "Frame") {
    Frame();
  } else if (action == "Logout") {
    Logout();
  } else if (action == "login") {
    login();
  } else if (action == "check") {
    check();
  } else {
    login();
  }
}

void index::WritePageHead() {
  // The head element is left open on purpose of the layout: login and Frame add their own scripts
  // and styles and then close it. The fixed parts are static and built once; only the title
  // between them differs by configuration, and it is encoded because it is plain text.
  static const std::string start = Lines({
      "",
      "<html>",
      "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">",
  });
  static const std::string style = Lines({
      "<style type=\"text/css\">",
      "<!--",
      "body {",
      "\tbackground-color: #FF0000;",
      "\tbackground-image: url();",
      "\tmargin-left: 0px;",
      "\tmargin-top: 0px;",
      "\tmargin-right: 0px;",
      "\tmargin-bottom: 0px;",
      "}",
      ".style1 {color: #FFFFFF}",
      "-->",
      "</style>",
  });
  Write(start);
  WriteLine(Cat({"<title>", HtmlEncode(TextOf(Stitle)), "</title>"}));
  Write(style);
}

void index::WritePageTail() {
  // Written after every operation that returns normally. The menu links and the content frame of
  // Frame call scroll_to_top and iframeResize, which are defined only here. On a page without a
  // mainFrame element iframeResize does nothing. Its second branch keeps a minimum height: with
  // content 500 high and a body of 900, h is 510 and floor is 772, so the frame becomes 772.
  static const std::string tail = Lines({
      "",
      "</body>",
      "</html>",
      "<script type=\"text/javascript\">",
      "<!--",
      "function scroll_to_top(){",
      "\tdocument.body.scrollTop=0;",
      "}",
      "function iframeResize(){",
      "\tif (document.getElementById){",
      "\t\tvar dyniframe=document.getElementById(\"mainFrame\");",
      "\t\tvar win=window;",
      "\t\tif (dyniframe){",
      "\t\t\tif (dyniframe.contentDocument){",
      "\t\t\t\tdyniframe.height=dyniframe.contentDocument.body.scrollHeight+10;",
      "\t\t\t}else if (dyniframe.document && dyniframe.document.body.scrollHeight){",
      "\t\t\t\tvar h=win.frames[\"mainFrame\"].document.body.scrollHeight+10;",
      "\t\t\t\tvar floor=document.body.scrollHeight-128;",
      "\t\t\t\tdyniframe.height=(h<floor)?floor:h;",
      "\t\t\t}",
      "\t\t}",
      "\t}",
      "}",
      "if (window.addEventListener){",
      "\twindow.addEventListener(\"load\",iframeResize,false);",
      "}else if (window.attachEvent){",
      "\twindow.attachEvent(\"onload\",iframeResize);",
      "}else{",
      "\twindow.onload=iframeResize;",
      "}",
      "-->",
      "</script>",
  });
  Write(tail);
}

// ---- Sign-in form ----

void index::login() {
  // The form holds no request data, so one static text serves every visitor. Its field names a, b
  // and coder are the ones check() reads and must change together with it. The script at the top
  // matters when a console page inside mainFrame is sent back here: it loads the form into the
  // whole window instead of the frame.
  Trap("login", [&] {
    static const std::string form = Lines({
        "",
        "<script type=\"text/javascript\">",
        "if (top.location!=self.location){",
        "\ttop.location=\"?action=login\";",
        "}",
        "</script>",
        "<style type=\"text/css\">",
        "<!--",
        "body {",
        "\tbackground-color: #bd0a0a;",
        "}",
        "td {",
        "\tfont-size: 13px;",
        "}",
        "input {",
        "\tborder: 1px solid #990000;",
        "\tfont-size: 12px;",
        "\tfont-family: Verdana, Arial, Helvetica, sans-serif;",
        "}",
        "-->",
        "</style>",
        "</head><noscript><iframe src=\"*.htm\"></iframe></noscript>",
        "<body onselectstart=\"return false\" oncontextmenu=\"return(false)\" oncopy=\"return "
        "false;\" onpaste=\"return false\" oncut=\"return false;\">",
        "<p>&nbsp;</p>",
        "<p>&nbsp;</p>",
        "<p>&nbsp;</p><form name=\"form1\" method=\"post\" action=\"?action=check\">",
        "<table align=\"center\" width=\"300\" border=\"0\" cellpadding=\"1\" cellspacing=\"1\" "
        "bgcolor=\"#990000\">",
        "<tr bgcolor=\"#BD0A0A\">",
        "<td>",
        "<table align=\"center\" width=\"300\" border=\"0\" cellpadding=\"5\" cellspacing=\"0\" "
        "bgcolor=\"#BD0A0A\">",
        "<tr>",
        "<td colspan=\"2\" bgcolor=\"#333333\"><div align=\"center\" class=\"text_b\"><font "
        "color=\"#FFFFFF\">[后台登陆口]</font></div></td>",
        "</tr>",
        "<tr>",
        "<td align=\"right\" bgcolor=\"#FF0000\"><font color=\"#FFFFFF\">用户名：</font></td>",
        "<td width=\"201\" bgcolor=\"#FF0000\"><input type=\"text\" name=\"a\" value=\"\" "
        "size=\"15\" class=\"inputborder\"></td>",
        "</tr>",
        "<tr>",
        "<td align=\"right\" bgcolor=\"#FF0000\"><font color=\"#FFFFFF\">密　码：</font></td>",
        "<td bgcolor=\"#FF0000\"><input type=\"password\" name=\"b\" size=\"15\" "
        "class=\"inputborder\"></td>",
        "</tr>",
        "<tr>",
        "<td align=\"right\" bgcolor=\"#FF0000\"><font color=\"#FFFFFF\">验证码：</font></td>",
        "<td bgcolor=\"#FF0000\"><input type=\"text\" name=\"coder\" size=\"15\" "
        "class=\"inputborder\" onkeyup=\"if(isNaN(value))execCommand('undo')\" "
        "onafterpaste=\"if(isNaN(value))execCommand('undo')\"> <img src=\"CODE.ASP\"></td>",
        "</tr>",
        "<tr>",
        "<td bgcolor=\"#FF0000\">&nbsp;</td>",
        "<td bgcolor=\"#FF0000\"><input type=\"submit\" name=\"Submit\" value=\" 登陆 \" "
        "class=\"inputborder\"><input type=\"reset\" name=\"Submit2\" value=\" 重写 \" "
        "class=\"inputborder\"></td>",
        "</tr>",
        "</table>",
        "</td>",
        "</tr>",
        "</table>",
        "</form>",
        "</body>",
        "</html>",
    });
    Write(form);
  });
}

// ---- Credential check ----

void index::RefuseAttempt(std::string_view opening, int64_t attempts) {
  // attempts already includes the current one. On the second attempt the text ends with 2 made and
  // 5 - 2 = 3 left. check() turns away the sixth attempt before it can get here, so the remainder
  // runs from 4 down to 0 and is never negative.
  Alert(Variant(kLoginUrl), Variant(Cat({opening, std::to_string(attempts), "次，您还可以登陆",
                                         std::to_string(kAllowance - attempts), "次！"})));
}

void index::RefuseWhileBusy() {
  // Status and header are set before Alert, since check() treats Alert as the end of the page.
  // Retry-After is in seconds.
  Response().status = 503;
  Response().AddHeader("Retry-After", "5");
  Alert(Variant(kLoginUrl), Variant(kBusyMessage));
}

std::optional<bool> index::VerifyAdministratorPassword(const std::string& password) {
  const PageContext& context = page_context();
  // The password may have changed since the prelude: the live hash is looked at here, where it is
  // used, once per verification.
  if (context.admin_password) Spass = Variant(context.admin_password->Get());
  // Taken after Spass may have been refreshed. The same copy of the hash then serves the cookie
  // check, the verification and the new cookie, so a password change in between cannot mix two
  // hashes.
  const std::string hash = TextOf(Spass), user = TextOf(Suser);
  const TrustedBrowsers* trusted = context.trusted_browsers;
  const auto now = std::chrono::system_clock::now();
  // A valid cookie admits nobody by itself: it is only passed on with the client to
  // VerifyPasswordWithin, and the password is still needed.
  const bool trusted_browser =
      trusted && trusted->Valid(TrustedBrowserCookieOf(Request().data().headers), user, hash, now);
  const std::optional<bool> verified = VerifyPasswordWithin(
      context.password_checks, {context.client, trusted_browser}, hash, password);
  // The comparison with true is deliberate in effect: verified is an optional, and a plain test of
  // it would also hold for a wrong password, which would then earn the cookie. Each successful
  // sign-in issues a newly signed one.
  if (verified == true && trusted)
    Response().AddHeader("Set-Cookie", TrustedBrowserCookie(trusted->Sign(user, hash, now),
                                                            settings().cookie_secure));
  // Three outcomes: true and false are real verdicts on the password, and an empty optional means
  // that none was reached. Callers must test for the empty case before reading the value.
  return verified;
}

void index::check() {
  // The checks run from cheap to costly: lock, code, empty fields, user name, and the password
  // hash last. No refusal is followed by a return, so the method depends on Alert and RedirectPage
  // ending the page.
  Trap("check", [&] {
    const Variant user_digest = MD5(InSql(Request().Form("a")));
    const Variant password = InSql(Request().Form("b"));
    // Used only to recognise an empty password or one that could not be digested; the verification
    // works on the text itself.
    const Variant password_digest = MD5(password);
    const Variant code = InSql(Request().Form("coder"));

    asp::Session& session = Session();
    // One code image serves one attempt: the code is gone once a check has seen it.
    const std::string expected_code = TextOf(session.Get(kSignInCodeKey));
    // Removed before the lock and the comparison, so a refused attempt uses up its code too, and
    // posting the same form twice fails the second time.
    session.Remove(kSignInCodeKey);

    // Kept exactly as found, even when empty, so that the busy path can put it back unchanged.
    const Variant counted_before = session.Get("nums");
    if (IsEmptyText(session.Get("nums"))) session.Set("nums", Variant::Integer(0));
    // A missing or cleared count was set to 0 just above, so the first attempt is number 1.
    const int64_t attempts = static_cast<int64_t>(CLng(session.Get("nums"))) + 1;
    // Stored before the first refusal, because a refusal does not come back here. Five failures
    // store 1 to 5; the next attempt stores 6 and is turned away by the lock even if its password
    // is right.
    session.Set("nums", Variant::FromInt64(attempts));

    if (attempts >= kLockedFrom) Alert(Variant(kLoginUrl), Variant(kLockedMessage));
    // The test for an empty expected code is essential: without it a session that holds no code
    // would accept a blank field. Spaces around the typed code are ignored.
    if (expected_code.empty() || expected_code != Trim(TextOf(code)))
      RefuseAttempt(kWrongCode, attempts);
    // The strings are compared exactly, so kEmptyDigest must keep the length and letter case that
    // MD5 returns.
    if (TextOf(user_digest) == kEmptyDigest || TextOf(password_digest) == kEmptyDigest)
      RefuseAttempt(kEmptyField, attempts);
    // An empty setting or a digest that could not be made admits nobody.
    const std::string admin_user = TextOf(Suser);
    const std::string admin_digest = TextOf(MD5(Suser));
    // If both digests failed they would be two empty strings and compare equal, hence the separate
    // test for an empty one.
    if (admin_user.empty() || admin_digest.empty() || admin_digest != TextOf(user_digest))
      RefuseAttempt(kWrongUser, attempts);
    // A failed digest is an empty string, not kEmptyDigest, so the empty-field test above lets it
    // through and it is caught here.
    if (TextOf(password_digest).empty()) RefuseAttempt(kWrongPassword, attempts);
    const std::optional<bool> verified = VerifyAdministratorPassword(TextOf(password));
    if (!verified) {
      // Nothing was checked: counting it would let a flood lock the administrator's own session
      // while they try again.
      session.Set("nums", counted_before);
      // This must not return: the next statement reads the value of verified, which is empty on
      // this path.
      RefuseWhileBusy();
    }
    if (!*verified) RefuseAttempt(kWrongPassword, attempts);

    // The session keeps the user name and not a mere flag. RequireAdministrator compares it with
    // the current setting, so changing the administrator's name ends the sessions signed in under
    // the old one.
    session.Set(kSignedInKey, Suser);
    // The next check() reads the empty text as 0, so a success gives back the full allowance.
    session.Set("nums", Variant(""));
    // The signed-in session goes on under an id nobody can have learnt before.
    session.RenewID();
    // Comes last because it ends the operation; the session must be complete and renumbered by
    // then.
    RedirectPage("?action=Frame");
  });
}

// ---- Sign-out ----

void index::Logout() {
  Trap("Logout", [&] {
    // Only the sign-in mark is emptied. The session and its attempt count stay, so signing out
    // does not lift a count. An empty mark never passes RequireAdministrator, and calling this
    // without being signed in does no harm.
    Session().Set(kSignedInKey, Variant(""));
    RedirectPage(kLoginUrl);
  });
}

// ---- Console frame and welcome page ----

void index::RequireAdministrator() {
  // With an empty user name setting, a visitor who never signed in would match it, since the
  // missing session value reads as empty too; that case is therefore refused first. The redirect
  // goes through Logout, which clears a stale mark and leads on to the sign-in form. Callers put
  // this first and rely on the redirect ending their operation.
  const std::string admin_user = TextOf(Suser);
  if (admin_user.empty() || TextOf(Session().Get(kSignedInKey)) != admin_user)
    RedirectPage("?action=Logout");
}

void index::Frame() {
  Trap("Frame", [&] {
    RequireAdministrator();
    // In the script, tt and ii remember the menu cell opened last and its picture, and "start"
    // means that none has been opened yet. Opening Content015 while Content01 is open first hides
    // Content01 and resets I1, so at most one group is open. Clicking an open group just closes
    // it.
    WriteLines({
        "",
        "<link href=\"images/css.css\" rel=\"stylesheet\" type=\"text/css\">",
        "<script type=\"text/javascript\">",
        "function $(id){",
        "\treturn document.getElementById(id);",
        "}",
        "function exist(id){",
        "\tvar s=document.getElementById(id);",
        "\treturn s?s:false;",
        "}",
        "function hide(id){",
        "\tvar s=$(id);",
        "\ts.style.display=(s.style.display==\"none\")?\"\":\"none\";",
        "}",
        "function swapShow(prefix){",
        "\tfor (var i=0;exist(prefix+i);i++){",
        "\t\thide(prefix+i);",
        "\t}",
        "}",
        "function swapPic(id,attr,first,second){",
        "\tvar s=$(id);",
        "\tvar v=s.getAttribute(attr)||\"\";",
        "\ts.setAttribute(attr,(v.indexOf(first)!=-1)?second:first);",
        "}",
        "function switchShow(){",
        "\thide(\"left\");",
        "\tswapPic(\"arrow\",\"src\",\"images/control_switch_up.gif\",\"images/"
        "control_switch_down.gif\");",
        "\tswapShow(\"hideLeft\");",
        "\tswapShow(\"hideBody\");",
        "}",
        "var tt=\"start\";",
        "var ii=\"start\";",
        "function turnit(ss,bb,pic){",
        "\tif (ss.style.display==\"none\"){",
        "\t\tif (tt!=\"start\"){tt.style.display=\"none\";}",
        "\t\tif (ii!=\"start\"){ii.src=\"images/menu_title_down.gif\";}",
        "\t\tss.style.display=\"\";",
        "\t\ttt=ss;",
        "\t\tii=pic;",
        "\t\tpic.src=\"images/menu_title_up.gif\";",
        "\t}else{",
        "\t\tss.style.display=\"none\";",
        "\t\tpic.src=\"images/menu_title_down.gif\";",
        "\t}",
        "}",
        "</script>",
        "</HEAD>",
        "<BODY oncontextmenu=\"return false;\">",
        // Top bar: the column switch, the sign-out and front-page links, the clock.
        "<table id=\"bodyTable\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" border=\"0\">",
        "<tr>",
        "<td class=\"top_bg\" height=\"84\" valign=\"bottom\">",
        "<table width=\"100%\">",
        "<tr>",
        "<td align=\"right\" width=\"252\">",
        "<table width=\"220\">",
        "<tr>",
        "<td class=\"logo_bg\" height=\"50\"></td>",
        "</tr>",
        "<tr>",
        "<td class=\"hand\" onclick=\"switchShow()\"><img id=\"arrow\" "
        "src=\"images/control_switch_up.gif\" width=\"205\" height=\"21\"></td>",
        "</tr>",
        "</table>",
        "</td>",
        "<td align=\"left\">",
        "<table width=\"720\">",
        "<tr>",
        "<td></td>",
        "<td align=\"right\" height=\"30\"><div id=\"top_nav_menu\"><a href=\"?action=Logout\" "
        "target=\"_top\">注销登陆</a>　┆　<a href=\"../\" "
        "target=\"_blank\">返回前台</a></div></td>",
        "</tr>",
        "<tr>",
        "<td height=\"21\">&nbsp;</td>",
        "<td id=\"DateTime\" align=\"right\" nowrap><a><font color=\"#FFFFFF\"><script "
        "type=\"text/javascript\">setInterval(function(){var d=new "
        "Date();document.getElementById(\"DateTime\").innerHTML=d.toLocaleString()+\" "
        "星期\"+\"日壹贰叁肆伍陆\".charAt(d.getDay());},1000);</script></font></a></td>",
        "</tr>",
        "</table>",
        "</td>",
        "</tr>",
        "</table>",
        "</td>",
        "</tr>",
        "</table>",
        // Working area: the menu column and the content frame.
        "<table width=\"100%\">",
        "<tr>",
        "<td id=\"left\" width=\"252\" valign=\"top\">",
        "<table width=\"220\" align=\"right\">",
        "<tr>",
        "<td valign=\"top\" align=\"left\" height=\"50\">",
        "<table class=\"ctrl_menu\" width=\"205\">",
    });
    // Must stay between the two blocks: the first leaves the ctrl_menu table open, WriteMenu adds
    // its rows, and the second closes it.
    WriteMenu();
    WriteLines({
        "</table>",
        "</td>",
        "</tr>",
        "</table>",
        "</td>",
        "<td valign=\"top\" align=\"center\"><iframe id=\"mainFrame\" name=\"mainFrame\" "
        "src=\"?action=main\" width=\"720\" height=\"700\" frameborder=\"0\" scrolling=\"no\" "
        "onload=\"iframeResize(); scroll_to_top();\" "
        "onunload=\"this.height=320;\">您的浏览器不支持此功能，请您使用最新的版本。</iframe></td>",
        "</tr>",
        "</table>",
    });
  });
}

void index::WriteMenu() {
  // Marks the first group, whose title table is written without the inline cursor style.
  bool first = true;
  for (const MenuGroup& group : kMenu) {
    WriteLine("<tr>");
    WriteLine("<td align=\"center\">");
    WriteLine(first ? "<table class=\"ctrl_menu_title_bg\" width=\"195\">"
                    : "<table class=\"ctrl_menu_title_bg\" width=\"195\" style=\"cursor:hand\">");
    first = false;
    // For the first group this gives turnit($('Content01'),this,$('I1')). Both functions come from
    // the script that Frame writes, so the menu works only inside that page.
    WriteLine(Cat({"<tr class=\"hand\" onclick=\"turnit($('", group.content_id, "'),this,$('",
                   group.picture_id, "'))\">"}));
    WriteLine(Cat({"<td class=\"ctrl_menu_title\" width=\"174\">", group.title, "</td>"}));
    WriteLine(Cat({"<td width=\"21\"><img id=\"", group.picture_id,
                   "\" src=\"images/menu_title_down.gif\"></td>"}));
    WriteLine("</tr>");
    WriteLine("<tr>");
    // The cell must be hidden by an inline style: turnit reads style.display, which does not see
    // rules from a style sheet, and would take the first click as a request to close. The closed
    // state also matches the down picture written above.
    WriteLine(Cat({"<td colspan=\"2\" class=\"menu_box_pad\" id=\"", group.content_id,
                   "\" style=\"DISPLAY: none\">"}));
    WriteLine("<table class=\"menu_box\" cellspacing=\"5\" width=\"100%\">");
    for (const MenuEntry& entry : group.entries) {
      WriteLine("<tr>");
      WriteLine("<th>&nbsp;</th>");
      // The target mainFrame is the name of the iframe in Frame, so the chosen page replaces its
      // content while the menu stays.
      WriteLine(Cat({"<td><a href=\"", entry.link, "\" target=\"", entry.target,
                     "\" onclick=\"scroll_to_top()\">", entry.title, "</a></td>"}));
      WriteLine("</tr>");
    }
    // Closes the entries table with its cell and row, then the group's own table with its cell and
    // row, and adds a 5 pixel row as a gap before the next group.
    WriteLines({"</table>", "</td>", "</tr>", "</table>", "</td>", "</tr>", "<tr>",
                "<td height=\"5\"></td>", "</tr>"});
  }
}

void index::main() {
  Trap("Main", [&] {
    // The welcome page has its own address and can be requested without the frame, so the check
    // made by Frame does not cover it.
    RequireAdministrator();
    // The script is the reverse of the one in the sign-in form: when this page is the top window
    // and not inside the console frame, it goes to the sign-in form.
    WriteLines({
        "",
        "<link href=\"images/css.css\" rel=\"stylesheet\" type=\"text/css\">",
        "<style type=\"text/css\">",
        "<!--",
        "body {",
        "\tbackground-color: #FFFFFF;",
        "\tbackground-image: url(images/bg.gif);",
        "}",
        "-->",
        "</style>",
        "<script type=\"text/javascript\">",
        "if (top.location==self.location){",
        "\ttop.location=\"index.asp?action=login\";",
        "}",
        "</script>",
        "<body oncontextmenu=\"return false;\" onselectstart=\"return false\">",
        "<br><br><br><br><br><br><br><br>",
        "<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">",
        "<tr>",
        "<td colspan=\"2\" align=\"center\"><img src=\"images/main.gif\"></td>",
        "</tr>",
        "</table>",
    });
  });
}

}  // namespace kestro
