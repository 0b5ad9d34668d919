// The sign-in page and the console frame in headless Chromium: the form is filled and posted as an
// administrator would, then the frame's menu, column switch, clock, content frame and sign-out are
// checked in the page. A picture of the frame is left in the build folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "http/browser_harness.h"

namespace kestro::testing {
namespace {

// <build folder>/screenshots, beside the folder of this test program.
std::filesystem::path ScreenshotFolder() {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return exe.parent_path().parent_path() / "screenshots";
}

TEST(ConsoleFrameBrowserTest, SignInThroughTheFormAndWorkTheFrame) {
  if (const std::string why = BrowserSkipReason(); !why.empty()) GTEST_SKIP() << why;
  const auto picture = ScreenshotFolder() / "console-frame.png";
  std::filesystem::create_directories(picture.parent_path());
  std::filesystem::remove(picture);
  // Set before the server starts any thread; the check inherits it.
  ::setenv("KESTRO_SCREENSHOT", picture.c_str(), 1);
  HttpSite web([](Settings& s, host::Options&) { s.site_folder = SourceFolder() / "site"; });
  const BrowserRun run = RunBrowserCheck(web, "console_frame.js");
  ::unsetenv("KESTRO_SCREENSHOT");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(picture)) << picture;
}

}  // namespace
}  // namespace kestro::testing
