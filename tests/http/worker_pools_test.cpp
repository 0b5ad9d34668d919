// Where requests run: an administration page that blocks never holds up the public page, neither
// its quick reads on the I/O thread nor its requests on the public workers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "http/http_site.h"
#include "http/test_pages.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// Holds the pages that enter it until it is opened (or a time limit passes, so nothing hangs).
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu_);
    ++inside_;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [this] { return open_; });
    --inside_;
    changed_.notify_all();
  }
  bool WaitInside(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [this] { return inside_ > 0; });
  }
  int inside() {
    std::lock_guard guard(mu_);
    return inside_;
  }
  void Open() {
    std::lock_guard guard(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

class GatePage : public Page {
 public:
  GatePage(const PageContext& context, Gate& gate)
      : Page(context, "\\test\\gate.asp"), gate_(gate) {}
  void AspClassInit() override {
    gate_.Pass();
    Write("passed");
  }

 private:
  Gate& gate_;
};

TEST(WorkerPools, ABlockedAdministrationPageNeverHoldsUpThePublicPage) {
  Gate gate;
  HttpSite web([&](Settings& s, host::Options& o) {
    s.workers = 1;  // one worker in each group: a blocked one shows at once
    o.io_threads = 1;
    AddEchoPage(s, o);
    host::PageRoute console;
    console.path = "/test/gate.asp";
    console.script_dir = "/test";
    console.audience = host::Audience::administration;
    console.workers = host::Workers::admin_pool;
    console.quick = host::QuickRequests::none;
    console.make = [&gate](const PageContext& c) -> std::unique_ptr<Page> {
      return std::make_unique<GatePage>(c, gate);
    };
    o.extra_routes.insert(o.extra_routes.begin(), console);
  });
  std::future<Reply> blocked, quick, worker;
  // Opened whatever happens below, before the requests are waited for, so the test cannot hang.
  struct Opener {
    Gate& gate;
    ~Opener() { gate.Open(); }
  } opener{gate};

  const uint16_t port = web.port();
  blocked = std::async(std::launch::async, [port] { return Fetch(port, "GET", "/test/gate.asp"); });
  ASSERT_TRUE(gate.WaitInside(10s));

  quick = std::async(std::launch::async, [port] { return Fetch(port, "GET", "/Post.asp"); });
  worker = std::async(std::launch::async, [port] {
    return Fetch(port, "POST", "/test/echo.asp?op=form", {}, "v=1",
                 "application/x-www-form-urlencoded");
  });
  ASSERT_EQ(quick.wait_for(10s), std::future_status::ready) << "the I/O thread is held up";
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready) << "the public workers are held up";
  EXPECT_EQ(quick.get().status, 200u);
  EXPECT_EQ(worker.get().body, "form=1;query=;raw=op=form;script=/test/echo.asp;bytes=3");
  EXPECT_EQ(gate.inside(), 1);

  gate.Open();
  ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(blocked.get().body, "passed");
}

}  // namespace
}  // namespace kestro::testing
