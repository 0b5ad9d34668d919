// The request seam without a socket: a route and a request in, a response out. What the host
// decides before any page runs (cross-site refusal, the code image, which requests may run on an
// I/O thread) is held here on the site's own route table.
#include <gtest/gtest.h>

#include "host/site.h"
#include "http/test_pages.h"
#include "platform/text.h"
#include "support/test_site.h"

namespace kestro::testing {
namespace {

namespace http = boost::beast::http;

// Builds a request as a parsed one would look. Extra headers are inserted, not set, so a name
// given twice is kept twice.
host::HttpRequest Request(http::verb method, std::string target,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
  // Beast writes HTTP versions as two digits: 11 is HTTP/1.1, and 10 further down is HTTP/1.0.
  host::HttpRequest req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:8080");
  for (const auto& [k, v] : headers)
    req.insert(k, v);
  return req;
}

class SiteRespondTest : public ::testing::Test {
 protected:
  SiteRespondTest() {
    options.notice_fd = -1;
    options.extra_routes.push_back(EchoRoute());
  }
  // Builds the site at first use, from the settings and options as they stand then, and returns
  // the same one for the rest of the test.
  host::Site& site() {
    if (!site_) site_ = std::make_unique<host::Site>(test.settings, options, 4);
    return *site_;
  }
  // The path picks the route and the request carries its own target, so a test can spell the two
  // differently. The path must name a route, as the pointer is dereferenced below.
  host::TextResponse Respond(const std::string& path, host::HttpRequest req) {
    const host::PageRoute* route = site().FindRoute(path);
    EXPECT_TRUE(route) << path;
    return site().Respond(*route, std::move(req), peer);
  }

  // Declared before site_, so the site built on these settings is destroyed first.
  TestSite test;
  host::Options options;
  host::Peer peer{"192.0.2.7", "8080", ""};
  std::unique_ptr<host::Site> site_;
};

TEST_F(SiteRespondTest, APageSeesItsRequestAndItsAnswerComesBackAsHttp) {
  host::HttpRequest req = Request(http::verb::post, "/test/echo.asp?op=form&q=one",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}});
  req.body() = "v=two";
  // Sets Content-Length from the body and so has to come after the body is assigned. "v=two" is
  // five bytes, which the page reports as bytes=5.
  req.prepare_payload();
  // The path differs from the route in letter case, so this also checks that the lookup ignores
  // case.
  const host::TextResponse res = Respond("/TEST/Echo.asp", std::move(req));
  EXPECT_EQ(res.result_int(), 200u);
  // The form field, the query field and the raw query string reach the page apart from each other.
  EXPECT_EQ(res.body(), "form=two;query=one;raw=op=form&q=one;script=/test/echo.asp;bytes=5");
  EXPECT_EQ(res[http::field::cache_control], "no-store");
  // The request says nothing about the connection, and HTTP/1.1 keeps it open by default.
  EXPECT_TRUE(res.keep_alive());

  host::HttpRequest thrown = Request(http::verb::get, "/test/echo.asp?op=throw");
  // The answer to a failed page must still carry the version of its request, here 1.0.
  thrown.version(10);
  const host::TextResponse fault = Respond("/test/echo.asp", std::move(thrown));
  EXPECT_EQ(fault.result_int(), 500u);
  EXPECT_EQ(fault.version(), 10u);
  EXPECT_NE(test.LogText().find("HTTP host, /test/echo.asp: a fault that escaped the page"),
            std::string::npos)
      << test.LogText();
}

TEST_F(SiteRespondTest, AdministrationPagesRefuseOtherSitesButShowTheSignInForm) {
  // Browsers send this header themselves to say where a request came from.
  const std::vector<std::pair<std::string, std::string>> foreign = {
      {"Sec-Fetch-Site", "cross-site"}};
  struct Case {
    const char* path;
    const char* target;
    unsigned status;
  };
  // The header is the same in these four cases, so path and action alone decide: index.asp refuses
  // the sign-in check but still shows the sign-in form.
  for (const Case& c : {Case{"/Manage/main.asp", "/Manage/main.asp?action=infolist", 403},
                        Case{"/Manage/index.asp", "/Manage/index.asp?action=chk", 403},
                        Case{"/Manage/index.asp", "/Manage/index.asp?action=login", 200},
                        Case{"/Post.asp", "/Post.asp", 200}}) {
    SCOPED_TRACE(c.target);
    const host::TextResponse res = Respond(c.path, Request(http::verb::get, c.target, foreign));
    EXPECT_EQ(res.result_int(), c.status);
  }
}

TEST_F(SiteRespondTest, TheCodeImageIsARouteThatKeepsItsCodeInTheSession) {
  const host::PageRoute* route = site().FindRoute("/manage/code.asp");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->kind, host::RouteKind::code_image);
  const host::TextResponse res =
      site().Respond(*route, Request(http::verb::get, "/manage/code.asp"), peer);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[http::field::content_type], "image/png");
  // A PNG file starts with one byte that is not a letter, followed by the letters PNG, hence the
  // offset of 1.
  EXPECT_EQ(res.body().substr(1, 3), "PNG");
  const std::string cookie(res[http::field::set_cookie]);
  // Takes the text between the first "=" and the first ";". In "k=abc; Path=/" these stand at 1
  // and 5, so 5 - 1 - 1 = 3 characters are taken: "abc".
  const std::string id =
      cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
  // Opens the session by the id from the cookie, as the visitor's next request would, to find the
  // code that belongs to the image.
  host::SessionStore::Lease lease = site().sessions.Acquire({id});
  const std::string code = CStr(lease.session().Get(kSignInCodeKey));
  EXPECT_EQ(code.size(), 4u) << code;
}

// Only quick reads run on the I/O thread: the public page, the sign-in form and the code image,
// never the console, and nothing when the database is a server.
TEST_F(SiteRespondTest, OnlyQuickReadsOnTheEmbeddedDatabaseRunOnTheIoThread) {
  struct Case {
    const char* path;
    http::verb method;
    const char* target;
    bool on_io_thread;
  };
  // Method and action both count: HEAD is treated like GET, a POST is refused even for the sign-in
  // form, and Logout is refused even as a GET.
  const Case cases[] = {
      {"/Post.asp", http::verb::get, "/Post.asp?main,3,17,1", true},
      {"/Post.asp", http::verb::head, "/Post.asp", true},
      {"/Post.asp", http::verb::post, "/Post.asp", false},
      {"/Manage/index.asp", http::verb::get, "/Manage/index.asp", true},
      {"/Manage/index.asp", http::verb::get, "/Manage/index.asp?action=login", true},
      {"/Manage/index.asp", http::verb::get, "/Manage/index.asp?action=Logout", false},
      {"/Manage/index.asp", http::verb::post, "/Manage/index.asp?action=login", false},
      {"/Manage/main.asp", http::verb::get, "/Manage/main.asp", false},
      {"/Manage/main.asp", http::verb::get, "/Manage/main.asp?action=infolist", false},
      {"/Manage/CODE.ASP", http::verb::get, "/Manage/CODE.ASP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const host::PageRoute* route = site().FindRoute(c.path);
    ASSERT_TRUE(route);
    // This asks for the decision alone; no page runs, so the targets need no matching data.
    EXPECT_EQ(site().RunsOnIoThread(*route, Request(c.method, c.target)), c.on_io_thread);
  }
  // The administration pages and the code image run on workers of their own.
  for (const char* path : {"/Manage/index.asp", "/Manage/main.asp", "/Manage/CODE.ASP"})
    EXPECT_EQ(site().FindRoute(path)->workers, host::Workers::admin_pool) << path;
  EXPECT_EQ(site().FindRoute("/Post.asp")->workers, host::Workers::public_pool);

  // The fixture's site already exists by now, so a second one is built to take up the changed
  // driver. The request is the plain GET of the public page that was allowed above.
  test.settings.odbc_driver = "PostgreSQL ANSI";
  host::Site server_site(test.settings, options, 4);
  EXPECT_FALSE(server_site.RunsOnIoThread(*server_site.FindRoute("/Post.asp"),
                                          Request(http::verb::get, "/Post.asp")));
}

}  // namespace
}  // namespace kestro::testing
