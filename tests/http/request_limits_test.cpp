// What the host reads of a request before a page runs: the framing of the header (RFC 9112), how
// large a body each request may send, and the memory all bodies being received may take.
#include <gtest/gtest.h>

#include <string>

#include "http/http_site.h"
#include "http/test_pages.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// The first line of each response in `replies`.
std::vector<std::string> StatusLines(const std::string& replies) {
  std::vector<std::string> lines;
  for (size_t at = replies.find("HTTP/1.1 "); at != std::string::npos;
       at = replies.find("HTTP/1.1 ", at + 1))
    lines.push_back(replies.substr(at, replies.find("\r\n", at) - at));
  return lines;
}

TEST(RequestFraming, OnlyChunkedIsATransferCodingAndNothingMayContradictTheLength) {
  HttpSite web;
  WriteFile(web.site_folder() / "readme.txt", "hello");
  struct Case {
    const char* fields;
    unsigned status;
  };
  const Case cases[] = {
      {"Transfer-Encoding: gzip\r\n", 501},
      {"Transfer-Encoding: identity\r\n", 501},
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding: chunked, gzip\r\n", 501},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 501},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: chunked, chunked\r\n", 501},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", 400},
      {"Content-Length: 5, 6\r\n", 400},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", 400},
      {"Host: other\r\nContent-Length: 5\r\n", 400},
      // Sound framings: several equal lengths, and chunked in any case.
      {"Content-Length: 5\r\nContent-Length: 5\r\n", 200},
      {"Content-Length: 5, 5\r\n", 200},
      {"Transfer-Encoding: Chunked\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const bool chunked = std::string(c.fields).find("hunked\r\n") != std::string::npos &&
                         std::string(c.fields).find("Content-Length") == std::string::npos;
    // After the header: a body of five bytes (chunked where that is the framing), then a second
    // request that only a server reading the framing wrongly would answer.
    RawSocket s(web.port());
    s.Send(std::string("POST /Post.asp HTTP/1.1\r\nHost: x\r\n") + c.fields + "\r\n" +
           (chunked ? "5\r\nhello\r\n0\r\n\r\n" : "hello") +
           "GET /readme.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    bool closed = false;
    const std::vector<std::string> replies = StatusLines(s.ReadUntilClosed(5s, &closed));
    EXPECT_TRUE(closed);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(RawSocket::StatusOf(replies[0] + "\r\n"), c.status) << replies[0];
    // A refused header ends the connection: nothing after it is taken for a request.
    EXPECT_EQ(replies.size(), c.status == 200 ? 2u : 1u);
  }
}

class BodyLimitTest : public ::testing::Test {
 protected:
  // A raw request announcing `length` bytes; the status it gets before any body byte is sent,
  // 0 when the server waits for the body.
  unsigned StatusBeforeBody(const std::string& target, size_t length,
                            const std::string& cookie = {}) {
    RawSocket s(web.port());
    s.Send("POST " + target + " HTTP/1.1\r\nHost: x\r\n" +
           (cookie.empty()
                ? ""
                : "Cookie: " + std::string(host::kSessionCookieName) + "=" + cookie + "\r\n") +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n");
    return RawSocket::StatusOf(s.ReadUntilClosed(300ms));
  }

  std::string SignIn(Client& c) {
    c.Get("/Manage/CODE.ASP");
    const std::string code = TextOf(web.server->sessions().Get(c.session_id, kSignInCodeKey).value());
    const Reply r = c.PostForm(
        "/Manage/index.asp?action=check",
        EncodeFields({{"a", kTestAdminUser}, {"b", kTestAdminPassword}, {"coder", code}}));
    EXPECT_EQ(r.status, 302u);
    return c.session_id;
  }

  HttpSite web{AddEchoPage};
};

TEST_F(BodyLimitTest, OnlyASignedInAdministratorsConsoleRequestMaySendALargeBody) {
  const size_t large = 2048000;  // a slideshow picture
  const size_t small = 16 * 1024;
  // Nobody signed in: any page refuses a body past the small limit before it is sent.
  for (const char* target :
       {"/Manage/main.asp?action=savehuandeng", "/Manage/index.asp?action=check", "/Post.asp",
        "/Manage/CODE.ASP", "/readme.txt"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(StatusBeforeBody(target, large), 413u);
    EXPECT_EQ(StatusBeforeBody(target, small + 1), 413u);
    EXPECT_EQ(StatusBeforeBody(target, small), 0u);
  }
  // A session that loaded the code image is still nobody.
  Client visitor(web.port());
  visitor.Get("/Manage/CODE.ASP");
  EXPECT_EQ(StatusBeforeBody("/Manage/main.asp", large, visitor.session_id), 413u);

  // The signed-in administrator's console takes it, up to the host's limit; the sign-in page and
  // the public page still do not.
  Client admin(web.port());
  const std::string id = SignIn(admin);
  EXPECT_EQ(StatusBeforeBody("/Manage/main.asp?action=savehuandeng", large, id), 0u);
  EXPECT_EQ(StatusBeforeBody("/Manage/main.asp", 8 * 1024 * 1024 + 1, id), 413u);
  EXPECT_EQ(StatusBeforeBody("/Manage/index.asp?action=check", large, id), 413u);
  EXPECT_EQ(StatusBeforeBody("/Post.asp", large, id), 413u);
  const Reply sent = admin.PostForm("/Manage/main.asp?action=none", std::string(large, 'x'));
  EXPECT_EQ(sent.status, 200u);
  // Signed out, the same session is nobody again.
  admin.Get("/Manage/index.asp?action=Logout");
  EXPECT_EQ(StatusBeforeBody("/Manage/main.asp", large, id), 413u);
}

// A chunked body's size lines and trailer fields are held to bounds of their own, whether they
// arrive whole or never end; every refusal closes the connection, and the server goes on.
TEST(RequestFraming, ChunkSizeLinesAndTrailersAreBounded) {
  HttpSite web(AddEchoPage);
  const std::string head =
      "POST /test/echo.asp?op=form HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string body;
    unsigned status;
  };
  const std::string long_extension = ";e=" + std::string(8 * 1024, 'x');
  const Case cases[] = {
      {"short extensions and trailers", "3;a=b;c=\"d\"\r\nv=1\r\n0;z\r\nX-T: t\r\n\r\n", 200},
      {"a long extension, whole", "3" + long_extension + "\r\nv=1\r\n0\r\n\r\n", 400},
      {"a long extension on the last chunk", "3\r\nv=1\r\n0" + long_extension + "\r\n\r\n", 400},
      {"an extension that never ends", "3;" + std::string(200 * 1024, 'x'), 400},
      {"a size line that never ends", std::string(200 * 1024, '0'), 400},
      {"trailers past the header limit, whole",
       "3\r\nv=1\r\n0\r\nX-T: " + std::string(40 * 1024, 't') + "\r\n\r\n", 431},
      {"trailers that never end", "3\r\nv=1\r\n0\r\nX-T: " + std::string(200 * 1024, 't'), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocket s(web.port());
    s.Send(head + c.body);
    bool closed = false;
    const std::string reply = s.ReadUntilClosed(c.status == 200 ? 500ms : 5s, &closed);
    EXPECT_EQ(RawSocket::StatusOf(reply), c.status) << reply.substr(0, 200);
    if (c.status == 200)
      EXPECT_NE(reply.find("form=1;"), std::string::npos) << reply;
    else
      EXPECT_TRUE(closed);
  }
  EXPECT_EQ(Fetch(web.port(), "GET", "/Post.asp").status, 200u);
}

TEST(BodyMemory, ABodyThatWouldPassTheBudgetIs503AndTheBudgetComesBack) {
  HttpSite web([](Settings& s, host::Options& o) {
    AddEchoPage(s, o);
    s.body_memory_mb = 1;
  });
  const std::string head =
      "POST /test/echo.asp?op=form HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: "
      "600000\r\n\r\n";
  // The first body is under way: its 600,000 bytes are set aside.
  RawSocket first(web.port());
  first.Send(head + std::string(300000, 'a'));
  std::this_thread::sleep_for(100ms);
  // The second would pass 1 MB: refused before it is read, and closed.
  RawSocket second(web.port());
  second.Send(head);
  bool closed = false;
  EXPECT_EQ(RawSocket::StatusOf(second.ReadUntilClosed(5s, &closed)), 503u);
  EXPECT_TRUE(closed);
  // The first completes; then the memory is free again.
  first.Send(std::string(300000, 'a'));
  EXPECT_NE(first.ReadUntilClosed(2s).find("bytes=600000"), std::string::npos);
  const Reply again = Fetch(web.port(), "POST", "/test/echo.asp?op=form", {},
                            std::string(600000, 'b'), "application/octet-stream");
  EXPECT_EQ(again.status, 200u);
  // A connection closed half-way gives its share back too.
  {
    RawSocket gone(web.port());
    gone.Send(head + "abc");
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Fetch(web.port(), "POST", "/test/echo.asp?op=form", {}, std::string(600000, 'c'),
                  "application/octet-stream")
                .status,
            200u);
}

}  // namespace
}  // namespace kestro::testing
