// The bound of open connections: a new client always gets in, by closing the longest-idle
// kept-alive connection, else the oldest connection still sending its header of the client that
// holds the most.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "http/http_site.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

bool ClosedSoon(RawSocket& s, std::chrono::milliseconds limit) {
  bool closed = false;
  s.ReadUntilClosed(limit, &closed);
  return closed;
}

TEST(ConnectionLimit, TheLongestIdleKeptAliveConnectionMakesRoom) {
  HttpSite web([](Settings& s, host::Options& o) {
    s.max_connections = 4;
    o.io_threads = 1;
  });
  WriteFile(web.site_folder() / "readme.txt", "hello");
  std::vector<std::unique_ptr<RawSocket>> kept;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(std::make_unique<RawSocket>(web.port()));
    kept.back()->Send("GET /readme.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(RawSocket::StatusOf(kept.back()->ReadUntilClosed(300ms)), 200u);
  }
  // Full: the new client gets in, and the first of the idle ones (idle longest) is closed.
  EXPECT_EQ(Fetch(web.port(), "GET", "/readme.txt").status, 200u);
  EXPECT_TRUE(ClosedSoon(*kept[0], 2s));
  for (int i = 1; i < 4; ++i)
    EXPECT_FALSE(ClosedSoon(*kept[i], 100ms)) << i;
}

TEST(ConnectionLimit, AHeaderSenderOfTheClientHoldingTheMostMakesRoom) {
  HttpSite web([](Settings& s, host::Options& o) {
    s.max_connections = 6;
    o.io_threads = 1;
  });
  // Four slow headers from one client, two from another: every place taken, none idle.
  std::vector<std::unique_ptr<RawSocket>> many, few;
  for (int i = 0; i < 4; ++i) {
    many.push_back(std::make_unique<RawSocket>(web.port(), "127.0.0.2"));
    many.back()->Send("GET /Post.asp HTTP/1.1\r\n");
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 2; ++i) {
    few.push_back(std::make_unique<RawSocket>(web.port(), "127.0.0.3"));
    few.back()->Send("GET /Post.asp HTTP/1.1\r\n");
  }
  std::this_thread::sleep_for(50ms);
  // Each newcomer (sending its header slowly too) closes the oldest header of the client holding
  // the most connections: the first client's twice, then, both holding two, the oldest of them.
  const char* newcomers[] = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
  std::vector<std::unique_ptr<RawSocket>> fresh;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fresh.push_back(std::make_unique<RawSocket>(web.port(), newcomers[round]));
    fresh.back()->Send("GET /Post.asp HTTP/1.1\r\n");
    EXPECT_TRUE(ClosedSoon(*many[round], 2s));
  }
  for (auto& s : few)
    EXPECT_FALSE(ClosedSoon(*s, 100ms));
  EXPECT_FALSE(ClosedSoon(*many[3], 100ms));
  // A client that sends its request whole gets the page.
  RawSocket last(web.port(), "127.0.0.7");
  last.Send("GET /Post.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(RawSocket::StatusOf(last.ReadUntilClosed(5s)), 200u);
  EXPECT_TRUE(ClosedSoon(*few[0], 2s));
}

}  // namespace
}  // namespace kestro::testing
