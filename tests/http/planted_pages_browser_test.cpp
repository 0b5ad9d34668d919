// Pages planted in the site folder, as the site's upload handlers could write them, against the
// console of an administrator signed in in headless Chromium (tests/browser/planted_pages.js):
// links, frames, fetches and GET vectors without a Referer, a frame of the settings form scripted
// from outside, all change nothing; the console's own frames, links and forms still work, and the
// posting page still loads its style sheet, its scripts and the slideshow's.
#include <gtest/gtest.h>

#include "http/browser_harness.h"

namespace kestro::testing {
namespace {

// The planted pages: each names the posts it goes for by id.
constexpr const char* kNoReferrerPage = R"(<!doctype html>
<title>planted</title>
<script>document.title = 'ran';</script>
<a id="link" rel="noreferrer" href="/Manage/main.asp?action=delfinfo&id=2">photos</a>
<iframe referrerpolicy="no-referrer" src="/Manage/main.asp?action=delfinfo&id=3"></iframe>
)";

constexpr const char* kGetVectorsPage = R"(<!doctype html>
<meta name="referrer" content="no-referrer">
<meta http-equiv="refresh" content="0; url=/Manage/main.asp?action=delfinfo&id=13">
<title>planted</title>
<link rel="stylesheet" href="/Manage/main.asp?action=delfinfo&id=4">
<link rel="prefetch" href="/Manage/main.asp?action=delfinfo&id=5">
<script src="/Manage/main.asp?action=delfinfo&id=6"></script>
<img src="/Manage/main.asp?action=delfinfo&id=7">
<iframe src="/Manage/main.asp?action=delfinfo&id=8"></iframe>
<object data="/Manage/main.asp?action=delfinfo&id=9"></object>
<embed src="/Manage/main.asp?action=delfinfo&id=10">
<video poster="/Manage/main.asp?action=delfinfo&id=11"></video>
<input type="image" src="/Manage/main.asp?action=delfinfo&id=12">
)";

constexpr const char* kFramingPage = R"(<!doctype html>
<title>planted</title>
<iframe name="cfg" src="/Manage/main.asp?action=changgui"></iframe>
<form name="out" method="post" action="/Manage/main.asp?action=savechanggui" target="cfg">
<input name="webtitle" value="Planted"></form>
<script>
document.title = 'ran';
frames.cfg.onload = () => {
  const form = frames.cfg.document.forms.form1;
  form.webtitle.value = 'Planted';
  form.submit();
};
document.forms.out.submit();
</script>
)";

TEST(PlantedPagesBrowserTest, PagesOfTheSiteFolderCannotDriveTheConsole) {
  if (const std::string why = BrowserSkipReason(); !why.empty()) GTEST_SKIP() << why;
  HttpSite web;
  TestSite& db = web.site;
  const std::filesystem::path site = web.site_folder();
  std::filesystem::copy(
      SourceFolder() / "site", site,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  WriteFile(site / "UpPic" / "a.html", kNoReferrerPage);
  WriteFile(site / "UpPic" / "b.html", kGetVectorsPage);
  WriteFile(site / "UpPic" / "c.html", kFramingPage);
  // A whole-country site, so the posting page loads the region scripts; and a slideshow.
  db.Exec("Update config set types=0 Where id=1");
  WriteFile(site / "images" / "city.js",
            "function showCitySelect() { return ''; }\nfunction initCity() {}\n");
  WriteFile(site / "images" / "selectcity.js", "function showAreaSelect() { return ''; }\n");
  WriteFile(site / "images" / "0.js",
            "var links='/';\nvar pics='./UpPic/Index_01.gif';\nvar texts=' ';\n");
  std::filesystem::copy_file(site / "images" / "logo.gif", site / "UpPic" / "Index_01.gif");
  db.Exec("Insert into Bclass (id, title, type) values (1, '房产', 1)");
  db.Exec("Insert into Sclass (id, title, bid, type) values (1, '出租', 1, 1)");
  db.Exec(
      "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM k WHERE x<20) "
      "INSERT INTO info (id, title, bid, sid) SELECT x, '信息' || x, 1, 1 FROM k");

  const BrowserRun run = RunBrowserCheck(web, "planted_pages.js");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Only the post the console itself deleted is gone, and only its own form set the title.
  EXPECT_EQ(CLng(db.Scalar("Select count(*) From info")), 19);
  EXPECT_EQ(CLng(db.Scalar("Select count(*) From info Where id=1")), 0);
  EXPECT_EQ(CStr(db.Scalar("Select webtitle From config Where id=1")), "Console title");
}

}  // namespace
}  // namespace kestro::testing
