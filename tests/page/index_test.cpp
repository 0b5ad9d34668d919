// The sign-in page: dispatch, the sign-in form, the credential check with its counter, lock and
// one-use code, the sign-out, and the administrator gate of the console frame and welcome page.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Manage/index/index.h"
#include "common/password.h"
#include "common/session_keys.h"
#include "common/settings.h"
#include "common/trusted_browser.h"
#include "platform/text.h"
#include "support/test_site.h"

namespace kestro {
namespace {

using testing::Fields;
using testing::LogMessages;
using testing::PageResult;
using testing::TestSite;

// Serves as both the typed code and, by default, the code put in the session, so a check that
// passes it gets beyond the code test unless a test supplies another value.
constexpr const char* kCode = "4071";

// The opening texts of the refusals as the alert writes them (each line feed escaped as "\n").
constexpr const char* kWrongCode = "对不起，您填写的验证码不正确!\\n\\n您目前已经登陆了";
constexpr const char* kEmptyField = "用户名和密码均不可为空!\\n\\n您目前已经登陆了";
constexpr const char* kWrongUser = "用户名错误，请重新输入!\\n\\n您目前已经登陆了";
constexpr const char* kWrongPassword = "密码错误，请重新输入!\\n\\n您目前已经登陆了";
// Complete as it stands, unlike the openings above: it goes to ExpectRefused without Refusal,
// because a locked session is told no count.
constexpr const char* kLocked =
    "对不起，您已经连续错误的登陆了五次后台，系统已经将您锁定，请在30分钟之后重新登陆！";

// Completes an opening with the attempts made and those left out of five: attempt 2 reads 2 and 3,
// attempt 5 reads 5 and 0. It fits attempts 1 to 5 only, as from the sixth on the page answers
// with kLocked.
std::string Refusal(const std::string& opening, int attempts) {
  return opening + std::to_string(attempts) + "次，您还可以登陆" + std::to_string(5 - attempts) +
         "次！";
}

// The alert-and-go to the sign-in form, exactly as the library writes it.
std::string AlertToLogin(const std::string& message) {
  // The message goes in unchanged, so it must already be in its script form. That is why the
  // openings hold a backslash and an n as two characters instead of a real line feed.
  return "<script>alert('" + message +
         "');</script><script>window.location.href='?action=login';</script>";
}

// Compared byte for byte, up to the closing style tag and no further, because each operation
// writes its own continuation. The title is the one the test site has by default; a test that
// changes site_title cannot compare against this constant.
constexpr const char* kPageHead =
    "\r\n<html>\r\n"
    "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n"
    "<title>Lintavo</title>\r\n"
    "<style type=\"text/css\">\r\n<!--\r\nbody {\r\n"
    "\tbackground-color: #FF0000;\r\n\tbackground-image: url();\r\n\tmargin-left: 0px;\r\n"
    "\tmargin-top: 0px;\r\n\tmargin-right: 0px;\r\n\tmargin-bottom: 0px;\r\n"
    "}\r\n.style1 {color: #FFFFFF}\r\n-->\r\n</style>\r\n";

// What follows the page's own output when the page was not ended.
constexpr const char* kTailStart =
    "\r\n</body>\r\n</html>\r\n<script type=\"text/javascript\">\r\n<!--\r\n"
    "function scroll_to_top(){\r\n\tdocument.body.scrollTop=0;\r\n}\r\n";

// Kept apart from kPageHead because it also opens the answer to a request without an action, which
// has no page head.
constexpr const char* kPrelude = "\r\n\r\n";

bool Contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// Counts matches that do not overlap, as the search resumes behind each one: "aa" stands twice in
// "aaaa". The text sought must not be empty, or the search would stay where it is.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
    ++n;
  return n;
}

// Each test gets a new fixture object and with it a new session, so its counter starts afresh.
// Inside a test, successive checks share the session and add up; assigning a new asp::Session
// plays a visitor who has just arrived.
class SignInTest : public ::testing::Test {
 protected:
  TestSite site;
  asp::Session session;

  // One posted sign-in; `code` is what the code image put in the session for it (none when null).
  PageResult Check(const std::string& user, const std::string& password,
                   const std::string& typed_code, const char* shown_code = kCode) {
    // Setting the code before each check stands for a freshly loaded picture, needed because a
    // check uses the code up. With null the session keeps whatever the previous check left in it.
    if (shown_code) session.Set(kSignInCodeKey, Variant(shown_code));
    return site.Run<index>("action=check", session,
                           Fields{{"a", user}, {"b", password}, {"coder", typed_code}});
  }
  PageResult SignIn() { return Check(testing::kTestAdminUser, testing::kTestAdminPassword, kCode); }

  // The body of a refused check: the prelude, the page head, then the alert-and-go alone.
  void ExpectRefused(const PageResult& r, const std::string& message) {
    // Equality instead of a search also proves that the page ended at the alert: if it had run on,
    // the tail would follow and the comparison would fail.
    EXPECT_EQ(r.body, kPrelude + std::string(kPageHead) + AlertToLogin(message));
    EXPECT_FALSE(r.redirect.has_value());
  }
  // An absent key and an empty text both read as "" here. Where the difference matters, the tests
  // look at session.Get itself, with IsEmpty or SameValue.
  std::string Value(std::string_view key) { return TextOf(session.Get(key)); }
};

// Four kinds of mistake feed one counter. The fifth attempt still gets its own reason, with 0
// tries left; the lock answers from the sixth on.
TEST_F(SignInTest, CountsAttemptsUpToTheLockThatEvenTheRightCredentialsCannotPass) {
  ExpectRefused(Check("admin", "Secret123", "1111"), Refusal(kWrongCode, 1));
  ExpectRefused(Check("admin", "nope", kCode), Refusal(kWrongPassword, 2));
  ExpectRefused(Check("root", "Secret123", kCode), Refusal(kWrongUser, 3));
  ExpectRefused(Check("", "Secret123", kCode), Refusal(kEmptyField, 4));
  ExpectRefused(Check("admin", "Secret123", "2222"), Refusal(kWrongCode, 5));
  // The credentials and the code are right here, so only the counter can refuse them. It keeps
  // rising behind the lock, to 6 and then 7.
  for (int attempt = 6; attempt <= 7; ++attempt) {
    ExpectRefused(SignIn(), kLocked);
    EXPECT_EQ(Value("nums"), std::to_string(attempt));
  }
  EXPECT_EQ(Value(kSignedInKey), "");
}

TEST_F(SignInTest, SuccessEmptiesTheCounterAndOpensTheFrame) {
  for (int i = 1; i <= 3; ++i)
    ExpectRefused(Check("admin", "x", kCode), Refusal(kWrongPassword, i));
  // Asked before the successful sign-in, so that the renewal found later can only come from that
  // sign-in.
  EXPECT_FALSE(session.TakeIdRenewal()) << "a refused attempt keeps the session's id";
  const auto ok = SignIn();
  EXPECT_EQ(ok.redirect, "?action=Frame");
  EXPECT_EQ(ok.body, "");  // a redirect sends no body
  EXPECT_EQ(Value(kSignedInKey), "admin");
  // The counter is left as an empty text, not removed; Value would show "" for both, hence the
  // comparison of the variants.
  EXPECT_TRUE(SameValue(session.Get("nums"), Variant("")));
  // Asking also uses the renewal up. The check after Logout relies on this: it would otherwise
  // find the renewal of the sign-in again.
  EXPECT_TRUE(session.TakeIdRenewal()) << "the signed-in session must get a new id";
  // The count starts again, and a refused attempt leaves the administrator signed in.
  ExpectRefused(Check("admin", "x", kCode), Refusal(kWrongPassword, 1));
  EXPECT_EQ(Value(kSignedInKey), "admin");
  EXPECT_EQ(ok.log, "");
  // Signing out keeps the id, as it always did.
  site.Run<index>("action=Logout", session);
  EXPECT_FALSE(session.TakeIdRenewal());
}

TEST_F(SignInTest, TurnedAwayUnverifiedTheCheckAnswers503AndTheAttemptIsNotCounted) {
  // One verification at a time, no place to wait, and three verifications a minute for each
  // client. The wrong password below spends the first of the three.
  PasswordChecks checks({1, 0, 3, std::chrono::seconds(20)});
  site.password_checks = &checks;
  ExpectRefused(Check("admin", "x", kCode), Refusal(kWrongPassword, 1));
  {
    // Someone else's verification is under way and nobody may wait: five tries are refused busy,
    // and none of them brings the lock nearer.
    const auto busy = checks.Enter({"198.51.100.1"});
    // The turn must really be held, or the loop would test ordinary sign-ins. It is given back at
    // the end of the block, which lets the next checks be verified again.
    ASSERT_TRUE(busy);
    // Five tries are enough to expose a miscount: added to the one attempt already counted they
    // would make six, which is past the lock.
    for (int i = 0; i < 5; ++i) {
      const auto r = SignIn();
      EXPECT_EQ(r.status, 503);
      // The busy message carries no attempt count, so it is passed without Refusal.
      ExpectRefused(r, "系统繁忙，请稍后重新登陆！");
      EXPECT_EQ(Value(kSignedInKey), "");
      EXPECT_EQ(Value("nums"), "1");
    }
  }
  // The budget of three verifications a minute: the fourth of this client is refused busy too,
  // while another client is verified.
  ExpectRefused(Check("admin", "x", kCode), Refusal(kWrongPassword, 2));
  ExpectRefused(Check("admin", "x", kCode), Refusal(kWrongPassword, 3));
  // Verifications one to three went to the three wrong passwords; the five busy refusals cost
  // nothing. This right password is the fourth and is turned away, and the counter stays at 3.
  const auto spent = SignIn();
  EXPECT_EQ(spent.status, 503);
  EXPECT_EQ(Value("nums"), "3");
  // Only the client changes and the session stays, which shows that the budget belongs to the
  // client while the attempt counter belongs to the session.
  site.client = "192.0.2.2";
  const auto ok = SignIn();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.redirect, "?action=Frame");
}

TEST_F(SignInTest, ABrowserThatSignedInIsTrustedPastAFloodUntilThePasswordChanges) {
  // The settings need a real file here, because the password is changed later by writing to that
  // file and the page must then follow the new hash.
  site.settings.file = site.root() / "kestro.conf";
  WriteNewSettings(site.settings, site.settings.file);
  AdminPasswordHash live(site.settings);
  site.admin_password = &live;
  const TrustedBrowsers trusted = TrustedBrowsers::WithRandomKey();
  site.trusted_browsers = &trusted;
  // With a budget of one verification, each client in this test can be verified once without the
  // cookie. That is why the client changes before each further sign-in that has to be verified on
  // its own.
  PasswordChecks checks({1, 0, 1, std::chrono::seconds(20)});
  site.password_checks = &checks;
  // Builds the request by hand because Check has no place for a Cookie header. It sets the code
  // anew each time, so that a refusal is not caused by a used code.
  const auto sign_in = [&](const std::string& cookie, const std::string& password) {
    session.Set(kSignInCodeKey, Variant(kCode));
    asp::RequestData data;
    data.query = "action=check";
    data.method = "POST";
    data.content_type = "application/x-www-form-urlencoded";
    data.body =
        testing::EncodeFields({{"a", testing::kTestAdminUser}, {"b", password}, {"coder", kCode}});
    // The cookie is put between two others, so the page has to find it by name and cannot take the
    // header as a whole.
    if (!cookie.empty()) data.headers.emplace_back("Cookie", "a=b; " + cookie + "; c=d");
    return site.RunRequest<index>(std::move(data), session);
  };
  // Gives the name and value as a browser would send them back, cutting off the attributes from
  // the first semicolon on. The result is empty when the answer sets no cookie.
  const auto cookie_of = [](const PageResult& r) {
    for (const auto& [name, value] : r.headers)
      if (name == "Set-Cookie") return value.substr(0, value.find(';'));
    return std::string();
  };

  // A sign-in earns the cookie; a refused one does not.
  EXPECT_EQ(cookie_of(Check("admin", "x", kCode)), "");
  // The refused check left a count of 1 in the session and spent the budget of its client, so both
  // are replaced before the sign-in that must succeed.
  session = asp::Session();
  site.client = "192.0.2.2";
  const PageResult first = sign_in("", testing::kTestAdminPassword);
  ASSERT_EQ(first.redirect, "?action=Frame");
  const std::string cookie = cookie_of(first);
  ASSERT_EQ(cookie.rfind("KESTROTRUSTED=", 0), 0u) << cookie;

  {
    // A flood holds the one turn the others have, and this client's budget is spent: without
    // the cookie the sign-in is refused busy, with it it passes, again and again.
    const auto flood = checks.Enter({"198.51.100.1"});
    ASSERT_TRUE(flood);
    session = asp::Session();
    EXPECT_EQ(sign_in("", testing::kTestAdminPassword).status, 503);
    // Each round starts with a new session, so neither an earlier sign-in nor a counter plays a
    // part and the cookie alone makes the difference to the busy refusal above.
    for (int i = 0; i < 3; ++i) {
      session = asp::Session();
      EXPECT_EQ(sign_in(cookie, testing::kTestAdminPassword).redirect, "?action=Frame") << i;
    }
    // The cookie is no password: a wrong one is still refused and counted.
    session = asp::Session();
    // A refusal with a count, not a busy answer, shows that the cookie gets the password verified
    // and does not replace the verification.
    ExpectRefused(sign_in(cookie, "wrong"), Refusal(kWrongPassword, 1));
    // A new password voids every cookie given before it.
    UpdateSetting(site.settings.file, "admin_password_hash", HashPassword("Another-Secret-7"));
    session = asp::Session();
    // The password sent is the new, right one and the flood still holds the turn. The busy answer
    // therefore means that the old cookie no longer gives precedence.
    EXPECT_EQ(sign_in(cookie, "Another-Secret-7").status, 503);
  }
  // And counts from the next sign-in.
  site.client = "192.0.2.3";
  session = asp::Session();
  // The old password is verified against the new hash and fails. The next client then shows that
  // the new password is accepted.
  ExpectRefused(sign_in("", testing::kTestAdminPassword), Refusal(kWrongPassword, 1));
  site.client = "192.0.2.4";
  session = asp::Session();
  EXPECT_EQ(sign_in("", "Another-Secret-7").redirect, "?action=Frame");
  // The site is a member of the fixture and outlives the objects of this test, so its pointers to
  // them are cleared before they go out of scope.
  site.admin_password = nullptr;
  site.password_checks = nullptr;
  site.trusted_browsers = nullptr;
}

TEST_F(SignInTest, TheCodeIsTestedFirstAndServesOneAttempt) {
  struct Case {
    const char* what;
    const char* shown;  // the session's code; null: the image was never loaded
    const char* typed;
    bool accepted;
  };
  // Blanks are trimmed from the typed code only: "  4071 " matches "4071", but a stored " 4071"
  // does not match a typed "4071". An empty stored code is refused although it equals the empty
  // typed one, so a visitor who never loaded the image cannot pass by typing nothing.
  const Case cases[] = {
      {"never loaded, empty typed", nullptr, "", false},
      {"never loaded, code typed", nullptr, kCode, false},
      {"empty code in the session", "", "", false},
      {"blanks around the typed code", kCode, "  4071 ", true},
      {"the session's code is compared unchanged", " 4071", "4071", false},
      {"letters compare by case", "AbCd", "abcd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session = asp::Session();
    const auto r = Check("admin", "Secret123", c.typed, c.shown);
    if (c.accepted) {
      EXPECT_EQ(r.redirect, "?action=Frame");
    } else {
      ExpectRefused(r, Refusal(kWrongCode, 1));
    }
    // Holds for accepted and refused checks alike. IsEmpty demands that the value is gone; an
    // empty text would not do.
    EXPECT_TRUE(session.Get(kSignInCodeKey).IsEmpty()) << "the code outlives its check";
  }
  // A blank form with a wrong code gets the code's message, not the empty fields'.
  session = asp::Session();
  ExpectRefused(Check("", "", "9"), Refusal(kWrongCode, 1));
  // A second try with the same picture is refused: the code was used up by the first one.
  ExpectRefused(Check("admin", "wrong", kCode), Refusal(kWrongPassword, 2));
  // Null leaves the session as the previous check left it, without a code, so even the right text
  // and password are refused, as attempt 3.
  ExpectRefused(Check("admin", "Secret123", kCode, nullptr), Refusal(kWrongCode, 3));
  // A plain link counts as an attempt.
  const auto link = site.Run<index>("action=check", session);
  ExpectRefused(link, Refusal(kWrongCode, 4));
}

TEST_F(SignInTest, ApostrophesInThePostedFieldsAreDropped) {
  // The cleaning comes before the comparison, so "ad'min'" is checked as "admin", and that cleaned
  // name is what the session records.
  const auto r = Check("ad'min'", "Secret'123", kCode);
  EXPECT_EQ(r.redirect, "?action=Frame");
  EXPECT_EQ(Value(kSignedInKey), "admin");
  // A field of apostrophes alone is empty once cleaned.
  session = asp::Session();
  ExpectRefused(Check("admin", "''", kCode), Refusal(kEmptyField, 1));
}

TEST_F(SignInTest, UserNameComparesByCase) {
  // The password is right here, so the message shows that the name is tested on its own and before
  // the password.
  ExpectRefused(Check("Admin", "Secret123", kCode), Refusal(kWrongUser, 1));
  ExpectRefused(Check("admin", "secret123", kCode), Refusal(kWrongPassword, 2));
}

TEST_F(SignInTest, EmptyOrUnusableSettingsAdmitNobody) {
  struct Case {
    const char* what;
    // The name and hash are held as copies, because the loop overwrites the very settings from
    // which some rows are taken.
    std::string user;
    std::string hash;
    const char* posted_user;
    const char* posted_password;
    const char* message;
  };
  // An empty configured name must not match an empty posted one: the test for empty fields refuses
  // that row before names are compared. In the row with a password in clear, the posted text
  // equals the setting and is still refused, since the setting is only ever taken as a hash.
  const Case cases[] = {
      {"no user name configured", "", site.settings.admin_password_hash, "x", "Secret123",
       kWrongUser},
      {"no user name configured, none posted", "", site.settings.admin_password_hash, "",
       "Secret123", kEmptyField},
      {"no password hash configured", "admin", "", "admin", "Secret123", kWrongPassword},
      {"a password in clear is no hash", "admin", "Secret123", "admin", "Secret123",
       kWrongPassword},
      {"a truncated hash", "admin", site.settings.admin_password_hash.substr(0, 40), "admin",
       "Secret123", kWrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site.settings.admin_user = c.user;
    site.settings.admin_password_hash = c.hash;
    session = asp::Session();
    ExpectRefused(Check(c.posted_user, c.posted_password, kCode), Refusal(c.message, 1));
    EXPECT_EQ(Value(kSignedInKey), "");
  }
}

TEST_F(SignInTest, AnotherConfiguredPasswordIsVerifiedAgainstItsHash) {
  site.settings.admin_password_hash = HashPassword("中文密码");
  ExpectRefused(Check("admin", "Secret123", kCode), Refusal(kWrongPassword, 1));
  EXPECT_EQ(Check("admin", "中文密码", kCode).redirect, "?action=Frame");
}

TEST_F(SignInTest, FailingCheckIsLoggedUnderItsNameAndTheTailFollows) {
  // A counter that is no number (nothing but the check writes it) fails the check's arithmetic.
  session.Set("nums", Variant("many"));
  const auto r = Check("admin", "Secret123", kCode);
  EXPECT_FALSE(r.redirect.has_value());
  EXPECT_EQ(r.body.substr(0, std::string(kPrelude).size() + std::string(kPageHead).size()),
            kPrelude + std::string(kPageHead));
  // A failed check does not end the page as a refusal does: the head stays, no alert is asserted,
  // and the closing part is still written.
  EXPECT_TRUE(Contains(r.body, kTailStart));
  const auto lines = LogMessages(r.log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("\\Manage\\index.asp, check: ", 0), 0u) << lines[0];
  EXPECT_EQ(Value(kSignedInKey), "");
  // The code is used up even though the check failed, so it must be removed before the counter is
  // touched.
  EXPECT_TRUE(session.Get(kSignInCodeKey).IsEmpty());
}

TEST_F(SignInTest, LogoutEmptiesTheAdministratorOnly) {
  SignIn();
  // A successful sign-in empties the counter, so a number is put in by hand to show that signing
  // out leaves it alone.
  session.Set("nums", Variant(3));
  const auto r = site.Run<index>("action=Logout", session);
  EXPECT_EQ(r.redirect, "?action=login");
  EXPECT_TRUE(SameValue(session.Get(kSignedInKey), Variant("")));
  EXPECT_TRUE(SameValue(session.Get("nums"), Variant(3)));
  // Nobody signed in: the same answer.
  asp::Session fresh;
  EXPECT_EQ(site.Run<index>("action=Logout", fresh).redirect, "?action=login");
}

// ---- Dispatch and the sign-in form ----

class DispatchTest : public SignInTest {};

TEST_F(DispatchTest, OperationsAreMatchedExactlyAfterCleaning) {
  // Without an administrator in the session, Frame and main would answer with a redirect to Logout
  // and their own text could not be seen.
  session.Set(kSignedInKey, Variant("admin"));
  struct Case {
    const char* query;
    const char* runs;  // a text only that operation writes, or the redirect it sends
  };
  // Another letter case or an unknown name falls back to the form, while apostrophes, plain or as
  // %27, are dropped before matching. The sign-out row has to stay last: the rows share one
  // session, and Frame or main would be turned away after it.
  const Case cases[] = {
      {"action=login", "form1"},
      {"action=Login", "form1"},
      {"action=LOGIN", "form1"},
      {"action=frame", "form1"},
      {"action=MAIN", "form1"},
      {"action=logout", "form1"},
      {"action=nothing", "form1"},
      {"action=Frame", "mainFrame"},
      {"action=Fr'ame", "mainFrame"},
      {"action=main", "images/main.gif"},
      {"action='main'", "images/main.gif"},
      {"action=Log%27out", "redirect:?action=login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto r = site.Run<index>(c.query, session);
    const std::string runs = c.runs;
    if (runs.rfind("redirect:", 0) == 0) {
      // Nine is the length of the "redirect:" mark, so the rest is the expected address.
      EXPECT_EQ(r.redirect, runs.substr(9));
      continue;
    }
    EXPECT_FALSE(r.redirect.has_value());
    EXPECT_EQ(r.body.rfind(kPrelude + std::string(kPageHead), 0), 0u) << "no page head";
    EXPECT_TRUE(Contains(r.body, runs));
    EXPECT_EQ(Count(r.body, kTailStart), 1u);
    EXPECT_EQ(r.log, "");
  }
}

TEST_F(DispatchTest, NoOrEmptyActionShowsTheFormWithoutHead) {
  // The third query is empty once its apostrophes are dropped, so it counts as no action. An
  // unknown action differs: it shows the same form, but below the page head.
  for (const char* query : {"", "action=", "action=%27%27", "other=1"}) {
    SCOPED_TRACE(query);
    const auto r = site.Run<index>(query, session);
    EXPECT_EQ(r.body.rfind(std::string(kPrelude) + "\r\n<script type=\"text/javascript\">\r\n"
                                                   "if (top.location!=self.location){\r\n",
                           0),
              0u);
    EXPECT_FALSE(Contains(r.body, "<html>"));
    EXPECT_FALSE(Contains(r.body, "<title>"));
    EXPECT_FALSE(Contains(r.body, "charset"));
    EXPECT_TRUE(Contains(r.body, "</form>\r\n</body>\r\n</html>\r\n" + std::string(kTailStart)));
  }
}

TEST_F(DispatchTest, SignInFormCarriesItsFieldsAndNoSessionChange) {
  const auto r = site.Run<index>("action=login", session);
  for (const char* line : {
           "</head><noscript><iframe src=\"*.htm\"></iframe></noscript>\r\n",
           "<body onselectstart=\"return false\" oncontextmenu=\"return(false)\" oncopy=\"return "
           "false;\" onpaste=\"return false\" oncut=\"return false;\">\r\n",
           "<p>&nbsp;</p>\r\n<p>&nbsp;</p>\r\n<p>&nbsp;</p><form name=\"form1\" method=\"post\" "
           "action=\"?action=check\">\r\n",
           "[后台登陆口]",
           ">用户名：<",
           ">密　码：<",
           ">验证码：<",
           "<input type=\"text\" name=\"a\" value=\"\" size=\"15\" class=\"inputborder\">",
           "<input type=\"password\" name=\"b\" size=\"15\" class=\"inputborder\">",
           "onkeyup=\"if(isNaN(value))execCommand('undo')\" "
           "onafterpaste=\"if(isNaN(value))execCommand('undo')\"> <img src=\"CODE.ASP\">",
           "value=\" 登陆 \"",
           "value=\" 重写 \"",
       })
    EXPECT_TRUE(Contains(r.body, line)) << line;
  EXPECT_EQ(Count(r.body, "<table "), 2u);
  EXPECT_EQ(Count(r.body, "</table>"), 2u);
  // Showing the form is not an attempt; the counter does not even come into being.
  EXPECT_TRUE(session.Get("nums").IsEmpty());
  EXPECT_TRUE(session.Get(kSignedInKey).IsEmpty());
}

TEST_F(DispatchTest, SiteTitleIsHtmlEncoded) {
  // The title holds an ampersand, angle brackets and double quotes, so one comparison covers the
  // encoding of each.
  site.settings.site_title = "A&B <i>\"x\"</i>";
  const auto r = site.Run<index>("action=login", session);
  EXPECT_TRUE(Contains(r.body, "<title>A&amp;B &lt;i&gt;&quot;x&quot;&lt;/i&gt;</title>\r\n"));
}

// ---- The administrator gate of the console frame and the welcome page ----

class GateTest : public SignInTest {};

TEST_F(GateTest, OnlyTheConfiguredAdministratorPasses) {
  struct Case {
    const char* what;
    std::optional<std::string> adminuser;  // nullopt: absent
    std::string configured;
  };
  // The last row guards against two empty values matching: with no name configured, a visitor
  // without a sign-in must not count as the administrator.
  const Case cases[] = {
      {"absent", std::nullopt, "admin"},
      {"empty", "", "admin"},
      {"other case", "Admin", "admin"},
      {"other name", "root", "admin"},
      {"no configured name, none signed in", "", ""},
  };
  for (const Case& c : cases) {
    for (const char* action : {"Frame", "main"}) {
      SCOPED_TRACE(std::string(c.what) + " / " + action);
      site.settings.admin_user = c.configured;
      asp::Session s;
      if (c.adminuser) s.Set(kSignedInKey, Variant(*c.adminuser));
      const auto r = site.Run<index>(std::string("action=") + action, s);
      EXPECT_EQ(r.redirect, "?action=Logout");
      EXPECT_EQ(r.body, "");
      // The gate only sends the browser to Logout and leaves the session value as it found it,
      // absent or not; emptying it is the work of Logout.
      EXPECT_TRUE(SameValue(s.Get(kSignedInKey), c.adminuser ? Variant(*c.adminuser) : Variant()));
    }
  }
}

TEST_F(GateTest, FailingGateIsLoggedUnderTheOperationsNames) {
  // An object in place of the name makes the gate's comparison fail with an error, which is a
  // different outcome from a mismatch and its redirect.
  session.Set(kSignedInKey, Variant(std::shared_ptr<Object>(std::make_shared<Object>())));
  // The pair holds the action as requested and the name as logged, since "main" is logged as
  // "Main".
  for (const auto& [action, name] : {std::pair{"Frame", "Frame"}, std::pair{"main", "Main"}}) {
    const auto r = site.Run<index>(std::string("action=") + action, session);
    EXPECT_FALSE(r.redirect.has_value());
    // Nothing of the operation, then the tail.
    EXPECT_EQ(r.body.rfind(kPrelude + std::string(kPageHead) + kTailStart, 0), 0u);
    const auto lines = LogMessages(r.log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("\\Manage\\index.asp, " + std::string(name) + ": ", 0), 0u)
        << lines[0];
  }
}

TEST_F(GateTest, FrameHoldsTheWholeMenuClosedAndTheContentFrame) {
  // Signs in through the real check, so this also shows that the value it stores is one the gate
  // accepts.
  ASSERT_EQ(SignIn().redirect, "?action=Frame");
  const auto r = site.Run<index>("action=Frame", session);
  ASSERT_FALSE(r.redirect.has_value());
  const std::string& b = r.body;
  EXPECT_EQ(b.rfind(kPrelude + std::string(kPageHead) +
                        "\r\n<link href=\"images/css.css\" rel=\"stylesheet\" type=\"text/css\">"
                        "\r\n<script type=\"text/javascript\">\r\n",
                    0),
            0u);
  EXPECT_TRUE(Contains(b, "</script>\r\n</HEAD>\r\n<BODY oncontextmenu=\"return false;\">\r\n"));
  EXPECT_EQ(Count(b, "style=\"DISPLAY: none\""), 9u);
  EXPECT_EQ(Count(b, "\" src=\"images/menu_title_down.gif\"></td>"), 9u);
  EXPECT_EQ(Count(b, "style=\"cursor:hand\""), 8u);
  // The search includes the onclick attribute, which keeps out the function's definition in the
  // tail and the call in the frame's onload.
  EXPECT_EQ(Count(b, "onclick=\"scroll_to_top()\""), 22u);
  EXPECT_EQ(Count(b, "target=\"mainFrame\""), 20u);
  for (const char* link : {
           "<a href=\"../bbs/manage/index.asp?action=login\" target=\"_blank\"",
           "<a href=\"../ad/index.html\" target=\"_blank\"",
           "<a href=\"../tt/editballot.asp\" target=\"mainFrame\"",
           "<a href=\"main.asp?action=infolist&types=tuijian\" target=\"mainFrame\"",
           "<a href=\"main.asp?action=linklist&style=1\" target=\"mainFrame\"",
           "<a href=\"?action=Logout\" target=\"_top\">注销登陆</a>　┆　<a href=\"../\" "
           "target=\"_blank\">返回前台</a>",
           "onclick=\"turnit($('Content016'),this,$('I16'))\"",
           "<img id=\"arrow\" src=\"images/control_switch_up.gif\" width=\"205\" height=\"21\">",
           "<iframe id=\"mainFrame\" name=\"mainFrame\" src=\"?action=main\" width=\"720\" "
           "height=\"700\" frameborder=\"0\" scrolling=\"no\" onload=\"iframeResize(); "
           "scroll_to_top();\" onunload=\"this.height=320;\">"
           "您的浏览器不支持此功能，请您使用最新的版本。</iframe>",
       })
    EXPECT_TRUE(Contains(b, link)) << link;
  EXPECT_EQ(Count(b, "<table"), Count(b, "</table>"));
  EXPECT_EQ(Count(b, "<tr"), Count(b, "</tr>"));
  EXPECT_EQ(Count(b, kTailStart), 1u);
  EXPECT_EQ(r.log, "");
}

TEST_F(GateTest, WelcomePageSendsATopWindowToTheForm) {
  // The name is set directly, as the welcome page needs nothing else from a sign-in.
  session.Set(kSignedInKey, Variant("admin"));
  const auto r = site.Run<index>("action=main", session);
  // The expected text runs from the first byte into the tail, so nothing extra can stand between
  // the image table and the end of the page unnoticed.
  EXPECT_EQ(
      r.body.rfind(
          kPrelude + std::string(kPageHead) +
              "\r\n<link href=\"images/css.css\" rel=\"stylesheet\" type=\"text/css\">\r\n"
              "<style type=\"text/css\">\r\n<!--\r\nbody {\r\n\tbackground-color: #FFFFFF;\r\n"
              "\tbackground-image: url(images/bg.gif);\r\n}\r\n-->\r\n</style>\r\n"
              "<script type=\"text/javascript\">\r\nif (top.location==self.location){\r\n"
              "\ttop.location=\"index.asp?action=login\";\r\n}\r\n</script>\r\n"
              "<body oncontextmenu=\"return false;\" onselectstart=\"return false\">\r\n"
              "<br><br><br><br><br><br><br><br>\r\n"
              "<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n"
              "<tr>\r\n<td colspan=\"2\" align=\"center\"><img src=\"images/main.gif\"></td>\r\n"
              "</tr>\r\n</table>\r\n" +
              kTailStart,
          0),
      0u);
  EXPECT_EQ(r.log, "");
}

}  // namespace
}  // namespace kestro
