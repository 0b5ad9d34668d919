// The host's failure notices: one line per kind of failure and minute at most, on one line.
#include <gtest/gtest.h>

#include "common/fault_notices.h"
#include "support/pipe_log.h"

namespace kestro {
namespace {

using namespace std::chrono_literals;

TEST(FaultNoticesTest, OneLineAMinutePerKind) {
  testing::PipeLog pipe;
  auto now = std::chrono::steady_clock::time_point{};
  FaultNotices notices(pipe.writer(), [&] { return now; });
  notices.Report(PreludeFailure::Connection, "server closed\n\tthe connection");
  now += 59s;
  notices.Report(PreludeFailure::Connection, "again");             // within the minute: dropped
  notices.Report(PreludeFailure::Configuration, "no such table");  // another kind
  now += 2s;
  notices.Report(PreludeFailure::Connection, "a minute on");
  EXPECT_EQ(pipe.Read(),
            "kestro: 503: the database cannot be reached: server closed  the connection\n"
            "kestro: 503: the configuration row cannot be read: no such table\n"
            "kestro: 503: the database cannot be reached: a minute on\n");
}

}  // namespace
}  // namespace kestro
