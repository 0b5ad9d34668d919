// The HTTP host over real loopback connections: routes, the request and response of a page, the
// site folder's files, cross-site refusal, limits, malformed requests and the clean stop.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http/http_site.h"
#include "http/test_pages.h"
#include "platform/text.h"
#include "support/pipe_log.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// Checks the server from outside, over its loopback port. Each fixture test gets its own HttpSite
// with the echo page added and a folder of files to serve or withhold; Fetch and Client send
// ordinary requests, while RawSocket sends bytes exactly as written. Withheld files hold "secret"
// or "outside", so a leak shows up in the reply. The later plain tests build their own HttpSite
// because they change options before it starts, or stop it. Those that read a log pipe destroy the
// site first.
class ServerTest : public ::testing::Test {
 protected:
  // The folder's path comes from web, so the files can be written only once web is constructed.
  // gtest builds a new fixture for each test, so every test starts from this layout.
  ServerTest() : web(AddEchoPage) {
    const auto site = web.site_folder();
    WriteFile(site / "Manage" / "images" / "css.css", "body{}");
    WriteFile(site / "images" / "logo.gif", "GIF89a");
    WriteFile(site / "images" / "x.swf", "FWS");
    // The length matters: the HEAD test expects a Content-Length of 5 for this text.
    WriteFile(site / "readme.txt", "hello");
    // Files that exist but are never given out.
    for (const char* name :
         {"Manage/index.asp", "Manage/global.asa", "inc/conn.inc", "data.mdb", "kestro.db",
          "error.log", "kestro.conf", ".htaccess", ".git/config", "images/.hidden.gif"})
      WriteFile(site / name, "secret");
    // Outside the folder, and links to it from inside.
    WriteFile(web.site.root() / "outside.txt", "outside");
    // The first two links lead out of the folder, to a file and to a directory, and both must be
    // refused. This create_symlink overload throws on failure, so a missing link fails the test
    // instead of passing as a 404.
    std::filesystem::create_symlink(web.site.root() / "outside.txt", site / "leak.txt");
    std::filesystem::create_symlink(web.site.root() / "data", site / "datalink");
    // Being a link is no reason to refuse: this one ends at a servable file and answers 200. The
    // next has a harmless .txt name but ends at kestro.db, so the link's target has to be judged
    // as well as the name asked for.
    std::filesystem::create_symlink(site / "readme.txt", site / "inside.txt");
    std::filesystem::create_symlink(site / "kestro.db", site / "db.txt");
  }

  HttpSite web;
};

// Fetch reports a redirect rather than following it, which is why the 302 rows can be checked
// here.
TEST_F(ServerTest, RoutesAnswerWithTheirKindOfResponse) {
  struct Case {
    const char* target;
    unsigned status;
    // Matching only the start lets a row pass when parameters follow the type, as in "text/css;
    // charset=x".
    const char* content_type;  // prefix
    bool no_store;             // pages and the code image are never cached
  };
  // The mixed-case rows show that page routes ignore case. Manage/index.asp also exists on disk
  // with "secret" in it, yet the page answers, not the file. Folder addresses give 404: there is
  // neither a listing nor a default document.
  const Case cases[] = {
      {"/Manage/index.asp", 200, "text/html; charset=gb2312", true},
      {"/manage/INDEX.ASP?action=login", 200, "text/html; charset=gb2312", true},
      {"/Manage/main.asp", 302, "text/html; charset=gb2312", true},
      {"/MANAGE/Main.Asp?action=infolist", 302, "text/html; charset=gb2312", true},
      {"/Post.asp", 200, "text/html; charset=gb2312", true},
      {"/post.ASP?main,3,17,1", 200, "text/html; charset=gb2312", true},
      {"/Manage/CODE.ASP", 200, "image/png", true},
      {"/manage/code.asp", 200, "image/png", true},
      {"/Manage/images/css.css", 200, "text/css", false},
      {"/images/logo.gif", 200, "image/gif", false},
      {"/images/x.swf", 200, "application/x-shockwave-flash", false},
      {"/readme.txt", 200, "text/plain", false},
      {"/inside.txt", 200, "text/plain", false},
      {"/nothing.html", 404, "text/plain", true},
      {"/", 404, "text/plain", true},
      {"/Manage/", 404, "text/plain", true},
      {"/images", 404, "text/plain", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = Fetch(web.port(), "GET", c.target);
    EXPECT_EQ(r.status, c.status);
    // rfind with position 0 can match only at the very start, so it returns 0 for a prefix and
    // npos otherwise.
    EXPECT_EQ(r.Header("Content-Type").rfind(c.content_type, 0), 0u) << r.Header("Content-Type");
    // Comparing two booleans makes the check work both ways: a page without no-store fails, and so
    // does a static file that has it.
    EXPECT_EQ(r.Header("Cache-Control") == "no-store", c.no_store);
  }
  EXPECT_EQ(Fetch(web.port(), "GET", "/readme.txt").body, "hello");
  // The console's session gate sends a visitor who is not signed in to the sign-out.
  EXPECT_EQ(Fetch(web.port(), "GET", "/Manage/main.asp").Header("Location"),
            "index.asp?action=Logout");
}

TEST_F(ServerTest, SiteFolderGivesOutNoSourceNoDotFileAndNothingOutside) {
  // The encoded rows hide the same steps: %2e is a dot, %2f a slash and %5c a backslash, so
  // "/images/%2e%2e/%2e%2e/outside.txt" decodes to "/images/../../outside.txt". The rows with
  // readme.txt name a file that is otherwise served, but the dot segments alone are enough for a
  // 404.
  const char* refused[] = {"/Manage/index.asp.",  // not the page, and no such file
                           "/Manage/global.asa",
                           "/inc/conn.inc",
                           "/data.mdb",
                           "/kestro.db",
                           "/KESTRO.DB",
                           "/error.log",
                           "/kestro.conf",
                           "/.htaccess",
                           "/.git/config",
                           "/images/.hidden.gif",
                           "/leak.txt",
                           "/datalink/test.db",
                           "/db.txt",
                           "/../outside.txt",
                           "/images/../../outside.txt",
                           "/%2e%2e/outside.txt",
                           "/images/%2e%2e/%2e%2e/outside.txt",
                           "/images/..%2f..%2foutside.txt",
                           "/images%2f..%2f..%2foutside.txt",
                           "/..%5coutside.txt",
                           "/./readme.txt/.",
                           "/log/PandrelLog.Log",
                           "/%2e/readme.txt"};
  for (const char* target : refused) {
    SCOPED_TRACE(target);
    // A raw request, so no client library tidies the path first.
    RawSocket s(web.port());
    // Connection: close makes the server end the connection after its reply, so the read below
    // need not wait out its 5 s.
    s.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string reply = s.ReadUntilClosed(5s);
    EXPECT_EQ(RawSocket::StatusOf(reply), 404u) << reply.substr(0, 200);
    EXPECT_EQ(reply.find("secret"), std::string::npos);
    // Several targets contain this word themselves, so a 404 body that echoed the requested path
    // would fail here too.
    EXPECT_EQ(reply.find("outside"), std::string::npos);
  }
}

// HEAD must give the length a GET would have, 5, while sending no body.
TEST_F(ServerTest, StaticFilesHonourHeadAndIfModifiedSince) {
  const Reply head = Fetch(web.port(), "HEAD", "/readme.txt");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.Header("Content-Length"), "5");
  EXPECT_TRUE(head.body.empty());
  const std::string modified = head.Header("Last-Modified");
  // Without a date the conditional request below would test nothing, so the test stops here.
  ASSERT_FALSE(modified.empty());
  // The server's own date is sent back unchanged, so the file counts as unmodified whatever the
  // clock says.
  EXPECT_EQ(Fetch(web.port(), "GET", "/readme.txt", {{"If-Modified-Since", modified}}).status,
            304u);
  EXPECT_EQ(Fetch(web.port(), "POST", "/readme.txt").status, 405u);
}

TEST_F(ServerTest, GbkFormAndQueryValuesReachThePageAndTheReplyIsCp936) {
  // "中文" in the body and "测试" in the query, GBK percent-encoded; the form is read only when the
  // page asks, the raw query stays as sent, and the reply is CP936.
  Client c(web.port());
  // The body is "v=" plus four escapes of three characters, 2 + 12 = 14, which is the bytes=14
  // expected below: the count is taken before percent-decoding.
  const Reply r = c.PostForm("/test/echo.asp?op=form&q=%B2%E2%CA%D4", "v=%D6%D0%CE%C4");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=gb2312");
  EXPECT_EQ(r.body, EncodeCp936("form=中文;query=测试;raw=op=form&q=%B2%E2%CA%D4;"
                                "script=/test/echo.asp;bytes=14"));
  // These raw bytes are written out by hand, so this check does not depend on EncodeCp936 being
  // right.
  EXPECT_NE(r.body.find("\xD6\xD0\xCE\xC4"), std::string::npos);
  // A byte that is no GBK text decodes to U+FFFD, which CP936 lacks: it goes out as a reference.
  EXPECT_EQ(c.PostForm("/test/echo.asp?op=form", "v=%FF").body.substr(0, 13), "form=&#65533;");
}

TEST_F(ServerTest, RedirectsAre302WithASafeLocation) {
  Client c(web.port());
  // The target arrives encoded: %3F is the question mark and %3D the equals sign, which gives
  // "?action=Frame".
  const Reply plain = c.Get("/test/echo.asp?op=redirect&to=%3Faction%3DFrame");
  EXPECT_EQ(plain.status, 302u);
  EXPECT_EQ(plain.Header("Location"), "?action=Frame");
  EXPECT_EQ(plain.Header("Cache-Control"), "no-store");
  // Chinese text, blanks and a line break: the header carries the CP936 bytes percent-encoded and
  // nothing can split it.
  const Reply cn =
      c.Get("/test/echo.asp?op=redirect&to=" + UrlEncodeCp936("?k=中 文\r\nX-Evil: 1"));
  EXPECT_EQ(cn.status, 302u);
  // Piece by piece, the two characters become %D6%D0 and %CE%C4, the blank %20, and the line break
  // %0D%0A; the colon stays as it is.
  EXPECT_EQ(cn.Header("Location"), "?k=%D6%D0%20%CE%C4%0D%0AX-Evil:%201");
  // Had the line break gone out raw, the client would have read X-Evil as a header of its own.
  EXPECT_FALSE(cn.Has("X-Evil"));
}

TEST_F(ServerTest, AdministrationPagesRefuseWhatIsNotTheConsolesOwnNavigation) {
  const std::string self = "http://127.0.0.1:" + std::to_string(web.port());
  struct Case {
    const char* method;
    const char* target;
    Headers headers;
    bool refused;
  };
  const Case cases[] = {
      {"POST", "/Manage/index.asp?action=check", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"POST", "/Manage/index.asp?action=check", {{"Origin", "http://evil.example"}}, true},
      {"POST", "/Manage/index.asp?action=check", {{"Origin", "null"}}, true},
      {"POST", "/Manage/index.asp?action=check", {{"Origin", "http://127.0.0.1:1"}}, true},
      {"GET", "/Manage/index.asp?action=Logout", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"GET", "/Manage/index.asp?action=Frame", {{"Origin", "http://evil.example"}}, true},
      {"GET", "/Manage/main.asp?action=delinfo&id=1", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"POST", "/Manage/main.asp?action=saveconfig", {{"Origin", "http://evil.example"}}, true},
      {"GET", "/manage/MAIN.asp", {{"Sec-Fetch-Site", "Cross-Site"}}, true},
      // The sign-in form itself may be linked from anywhere.
      {"GET", "/Manage/index.asp", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"GET", "/Manage/index.asp?action=login", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"GET", "/Manage/index.asp?action=", {{"Origin", "http://evil.example"}}, false},
      {"POST", "/Manage/index.asp?action=login", {{"Sec-Fetch-Site", "cross-site"}}, true},
      // The Origin's host and port are compared with Host, default ports left out.
      {"POST",
       "/Manage/index.asp?action=check",
       {{"Host", "Example.com"}, {"Origin", "http://example.com:80"}},
       false},
      {"POST",
       "/Manage/index.asp?action=check",
       {{"Host", "example.com"}, {"Origin", "https://example.com"}},
       false},
      {"POST",
       "/Manage/index.asp?action=check",
       {{"Host", "example.com:8080"}, {"Origin", "http://example.com"}},
       true},
      {"POST",
       "/Manage/index.asp?action=check",
       {{"Host", "example.com"}, {"Origin", "http://example.com.evil.example"}},
       true},
      // Same-origin requests and the public page are served; another site of the same domain is
      // not the console. (The console's own navigation in full: IsForeignToConsole's tests, and
      // the post list's over HTTP.)
      {"POST", "/Manage/index.asp?action=check", {{"Origin", self}}, false},
      {"POST", "/Manage/index.asp?action=check", {{"Sec-Fetch-Site", "same-origin"}}, false},
      {"GET", "/Manage/main.asp", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"GET", "/Manage/main.asp", {}, false},
      {"GET", "/Post.asp", {{"Sec-Fetch-Site", "cross-site"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const Reply r = Fetch(web.port(), c.method, c.target, c.headers);
    if (c.refused) {
      EXPECT_EQ(r.status, 403u);
      EXPECT_EQ(r.body, "Cross-site request refused.\n");
      // A refused request must not start or renew a session.
      EXPECT_FALSE(r.Has("Set-Cookie"));
    } else {
      // Accepted rows end in different statuses, such as 302 for main.asp without a sign-in, so
      // only the refusal itself is ruled out.
      EXPECT_NE(r.status, 403u);
    }
  }
}

TEST_F(ServerTest, BodyLimitIsEightMegabytes) {
  // This is 8,388,608 bytes, the count the echo page must report below.
  const size_t limit = 8 * 1024 * 1024;
  // The largest body passes whole to the page.
  const Reply ok = Fetch(web.port(), "POST", "/test/echo.asp?op=form", {}, std::string(limit, 'x'),
                         "application/octet-stream");
  EXPECT_EQ(ok.status, 200u);
  EXPECT_NE(ok.body.find("bytes=8388608"), std::string::npos);

  // One byte more is refused as soon as the header announces it, before the body is sent.
  RawSocket s(web.port());
  // The announced length is 8,388,609 and no body follows, so a server that waited for the body
  // could not answer in time.
  s.Send("POST /test/echo.asp?op=form HTTP/1.1\r\nHost: x\r\nContent-Length: " +
         std::to_string(limit + 1) + "\r\n\r\n");
  bool closed = false;
  const std::string reply = s.ReadUntilClosed(5s, &closed);
  EXPECT_EQ(RawSocket::StatusOf(reply), 413u);
  EXPECT_TRUE(closed);

  // A chunked body that grows past the limit is refused too.
  RawSocket chunked(web.port());
  // Chunked transfer announces no total, so the limit can be noticed only by counting what
  // arrives.
  chunked.Send("POST /Post.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk(1024 * 1024, 'y');
  char size_line[32];
  // Chunk sizes are written in hexadecimal: 1,048,576 bytes become "100000".
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  // Eight chunks reach the limit exactly and the ninth passes it. Send may fail once the server
  // has closed its side, so the loop stops there and the reply is still read.
  for (int i = 0; i < 9; ++i)
    if (!chunked.Send(size_line + chunk + "\r\n")) break;
  EXPECT_EQ(RawSocket::StatusOf(chunked.ReadUntilClosed(5s)), 413u);
}

TEST_F(ServerTest, MalformedRequestsGet400AndTheServerGoesOn) {
  // Among the less obvious rows, %zz is no hexadecimal escape, %00 decodes to a NUL, one request
  // has two Content-Length values that disagree, and the last has a chunk size that is not a
  // number.
  const char* requests[] = {
      "GARBAGE\r\n\r\n",
      "GET /readme.txt HTTP/1.1\r\n\r\n",  // HTTP/1.1 without Host
      "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /%00.txt HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET readme.txt HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /readme.txt HTTP/9.9\r\nHost: x\r\n\r\n",
      "GET /readme.txt HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n",
      "POST /Post.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
      "POST /Post.asp HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
      "POST /Post.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    // Every request needs a new connection, because the server closes it after a 400: past a
    // malformed request it cannot tell where the next one begins.
    RawSocket s(web.port());
    s.Send(request);
    bool closed = false;
    const std::string reply = s.ReadUntilClosed(5s, &closed);
    EXPECT_EQ(RawSocket::StatusOf(reply), 400u) << reply.substr(0, 100);
    EXPECT_TRUE(closed);
  }
  RawSocket big(web.port());
  // A header that is well formed but too large gets its own status, 431, not 400.
  big.Send("GET /readme.txt HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(RawSocket::StatusOf(big.ReadUntilClosed(5s)), 431u);
  EXPECT_EQ(Fetch(web.port(), "GET", "/readme.txt").status, 200u);
  // PUT is valid HTTP that the page does not accept, hence 405.
  EXPECT_EQ(Fetch(web.port(), "PUT", "/Post.asp").status, 405u);
}

TEST_F(ServerTest, APageChoosesItsStatusAndKeepsItsBody) {
  const Reply unavailable = Fetch(web.port(), "GET", "/test/echo.asp?op=status&code=503");
  EXPECT_EQ(unavailable.status, 503u);
  // An error status does not replace what the page wrote with a standard error body.
  EXPECT_EQ(unavailable.body, "status set");
  // A status outside what HTTP defines is sent as 200.
  EXPECT_EQ(Fetch(web.port(), "GET", "/test/echo.asp?op=status&code=42").status, 200u);
}

TEST_F(ServerTest, AFaultEscapingAPageGives500AndIsLogged) {
  const Reply r = Fetch(web.port(), "GET", "/test/echo.asp?op=throw");
  EXPECT_EQ(r.status, 500u);
  // The fault's text must reach the site's log; the request after it shows that the server still
  // answers.
  EXPECT_NE(web.site.LogText().find("a fault that escaped the page"), std::string::npos);
  EXPECT_EQ(Fetch(web.port(), "GET", "/test/echo.asp?op=get").status, 200u);
}

TEST_F(ServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  RawSocket s(web.port());
  // Two pipelined requests, then a third that closes.
  s.Send(
      "GET /readme.txt HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /test/echo.asp?op=form HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /readme.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  bool closed = false;
  const std::string replies = s.ReadUntilClosed(5s, &closed);
  EXPECT_TRUE(closed);
  // Counts status lines in the joined replies. Searching on from at + 1 is what moves past the
  // last match; from at, the loop would never end.
  size_t count = 0;
  for (size_t at = replies.find("HTTP/1.1 200"); at != std::string::npos;
       at = replies.find("HTTP/1.1 200", at + 1))
    ++count;
  EXPECT_EQ(count, 3u);

  RawSocket old(web.port());
  // HTTP/1.0 does not require Host, so this request is valid without it.
  old.Send("GET /readme.txt HTTP/1.0\r\n\r\n");
  old.ReadUntilClosed(5s, &closed);
  EXPECT_TRUE(closed);  // HTTP/1.0 without keep-alive closes after the reply
}

TEST(ServerTimeouts, AStalledRequestIsClosedAfterTheReadLimit) {
  // The limits are shortened to keep the test quick, and the two values differ so that a stalled
  // request and an idle connection can be told apart.
  HttpSite web([](Settings&, host::Options& o) {
    o.read_timeout = 300ms;
    o.idle_timeout = 600ms;
  });
  // The three stalls are a header block without its closing blank line, a body with 3 of its 10
  // bytes, and a single byte of the request line.
  for (const std::string& partial :
       {std::string("GET /Post.asp HTTP/1.1\r\nHost: x\r\n"),
        std::string("POST /Post.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"),
        std::string("G")}) {
    SCOPED_TRACE(partial);
    RawSocket s(web.port());
    s.Send(partial);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    s.ReadUntilClosed(5s, &closed);
    EXPECT_TRUE(closed);
    // The bound is generous for a 300 ms limit but below the 5 s the read may wait, so a close by
    // the server is not confused with the reader giving up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  // A slow trickle of header bytes does not keep a connection open past the limit either.
  RawSocket trickle(web.port());
  const auto start = std::chrono::steady_clock::now();
  bool refused = false;
  // Up to 40 bytes at 50 ms each take about 2 s: each gap is well under the 300 ms limit, the
  // total far over it.
  for (int i = 0; i < 40 && !refused; ++i) {
    refused = !trickle.Send("X");
    std::this_thread::sleep_for(50ms);
  }
  bool closed = false;
  trickle.ReadUntilClosed(3s, &closed);
  // The close can show up in either place, as a failed send during the trickle or at the read
  // after it.
  EXPECT_TRUE(closed || refused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  // An idle kept-alive connection is closed after the idle limit.
  RawSocket idle(web.port());
  // HTTP/1.1 keeps the connection open by default, so after the reply only the idle limit can end
  // it.
  idle.Send("GET /Post.asp HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string reply = idle.ReadUntilClosed(3s, &closed);
  EXPECT_EQ(RawSocket::StatusOf(reply), 200u);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Fetch(web.port(), "GET", "/Post.asp").status, 200u);
}

// The site lives in an inner block, so the server is gone before the log is read. The pipe is
// declared outside it and outlives every write.
TEST(ServerLog, OneLinePerRequestWithTheQueryButNoBodyOrCookie) {
  PipeLog access;
  {
    HttpSite web([&](Settings& s, host::Options& o) {
      AddEchoPage(s, o);
      o.access_log_fd = access.writer();
    });
    Client c(web.port());
    // The body and the cookie below both contain "secret", so one search of the log covers both.
    c.PostForm("/test/echo.asp?op=form&q=query%20text", "v=bodysecret");
    c.Get("/nothing.html", {{"Cookie", "other=cookiesecret"}});
    c.Get("/nothing.html?" + std::string(1500, 'q'));
  }
  const std::string log = access.Read();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_NE(log.find(" 127.0.0.1 POST /test/echo.asp?op=form&q=query%20text 200 "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" 127.0.0.1 GET /nothing.html 404 11 "), std::string::npos) << log;
  // A long query string is cut after 1,000 bytes.
  EXPECT_NE(log.find(" GET /nothing.html?" + std::string(1000, 'q') + "... 404 "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_EQ(log.find(std::string(host::kSessionCookieName)), std::string::npos) << log;
}

// The folder does not exist, so SQLite can neither open nor create the file. Notices are read only
// after the site is destroyed.
TEST(ServerDatabase, AnUnreachableDatabaseAnswers503WithOneNoticeAndServingGoesOn) {
  PipeLog notices;
  {
    HttpSite web([&](Settings& s, host::Options& o) {
      s.db_name = "/nonexistent/folder/none.db";
      o.notice_fd = notices.writer();
    });
    for (int i = 0; i < 3; ++i) {
      const Reply r = Fetch(web.port(), "GET", "/Manage/index.asp?action=login");
      EXPECT_EQ(r.status, 503u);
      // The reply is CP936 and the literal here is not, so the body is decoded before the search.
      EXPECT_NE(DecodeCp936(r.body).find("连接SqlServer数据库出错"), std::string::npos);
    }
    // The fourth failure comes from a different page and must still add no second notice.
    EXPECT_EQ(Fetch(web.port(), "GET", "/Post.asp").status, 503u);
  }
  // One line for the four page views: the failure and the engine's message.
  const std::string text = notices.Read();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_TRUE(text.starts_with("kestro: 503: the database cannot be reached: ")) << text;
  EXPECT_NE(text.find("unable to open database file"), std::string::npos) << text;
}

TEST(ServerDatabase, TheStartUpCheckSaysWhatAPageWouldMeet) {
  TestSite site;
  // A copy, because the setting itself is changed further down while the expected messages still
  // need the original path.
  const std::string db = site.settings.db_name;
  EXPECT_EQ(host::CheckDatabase(site.settings, *site.pool),
            "database reachable: SQLite database " + db);
  // The database still opens after this, so the check has to read the row, not just connect.
  site.Exec("Delete From config");
  EXPECT_EQ(host::CheckDatabase(site.settings, *site.pool),
            "warning: SQLite database " + db +
                " holds no configuration row (config, id 1); pages answer 503 until it does");
  site.settings.db_name += ".missing";
  const std::string line = host::CheckDatabase(site.settings, *site.pool);
  EXPECT_TRUE(line.starts_with("warning: SQLite database " + db +
                               ".missing cannot be used (unable to open database file"))
      << line;
  // SQLite creates a missing file on an ordinary open, so the check must open it in a way that
  // does not.
  EXPECT_FALSE(std::filesystem::exists(site.settings.db_name)) << "the check made a database";
}

TEST(ServerStop, RunningRequestsFinishThenTheServerStops) {
  HttpSite web(AddEchoPage);
  const uint16_t port = web.port();
  // launch::async starts the request at once on its own thread; a deferred call would run only at
  // get(), after the stop.
  auto slow = std::async(std::launch::async,
                         [&] { return Fetch(port, "GET", "/test/echo.asp?op=sleep&ms=400"); });
  // Gives the request time to enter the page, which then has about 300 ms of its 400 ms sleep left
  // when Stop is called.
  std::this_thread::sleep_for(100ms);
  RawSocket idle(port);  // an idle kept-alive connection must not hold the stop up
  web.server->Stop();
  const Reply r = slow.get();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "slept");
  bool closed = false;
  idle.ReadUntilClosed(2s, &closed);
  EXPECT_TRUE(closed);
  // After the stop nothing listens on the port, so connecting throws. The braces matter:
  // RawSocket(port) as a statement would declare a variable named port.
  EXPECT_THROW(RawSocket{port}, std::runtime_error);
}

}  // namespace
}  // namespace kestro::testing
