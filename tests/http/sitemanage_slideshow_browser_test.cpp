// Both slideshows published from the console in headless Chromium with 3 pictures and 3 links
// (tests/browser/slideshow_publish.js): the pictures land in UpPic under their built names, and
// each script names the 3 pictures and the 3 links in order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "http/browser_harness.h"
#include "platform/text.h"

namespace kestro::testing {
namespace {

// Runs a browser script against a live site, then checks the files it left on disk, first the six
// uploaded pictures and then the two generated scripts. A file that cannot be opened reads as an
// empty string, so a missing one fails its comparison.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SlideshowBrowserTest, ThreePicturesAndLinksArePublishedOnBothForms) {
  // Without a usable browser the test is skipped with the reason, not failed.
  if (const std::string why = BrowserSkipReason(); !why.empty()) GTEST_SKIP() << why;
  HttpSite web;
  const BrowserRun run = RunBrowserCheck(web, "slideshow_publish.js");
  // The file checks mean nothing unless the script succeeded, so the test stops here with its
  // output.
  ASSERT_EQ(run.exit_code, 0) << run.output;

  const std::filesystem::path site = web.site_folder();
  const std::pair<const char*, const char*> pictures[] = {
      {"Index_01.jpg", "home picture 1"}, {"Index_02.PNG", "home picture 2"},
      {"Index_03.gif", "home picture 3"}, {"Bbs_01.jpeg", "forum picture 1"},
      {"Bbs_02.jpg", "forum picture 2"},  {"Bbs_03.png", "forum picture 3"},
  };
  for (const auto& [name, bytes] : pictures)
    EXPECT_EQ(ReadFile(site / "UpPic" / name), bytes) << name;

  // The script is stored as CP936 and decoded to compare with the literals.
  const std::string home = DecodeCp936(ReadFile(site / "images" / "0.js"));
  EXPECT_NE(
      home.find("\r\n\r\nvar links='/|/show.asp?action%3Dview%26id%3D5|http://例子.cn/a%22b';\r\n"
                "var pics='./UpPic/Index_01.jpg|./UpPic/Index_02.PNG|./UpPic/Index_03.gif';"
                "\r\nvar texts=' | | ';\r\n\r\n"),
      std::string::npos)
      << home;
  // The forum's script lies in another folder, so its picture paths start with "../". A quote in a
  // link appears as %27, which keeps it from ending the string.
  const std::string forum = DecodeCp936(ReadFile(site / "bbs" / "images" / "0.js"));
  EXPECT_NE(forum.find("\r\n\r\nvar links='./|./show.asp?id%3D7%26p%3D1%23top|它%27s';\r\n"
                       "var pics='../UpPic/Bbs_01.jpeg|../UpPic/Bbs_02.jpg|../UpPic/Bbs_03.png';"
                       "\r\nvar texts=' | | ';\r\n\r\n"),
            std::string::npos)
      << forum;
}

}  // namespace
}  // namespace kestro::testing
