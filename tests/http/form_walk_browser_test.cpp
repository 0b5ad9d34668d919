// Every named control of every console form and of the posting page's nine forms belongs to its
// form in headless Chromium, after the pages' scripts ran (tests/browser/form_walk.js).
#include <gtest/gtest.h>

#include "http/browser_harness.h"

namespace kestro::testing {
namespace {

// Stand-ins for the region picker scripts of a whole-country site, which come from outside the
// system: they give the markup of the country, province and city selects and of the area select,
// wired to the page's own change handlers, as the real ones do.
constexpr const char* kCityScript = R"js(
function showCitySelect(formName, countryName, provinceName, cityName, areaName, country, province, city) {
  var args = "'" + [formName, countryName, provinceName, cityName, areaName].join("','") + "'";
  var change = ' onchange="onChangeCity(' + args + ')"';
  return '<select name="' + countryName + '"' + change + '><option value="1">1</option></select>' +
    '<select name="' + provinceName + '"' + change + '><option value="19">19</option></select>' +
    '<select name="' + cityName + '" onchange="onChangeArea(\'' + formName + "','" + cityName +
    "','" + areaName + '\')"><option value="190">190</option></select>';
}
)js";
constexpr const char* kAreaScript = R"js(
function showAreaSelect(areaName, city, area) {
  return '<select name="' + areaName + '"><option value="1278">1278</option></select>';
}
)js";

TEST(FormWalkBrowserTest, EveryNamedControlBelongsToAForm) {
  if (const std::string why = BrowserSkipReason(); !why.empty()) GTEST_SKIP() << why;
  HttpSite web;
  WriteFile(web.site_folder() / "images" / "city.js", kCityScript);
  WriteFile(web.site_folder() / "images" / "selectcity.js", kAreaScript);
  TestSite& db = web.site;
  // A whole-country site, so the posting forms build their region pickers by script.
  db.Exec("Update config set types=0 Where id=1");
  db.Exec("Insert into Bclass (id, title, type) values (1, '房产', 1), (2, '餐饮', 2)");
  db.Exec("Insert into Sclass (id, title, bid, type) values (1, '出租', 1, 1), (2, '火锅', 2, 2)");
  db.Exec(
      "Insert into info (id, title, bid, sid, tuijian, tuijianmess) values "
      "(1, '两室一厅', 1, 1, 2, null), (2, '招聘厨师', 1, 1, 4, '虚假')");
  db.Exec("Insert into shanghu (id, title, bid, sid) values (1, '老王火锅', 2, 2)");
  db.Exec("Insert into userinfo (id, username, email, tel) values (1, 'lisi', 'l@s.cn', '1')");
  db.Exec(
      "Insert into links (id, title, weburl, orders, style) values "
      "(1, '友情', 'http://a.cn/', 1, 1), (2, '加盟', 'http://b.cn/', 1, 2)");
  const BrowserRun run = RunBrowserCheck(web, "form_walk.js", std::chrono::seconds(120));
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

}  // namespace
}  // namespace kestro::testing
