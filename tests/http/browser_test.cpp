// Real-browser checks: headless Chromium through playwright-core against the host started here.
// Skipped where node, chromium or the npm package is missing.
#include <gtest/gtest.h>

#include "http/browser_harness.h"

namespace kestro::testing {
namespace {

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = BrowserSkipReason();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(BrowserTest, SignInPageRendersAndItsCodeImageLoads) {
  HttpSite web;
  const BrowserRun run = RunBrowserCheck(web, "sign_in.js");
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

}  // namespace
}  // namespace kestro::testing
