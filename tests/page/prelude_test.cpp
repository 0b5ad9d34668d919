// The page object's ground: the error trap, the page stop, the error log and the page prelude.
#include <gtest/gtest.h>

#include <fstream>

#include "Manage/index/index.h"
#include "Manage/main/main.h"
#include "common/fault_notices.h"
#include "platform/text.h"
#include "support/pipe_log.h"
#include "support/test_site.h"

namespace kestro {
namespace {

using testing::LogMessages;
using testing::TestSite;

// A console page whose entry runs three nested procedures, to watch the trap and the page stop.
class TrapPage : public AdminPage {
 public:
  explicit TrapPage(const PageContext& context) : AdminPage(context, "\\Manage\\main.asp") {}
  // Picks what Inner does after its first write: stop the page, stop it inside a handler, or raise
  // an error. Any other text lets Inner run to its end.
  std::string mode;
  // A procedure adds its mark after its nested call has returned, so marks come out innermost
  // first and a missing one tells which frame was cut short.
  std::vector<std::string> reached;

  void AspClassInit() override {
    RunEntry([&] {
      Outer();
      reached.push_back("AspClassInit after Outer");
      Write("tail");
    });
  }
  // Outer, Middle and Inner open a Trap of their own, so a page stop from Inner has to pass three
  // traps and RunEntry, while an ordinary error can end at the innermost one.
  void Outer() {
    Trap("Outer", [&] {
      Middle();
      reached.push_back("Outer after Middle");
    });
  }
  void Middle() {
    Trap("Middle", [&] {
      Inner();
      reached.push_back("Middle after Inner");
    });
  }
  void Inner() {
    Trap("Inner", [&] {
      Write("before;");
      if (mode == "stop") {
        Write("stopped;");
        EndPage();
      }
      if (mode == "stop under a handler of script errors") {
        Write("stopped;");
        // If the stop were caught here as a ScriptError, the mark "handler" would be added and the
        // test's check for an empty list would fail.
        try {
          EndPage();
        } catch (const ScriptError&) {
          reached.push_back("handler");
        }
      }
      if (mode == "error") Raise(9999, "something broke");
      reached.push_back("Inner end");
    });
  }
  // The result lives outside the trapped lambda and is captured by reference, so what was assigned
  // before Raise is still there for the return.
  Variant Half() {
    Variant result;
    Trap("Half", [&] {
      result = Variant("partial");
      // No text is given with the number; the test expects the log line to say "Type mismatch" for
      // 13.
      Raise(13);
    });
    return result;
  }
};

class PageGroundTest : public ::testing::Test {
 protected:
  TestSite site;
  asp::Session session;

  testing::PageResult RunTrap(const std::string& mode, TrapPage** page_out = nullptr) {
    asp::RequestScope scope(*site.services, "/Manage", {}, session);
    // Declared after the scope and therefore destroyed before it, so the page does not outlive the
    // context it was built on.
    auto page = std::make_unique<TrapPage>(PageContext{scope.context, site.settings, *site.log});
    page->mode = mode;
    // The site's log grows from run to run. Its length before the run marks where this run's lines
    // begin, so a second call in one test does not see the first call's lines.
    const size_t before = site.LogText().size();
    page->AspClassInit();
    // Copied out because the page is destroyed when this method returns.
    last_reached = page->reached;
    (void)page_out;
    return {scope.response.body(), scope.response.redirect(), site.LogText().substr(before)};
  }
  std::vector<std::string> last_reached;
};

TEST_F(PageGroundTest, PageStopThreeCallsDownSkipsEverythingAndIsNotLogged) {
  // No handler of script errors on the way takes the stop for one of them.
  for (const char* mode : {"stop", "stop under a handler of script errors"}) {
    const auto r = RunTrap(mode);
    EXPECT_EQ(r.body, "before;stopped;") << mode;
    // An empty list means that no frame went on after the stop and that the handler in Inner did
    // not run either.
    EXPECT_TRUE(last_reached.empty()) << mode;
    EXPECT_EQ(r.log, "") << mode;
  }
}

TEST_F(PageGroundTest, OrdinaryErrorIsLoggedOnceAndCallersGoOn) {
  const auto r = RunTrap("error");
  // "tail" is written by the entry after Outer returns, so the error cost no more than the rest of
  // Inner.
  EXPECT_EQ(r.body, "before;tail");
  // One line, naming Inner: the traps of Middle and Outer see a normal return and add nothing.
  EXPECT_EQ(LogMessages(r.log),
            std::vector<std::string>{"\\Manage\\main.asp, Inner: something broke"});
  EXPECT_EQ(last_reached, (std::vector<std::string>{"Middle after Inner", "Outer after Middle",
                                                    "AspClassInit after Outer"}));
}

TEST_F(PageGroundTest, FunctionReturnsWhatItHadAssigned) {
  asp::RequestScope scope(*site.services, "/Manage", {}, session);
  TrapPage page({scope.context, site.settings, *site.log});
  // Half is called without RunEntry around it, so its own trap alone has to contain the error.
  EXPECT_EQ(CStr(page.Half()), "partial");
  EXPECT_EQ(LogMessages(site.LogText()).front(), "\\Manage\\main.asp, Half: Type mismatch");
}

TEST_F(PageGroundTest, UnwritableLogChangesNothingElse) {
  // Tests run as root, whom file modes do not stop: a log folder below a regular file cannot exist.
  std::ofstream(site.root() / "blocker") << "x";
  ErrorLog broken(site.root() / "blocker" / "log");
  asp::RequestScope scope(*site.services, "/Manage", {}, session);
  TrapPage page({scope.context, site.settings, broken});
  page.mode = "error";
  page.AspClassInit();
  EXPECT_EQ(scope.response.body(), "before;tail");
  // Shows that the log really could not be written, so the body check above did cover the failing
  // case.
  EXPECT_FALSE(std::filesystem::exists(broken.path()));
}

TEST_F(PageGroundTest, PageWithoutRequestContextLogsAtItsFirstWrite) {
  asp::ObjectContext empty;
  main page({empty, site.settings, *site.log});
  page.AspClassInit();
  const auto lines = LogMessages(site.LogText());
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a
  // starts-with check. The message after the colon is left open.
  EXPECT_EQ(lines[0].rfind("\\Manage\\main.asp, AspClassInit: ", 0), 0u) << lines[0];
}

class PreludeTest : public ::testing::Test {
 protected:
  TestSite site;
  asp::Session session;
};

// The lines the host's failure notices get while `run` runs pages on the site.
template <class F>
std::string NoticesOf(TestSite& site, F&& run) {
  testing::PipeLog pipe;
  FaultNotices notices(pipe.writer());
  // The site holds a plain pointer to a local object, so it is cleared again before this function
  // returns and the object is gone.
  site.notices = &notices;
  run();
  site.notices = nullptr;
  return pipe.Read();
}

TEST_F(PreludeTest, LoadsTheConfigurationRow) {
  site.Exec("Update config set badwords=NULL, types=1 Where id=1");
  const auto r = site.Run<index>("", session);
  // The site keeps the page after its run, which lets the test read the fields the prelude filled.
  auto* page = dynamic_cast<index*>(site.last_page.get());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(r.body.substr(0, 4), "\r\n\r\n");
  EXPECT_TRUE(page->BadWords.IsNull());
  // The column types lands in Alltypes; the page's own types stays 0 in this request without a
  // query.
  EXPECT_TRUE(SameValue(page->Alltypes, Variant(1)));
  EXPECT_TRUE(SameValue(page->types, Variant::Integer(0)));
  EXPECT_EQ(CStr(page->Webtitle), "Lintavo");
  EXPECT_TRUE(SameValue(page->pagenum, Variant(20)));
  // The recordset is released after the prelude, but the connection stays open for the page's
  // later queries.
  EXPECT_EQ(page->Rs, nullptr);
  ASSERT_NE(page->Conn, nullptr);
  EXPECT_TRUE(page->Conn->IsOpen());
  const auto districts = Split(CStr(page->StrParth), "|");
  ASSERT_EQ(districts.size(), 18u);
  EXPECT_EQ(districts.front(), "海淀区");
  EXPECT_EQ(districts.back(), "门头沟区");
  EXPECT_EQ(session.Timeout(), 800);
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(r.status, 200);
}

TEST_F(PreludeTest, MissingConfigurationRowEndsTheRequest) {
  // The table still has rows, with ids 2 and 3, so a lookup that took whatever row came first
  // would fail this test.
  site.Exec("Update config set id=2 Where id=1");
  site.Exec("Insert into config (id, webtitle) values (3, 'other')");
  testing::PageResult r;
  const std::string notices =
      NoticesOf(site, [&] { r = site.Run<main>("action=infolist", session); });
  EXPECT_EQ(r.body,
            "\r\n\r\n\r\n获取配置信息错误,请联系support@example.com或自行配置网站基本参数!");
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(
      notices,
      "kestro: 503: the configuration row cannot be read: no row with id 1 in table config\n");
}

TEST_F(PreludeTest, MissingConfigurationTableCountsAsNoRow) {
  site.Exec("Drop table config");
  testing::PageResult r;
  const std::string notices =
      NoticesOf(site, [&] { r = site.Run<index>("action=login", session); });
  // Same text and status as for a missing row; the notice is what tells the two causes apart.
  EXPECT_EQ(r.body, "\r\n获取配置信息错误,请联系support@example.com或自行配置网站基本参数!");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(notices, "kestro: 503: the configuration row cannot be read: no such table: config\n");
}

TEST_F(PreludeTest, UnreachableDatabaseShowsTheConnectionFailureText) {
  // The folder does not exist, so no database file can be opened or created there.
  site.settings.db_name = (site.root() / "no-such-folder" / "x.db").string();
  const auto r = site.Run<main>("action=infolist", session);
  EXPECT_EQ(r.body,
            "\r\n\r\n<div align=center><br><br><br>连接SqlServer数据库出错，请检查相关设置……"
            "获取配置信息错误,请联系support@example.com</div>");
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(site.last_page->Conn, nullptr);
}

}  // namespace
}  // namespace kestro
