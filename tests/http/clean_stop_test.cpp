// The clean stop: accepting ends at once, a request whose header has arrived finishes (its body
// included), everything else closes at once, and what is left after the drain time is closed.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http/http_site.h"
#include "http/test_pages.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

const std::string kUploadHead =
    "POST /test/echo.asp?op=form HTTP/1.1\r\nHost: x\r\n"
    "Content-Type: application/octet-stream\r\nContent-Length: 600000\r\n\r\n";

bool ClosedWithin(RawSocket& s, std::chrono::milliseconds limit) {
  bool closed = false;
  s.ReadUntilClosed(limit, &closed);
  return closed;
}

// True once a new connection is refused, trying for at most `limit`.
bool RefusesWithin(uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      RawSocket probe(port);
    } catch (const std::runtime_error&) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Starts an upload on `s` and stalls it three bytes into its body: a request under way. The
// server asking for the body shows that the header has been read, however slow the run.
bool StartStalledUpload(RawSocket& s) {
  s.Send(
      "POST /test/echo.asp?op=form HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Type: application/octet-stream\r\nContent-Length: 600000\r\n\r\n");
  std::string asked;
  for (int i = 0; i < 100 && asked.find("\r\n\r\n") == std::string::npos; ++i)
    asked += s.ReadUntilClosed(50ms);
  return RawSocket::StatusOf(asked) == 100 && s.Send("abc");
}

TEST(CleanStop, AnUploadUnderWayFinishesWhileEverythingElseClosesAtOnce) {
  HttpSite web(AddEchoPage);
  const uint16_t port = web.port();
  RawSocket upload(port);
  upload.Send(kUploadHead + std::string(300000, 'a'));
  RawSocket idle(port);
  idle.Send("GET /Post.asp HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(RawSocket::StatusOf(idle.ReadUntilClosed(500ms)), 200u);
  RawSocket partial(port);
  partial.Send("GET /Post.asp HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(100ms);  // the upload's header has arrived

  auto stopped = std::async(std::launch::async, [&] { web.server->Stop(); });
  EXPECT_TRUE(RefusesWithin(port, 5s));
  EXPECT_TRUE(ClosedWithin(idle, 5s));
  EXPECT_TRUE(ClosedWithin(partial, 5s));
  // The rest of the body comes after the signal: the upload is read, run and answered whole.
  upload.Send(std::string(300000, 'a'));
  bool closed = false;
  const std::string reply = upload.ReadUntilClosed(10s, &closed);
  EXPECT_EQ(RawSocket::StatusOf(reply), 200u);
  EXPECT_NE(reply.find("bytes=600000"), std::string::npos) << reply.substr(0, 300);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(closed);
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

TEST(CleanStop, WhatIsLeftAfterTheDrainTimeIsClosed) {
  HttpSite web([](Settings& s, host::Options& o) {
    AddEchoPage(s, o);
    s.drain_seconds = 1;
  });
  RawSocket stalled(web.port());
  ASSERT_TRUE(StartStalledUpload(stalled));
  auto stopped = std::async(std::launch::async, [&] { web.server->Stop(); });
  EXPECT_TRUE(ClosedWithin(stalled, 10s));
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

TEST(CleanStop, AbortClosesWhatTheDrainWouldWaitFor) {
  HttpSite web(AddEchoPage);  // ten seconds of drain
  RawSocket stalled(web.port());
  ASSERT_TRUE(StartStalledUpload(stalled));
  auto stopped = std::async(std::launch::async, [&] { web.server->Stop(); });
  EXPECT_FALSE(ClosedWithin(stalled, 300ms));  // draining: the upload may still finish
  web.server->Abort();
  EXPECT_TRUE(ClosedWithin(stalled, 5s));
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kestro::testing
