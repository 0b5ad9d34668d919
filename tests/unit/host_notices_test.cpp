// The host's own lines: one a minute per kind, the lines left out counted on the next one and at
// the stop.
#include "host/host_notices.h"

#include <gtest/gtest.h>

#include "support/pipe_log.h"

namespace kestro::host {
namespace {

using namespace std::chrono_literals;

TEST(HostNotices, OneLineAMinutePerKindWithTheCountLeftOut) {
  testing::PipeLog pipe;
  auto now = std::chrono::steady_clock::time_point{};
  {
    HostNotices notices(pipe.writer(), [&] { return now; });
    notices.Report(HostNotice::accept_error, "accept: Too many open files");
    for (int i = 0; i < 300; ++i)
      notices.Report(HostNotice::accept_error, "accept: Too many open files");
    notices.Report(HostNotice::dropped_connection, "a connection was dropped:\nbad");
    now += 61s;
    notices.Report(HostNotice::accept_error, "accept: again");
    notices.Report(HostNotice::accept_error, "accept: within the minute");
    notices.Report(HostNotice::dropped_connection, "a connection was dropped");
  }
  EXPECT_EQ(pipe.Read(),
            "kestro: accept: Too many open files\n"
            "kestro: a connection was dropped: bad\n"
            "kestro: accept: again (300 more left out since the last line)\n"
            "kestro: a connection was dropped\n"
            "kestro: 1 more lines of kind \"accept error\" left out since the last one\n");
}

}  // namespace
}  // namespace kestro::host
