// Sessions over HTTP: the cookie, no session for a response that stores nothing, the new id at
// sign-in, the idle time-out on the injected clock, the store's bound, and requests of one session
// running one at a time.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "http/http_site.h"
#include "http/test_pages.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

TEST(SessionCookie, IsRandomHttpOnlyLaxAndSentOnlyForANewSession) {
  HttpSite web(AddEchoPage);
  Client c(web.port());
  const Reply first = c.Get("/test/echo.asp?op=set&v=one");
  const std::string id = SessionIdOf(first);
  ASSERT_TRUE(host::IsSessionIdShape(id)) << first.Header("Set-Cookie");
  EXPECT_EQ(first.Header("Set-Cookie"),
            std::string(host::kSessionCookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax");

  const Reply again = c.Get("/test/echo.asp?op=get");
  EXPECT_FALSE(again.Has("Set-Cookie"));
  EXPECT_EQ(again.body, "k=one");
  EXPECT_EQ(web.server->sessions().Get(id, "k").value_or(Variant()).str(), "one");

  // A cookie the server never issued, or a malformed one, is not adopted: a new id is made.
  for (const std::string& forged :
       {std::string(32, 'a'), std::string("../../etc"), std::string()}) {
    Client other(web.port());
    other.session_id = forged;
    EXPECT_EQ(other.Get("/test/echo.asp?op=get").body, "k=");
    const Reply r = other.Get("/test/echo.asp?op=set&v=mine");
    EXPECT_NE(SessionIdOf(r), forged);
    EXPECT_TRUE(host::IsSessionIdShape(SessionIdOf(r)));
  }
  // A visit that stores nothing makes no session: nothing to fill the store with.
  const size_t before = web.server->sessions().size();
  for (const char* target : {"/test/echo.asp?op=get", "/Manage/index.asp", "/Manage/main.asp"})
    EXPECT_FALSE(Fetch(web.port(), "GET", target).Has("Set-Cookie")) << target;
  EXPECT_EQ(web.server->sessions().size(), before);
  // Ids do not repeat.
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i)
    ids.insert(SessionIdOf(Fetch(web.port(), "GET", "/Manage/CODE.ASP")));
  EXPECT_EQ(ids.size(), 50u);
}

TEST(SessionTimeout, FollowsSessionTimeoutOnTheInjectedClock) {
  HttpSite web(AddEchoPage);
  // The code image leaves the default time-out of 20 minutes.
  Client code(web.port());
  code.Get("/Manage/CODE.ASP");
  const std::string code_id = code.session_id;
  // A page that sets the time-out to 2 minutes.
  Client page(web.port());
  page.Get("/test/echo.asp?op=timeout&m=2");
  const std::string page_id = page.session_id;

  web.clock.Advance(119s);
  EXPECT_TRUE(web.server->sessions().Contains(page_id));
  EXPECT_EQ(page.Get("/test/echo.asp?op=get").body, "k=kept");  // a request restarts the idle time
  web.clock.Advance(119s);
  EXPECT_TRUE(web.server->sessions().Contains(page_id));
  web.clock.Advance(2s);
  EXPECT_FALSE(web.server->sessions().Contains(page_id));
  const Reply after = page.Get("/test/echo.asp?op=get");
  EXPECT_EQ(after.body, "k=");
  EXPECT_NE(SessionIdOf(after), page_id);

  // The code image's session has been idle 240 s of its 20 minutes.
  EXPECT_TRUE(web.server->sessions().Contains(code_id));
  web.clock.Advance(20min);
  web.server->sessions().Sweep();
  EXPECT_FALSE(web.server->sessions().Contains(code_id));
  EXPECT_FALSE(web.server->sessions().Get(code_id, kSignInCodeKey).has_value());
}

TEST(SessionStore, StaysWithinItsBoundAndKeepsReturningVisitorsLongest) {
  HttpSite web([](Settings& s, host::Options& o) {
    AddEchoPage(s, o);
    s.max_sessions = 20;
  });
  // A signed-in visitor who keeps coming back, idle for a while now.
  Client admin(web.port());
  admin.Get("/test/echo.asp?op=set&v=admin");
  admin.Get("/test/echo.asp?op=get");
  web.clock.Advance(1min);
  // Visitors without cookies: every request makes a session nobody returns to.
  std::vector<std::string> fresh;
  for (int i = 0; i < 200; ++i) {
    fresh.push_back(SessionIdOf(Fetch(web.port(), "GET", "/test/echo.asp?op=set&v=x")));
    web.clock.Advance(10ms);
    EXPECT_LE(web.server->sessions().size(), 20u);
  }
  EXPECT_EQ(web.server->sessions().size(), 20u);
  EXPECT_TRUE(web.server->sessions().Contains(admin.session_id));
  EXPECT_EQ(admin.Get("/test/echo.asp?op=get").body, "k=admin");
  // Among the fresh ones, the oldest went first.
  EXPECT_FALSE(web.server->sessions().Contains(fresh.front()));
  EXPECT_TRUE(web.server->sessions().Contains(fresh.back()));
  EXPECT_TRUE(web.server->sessions().Contains(fresh[fresh.size() - 19]));
  EXPECT_FALSE(web.server->sessions().Contains(fresh[fresh.size() - 20]));
}

TEST(SessionCookie, CarriesSecureWhenTheSettingSaysSo) {
  HttpSite web([](Settings& s, host::Options& o) {
    AddEchoPage(s, o);
    s.cookie_secure = true;
  });
  const Reply r = Fetch(web.port(), "GET", "/test/echo.asp?op=set&v=x");
  EXPECT_EQ(r.Header("Set-Cookie"), std::string(host::kSessionCookieName) + "=" + SessionIdOf(r) +
                                        "; Path=/; HttpOnly; SameSite=Lax; Secure");
}

TEST(SessionRenewal, SigningInGivesANewIdAndThePlantedOneOpensNothing) {
  HttpSite web;
  // Someone obtains an id (here by loading the code image) and plants it in the victim's browser.
  Client victim(web.port());
  ASSERT_EQ(victim.Get("/Manage/CODE.ASP").status, 200u);
  const std::string planted = victim.session_id;
  const std::string code = TextOf(web.server->sessions().Get(planted, kSignInCodeKey).value());
  const Reply ok = victim.PostForm(
      "/Manage/index.asp?action=check",
      EncodeFields({{"a", kTestAdminUser}, {"b", kTestAdminPassword}, {"coder", code}}));
  ASSERT_EQ(ok.status, 302u);
  const std::string renewed = SessionIdOf(ok);
  ASSERT_TRUE(host::IsSessionIdShape(renewed)) << ok.Header("Set-Cookie");
  EXPECT_NE(renewed, planted);

  // The planted id is nobody's now: the console sends it to the sign-out.
  Client attacker(web.port());
  attacker.session_id = planted;
  const Reply refused = attacker.Get("/Manage/main.asp?action=changgui");
  EXPECT_EQ(refused.status, 302u);
  EXPECT_EQ(refused.Header("Location"), "index.asp?action=Logout");
  EXPECT_FALSE(web.server->sessions().Contains(planted));
  // The browser that signed in goes on under the new id.
  EXPECT_EQ(victim.session_id, renewed);
  EXPECT_EQ(victim.Get("/Manage/main.asp?action=changgui").status, 200u);
  EXPECT_EQ(victim.Get("/Manage/index.asp?action=Frame").status, 200u);
  // Signing out keeps the id.
  const Reply out = victim.Get("/Manage/index.asp?action=Logout");
  EXPECT_FALSE(out.Has("Set-Cookie"));
  EXPECT_EQ(victim.Get("/Manage/main.asp?action=changgui").Header("Location"),
            "index.asp?action=Logout");
}

TEST(SessionLock, RequestsOfOneSessionRunOneAtATime) {
  HttpSite web([](Settings& s, host::Options& o) {
    AddEchoPage(s, o);
    s.workers = 8;
  });
  Client first(web.port());
  first.Get("/test/echo.asp?op=count");
  const std::string id = first.session_id;
  std::vector<std::future<void>> runs;
  for (int t = 0; t < 8; ++t)
    runs.push_back(std::async(std::launch::async, [&] {
      Client c(web.port());
      c.session_id = id;
      for (int i = 0; i < 10; ++i)
        c.Get("/test/echo.asp?op=count");
    }));
  for (auto& r : runs)
    r.get();
  EXPECT_EQ(CInt(web.server->sessions().Get(id, "n").value_or(Variant())), 81);
}

}  // namespace
}  // namespace kestro::testing
