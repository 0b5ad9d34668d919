// The sign-in page over real HTTP: the code image puts the code in the session, the form's post
// signs in once per code, the console frame and the welcome page follow, the sign-out closes them.
#include <gtest/gtest.h>

#include <string>

#include "common/trusted_browser.h"
#include "http/http_site.h"
#include "platform/text.h"

namespace kestro::testing {
namespace {

std::string FormBody(const std::string& user, const std::string& password,
                     const std::string& code) {
  return EncodeFields({{"a", user}, {"b", password}, {"coder", code}});
}

class SignInHttpTest : public ::testing::Test {
 protected:
  // The code the image just drew for the client's session, read from the server's own store.
  std::string DrawCode(Client& c) {
    const Reply image = c.Get("/Manage/CODE.ASP");
    EXPECT_EQ(image.status, 200u);
    const auto code = web.server->sessions().Get(c.session_id, kSignInCodeKey);
    return code ? TextOf(*code) : std::string();
  }
  std::string Session(const Client& c, std::string_view key) {
    const auto v = web.server->sessions().Get(c.session_id, key);
    return v ? TextOf(*v) : std::string("<no session>");
  }

  HttpSite web;
};

TEST_F(SignInHttpTest, SignInFrameWelcomeAndSignOut) {
  Client c(web.port());
  const Reply form = c.Get("/Manage/index.asp");
  ASSERT_EQ(form.status, 200u);
  EXPECT_NE(DecodeCp936(form.body).find("[后台登陆口]"), std::string::npos);
  EXPECT_FALSE(form.Has("Set-Cookie")) << "the form stores nothing, so it makes no session";

  const std::string code = DrawCode(c);
  ASSERT_EQ(code.size(), 4u);
  const Reply ok = c.PostForm("/Manage/index.asp?action=check",
                              FormBody(kTestAdminUser, kTestAdminPassword, " " + code + " "));
  EXPECT_EQ(ok.status, 302u);
  EXPECT_EQ(ok.Header("Location"), "?action=Frame");
  ASSERT_TRUE(ok.Has("Set-Cookie"));  // a new id for the signed-in session
  // Beside it, the trusted-browser cookie for the console's pages.
  size_t trusted = 0;
  for (const auto& [name, value] : ok.headers)
    if (strcasecmp(name.c_str(), "Set-Cookie") == 0 &&
        value.rfind(std::string(kTrustedBrowserCookieName) + "=", 0) == 0 &&
        value.find("; Path=/Manage/;") != std::string::npos)
      ++trusted;
  EXPECT_EQ(trusted, 1u);
  EXPECT_EQ(Session(c, kSignedInKey), kTestAdminUser);
  EXPECT_EQ(Session(c, kSignInCodeKey), "");

  const Reply frame = c.Get("/Manage/index.asp?action=Frame");
  ASSERT_EQ(frame.status, 200u);
  const std::string frame_text = DecodeCp936(frame.body);
  EXPECT_NE(frame_text.find("<iframe id=\"mainFrame\" name=\"mainFrame\" src=\"?action=main\""),
            std::string::npos);
  EXPECT_NE(frame_text.find("管理首页投票信息"), std::string::npos);
  const Reply welcome = c.Get("/Manage/index.asp?action=main");
  ASSERT_EQ(welcome.status, 200u);
  EXPECT_NE(welcome.body.find("<img src=\"images/main.gif\">"), std::string::npos);

  const Reply out = c.Get("/Manage/index.asp?action=Logout");
  EXPECT_EQ(out.status, 302u);
  EXPECT_EQ(out.Header("Location"), "?action=login");
  EXPECT_EQ(Session(c, kSignedInKey), "");
  for (const char* action : {"Frame", "main"}) {
    const Reply closed = c.Get(std::string("/Manage/index.asp?action=") + action);
    EXPECT_EQ(closed.status, 302u);
    EXPECT_EQ(closed.Header("Location"), "?action=Logout");
  }
}

TEST_F(SignInHttpTest, OneCodeServesOneAttempt) {
  Client c(web.port());
  const std::string code = DrawCode(c);
  const Reply wrong =
      c.PostForm("/Manage/index.asp?action=check", FormBody(kTestAdminUser, "not it", code));
  ASSERT_EQ(wrong.status, 200u);
  EXPECT_NE(DecodeCp936(wrong.body)
                .find("密码错误，请重新输入!\\n\\n您目前已经登陆了1次，"
                      "您还可以登陆4次！"),
            std::string::npos);
  // The right password with the same picture's code: the code is spent.
  const Reply again = c.PostForm("/Manage/index.asp?action=check",
                                 FormBody(kTestAdminUser, kTestAdminPassword, code));
  EXPECT_EQ(again.status, 200u);
  EXPECT_NE(DecodeCp936(again.body).find("验证码不正确!\\n\\n您目前已经登陆了2次"),
            std::string::npos);
  EXPECT_EQ(Session(c, kSignedInKey), "");
  EXPECT_EQ(Session(c, "nums"), "2");
}

}  // namespace
}  // namespace kestro::testing
