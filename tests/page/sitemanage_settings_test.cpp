// The console's settings of the configuration row: the basic settings form and its save with its
// checks, and the forbidden-word list form and its save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_fixture.h"

namespace kestro::testing {
namespace {

using script::AlertBack;
using script::AlertGo;

// The frame every console response opens with.
const std::string& kHead = kConsoleHead;

// A complete, valid settings form; a case changes one field.
Fields GoodSettings() {
  // The field names are those of the form, not of the table: timer is stored as worktime, keywordS
  // as keyword and nums as pagenum. The keywords use full-width commas on purpose, since the save
  // converts them.
  return {{"webtitle", "本地网"},
          {"url", "http://example.com/"},
          {"email", "a.b@example.com"},
          {"qq", "123456"},
          {"tel", "010-1234"},
          {"timer", "9:00-18:00"},
          {"keywordS", "租房，招聘，二手"},
          {"beian", "ICP 1号"},
          {"nums", "30"},
          {"types", "0"},
          {"pinglun", "0"}};
}

// Gives a copy of the form with one field changed: a value replaces it, nullopt removes it as if
// it had never been sent. The form is taken by value, so nested calls can change two fields
// without touching the original.
Fields With(Fields fields, const std::string& name, const std::optional<std::string>& value) {
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it->first != name) continue;
    if (value)
      it->second = *value;
    else
      fields.erase(it);
    // Returning at once is needed after the erase, which invalidates the iterator. It also means
    // that only the first field of that name is changed.
    return fields;
  }
  // Reached only when the form has no such field. A nullopt then adds the field with an empty
  // value.
  fields.emplace_back(name, value.value_or(""));
  return fields;
}

class SettingsTest : public ConsoleFixture {
 protected:
  // Joins the settings columns into one string, so a single comparison shows whether anything
  // changed. The two switches and the page size are preceded by their storage type, so a number
  // stored as text would read text30 and not integer30. In SQL a NULL in any of the columns would
  // make the whole result NULL.
  std::string Row() {
    return TextOf(site.Scalar(
        "Select webtitle || '|' || url || '|' || email || '|' || qq || '|' || tel || '|' || "
        "worktime || '|' || keyword || '|' || beian || '|' || typeof(types) || types || '|' || "
        "typeof(pinglun) || pinglun || '|' || typeof(pagenum) || pagenum || '|' || badwords || "
        "'|' || hengfu From config Where id=1"));
  }
};

// ---- Basic settings ----

TEST_F(SettingsTest, FormShowsTheStoredValues) {
  // The title holds the characters that matter to HTML, and the two switches get opposite values,
  // so a form that marked both from the same column would fail.
  site.Exec(
      "Update config set webtitle='A ''B'' <C>', worktime='早9点', keyword='x,y', types=1, "
      "pinglun=0, pagenum=40 Where id=1");
  const PageResult r = Run("action=changgui");
  EXPECT_EQ(r.log, "");
  EXPECT_TRUE(Contains(r.body,
                       "<br><form name='form1' method='post' action='?action=savechanggui'>"
                       "\r\n<table width='560' border='0' align='center' cellpadding='0' "
                       "cellspacing='0'><tr><td><table width='560' height='122' border='0' "
                       "align='center' cellpadding='5' cellspacing='1' bgcolor='#CCCCCC'>"));
  EXPECT_TRUE(Contains(r.body, "<b>基本参数设置</b>"));
  EXPECT_TRUE(Contains(r.body,
                       "<tr valign='top' bgcolor='#FFFFFF'><td width='40%'>网站名称:<br>"
                       "请填写网站名称,不要超过50个字.</td><td width='347'><input name='webtitle' "
                       "type='text' id='webtitle' value='A &#39;B&#39; &lt;C&gt;' size='40'>"));
  EXPECT_TRUE(
      Contains(r.body, "<input name='timer' type='text' id='timer' value='早9点' size='40'>"));
  EXPECT_TRUE(Contains(r.body, "<input name='keywordS' type='text' id='keywordS' value='x,y'"));
  EXPECT_TRUE(Contains(r.body,
                       "<input name='email' type='text' id='email' "
                       "value='service@example.com' size='40'>"));
  EXPECT_TRUE(Contains(r.body,
                       "单个城市<input type='radio' name='types' value='1' class='noinp' checked>"
                       "\u3000针对全国<input type='radio' name='types' value='0' class='noinp'>"));
  // The comment switch shows what is stored, so saving the form keeps it.
  EXPECT_TRUE(
      Contains(r.body,
               "允许<input type='radio' name='pinglun' value='1' class='noinp'>\u3000"
               "不允许<input type='radio' name='pinglun' value='0' class='noinp' checked>"));
  // The stored 40 is neither the first nor the last choice, so the mark must come from the stored
  // value and not from a default.
  EXPECT_TRUE(Contains(r.body,
                       "<span class='select1'><select name='nums' id='nums'><option "
                       "value='10'>10条</option><option value='20'>20条</option><option "
                       "value='30'>30条</option><option value='40' selected>40条</option><option "
                       "value='50'>50条</option></select></span>"));
  EXPECT_TRUE(Contains(r.body, "<input type='submit' name='Submit' value='提交信息'>"));
  EXPECT_FALSE(Contains(r.body, "查看列表"));
}

TEST_F(SettingsTest, FormMarksNoChoiceForValuesItDoesNotOffer) {
  // None of the three values is among the choices the form offers: the switches offer 1 and 0, the
  // page size 10 to 50 in steps of ten.
  site.Exec("Update config set types=5, pinglun=7, pagenum=15 Where id=1");
  const std::string body = Run("action=changgui").body;
  // The search covers the whole page, so neither switch may fall back to a default choice.
  EXPECT_FALSE(Contains(body, " checked>"));
  EXPECT_FALSE(Contains(body, " selected>"));
  // These are the opposite settings to those of the test above, so between them both choices of
  // both switches are seen marked.
  site.Exec("Update config set types=0, pinglun=1 Where id=1");
  const std::string again = Run("action=changgui").body;
  EXPECT_TRUE(Contains(again, "name='types' value='0' class='noinp' checked>"));
  EXPECT_TRUE(Contains(again, "name='pinglun' value='1' class='noinp' checked>"));
}

TEST_F(SettingsTest, SaveStoresTheCleanedValuesAndTheNextRequestReadsThem) {
  // The apostrophe is dropped on saving, so the title comes back as OBrien.
  Fields form = With(GoodSettings(), "webtitle", "O'Brien 网");
  const PageResult r = Run("action=savechanggui", form);
  EXPECT_EQ(r.body, kHead + AlertGo("?action=changgui", "信息已经修改成功."));
  EXPECT_EQ(r.log, "");
  // Full-width commas become ","; whole numbers go into the integer columns; the word list and
  // the banner stay.
  EXPECT_EQ(Row(),
            "OBrien 网|http://example.com/|a.b@example.com|123456|010-1234|9:00-18:00|租房,招聘,"
            "二手|ICP 1号|integer0|integer0|integer30||");
  // Looks at the page object that handled the save, before another request is run. Its own copies
  // must already hold the new values and not those read before the update.
  auto* page = dynamic_cast<main*>(site.last_page.get());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(TextOf(page->keywords), "租房,招聘,二手");
  EXPECT_EQ(TextOf(page->types), "0");
  // A fresh request reads the row again, which shows that the values were stored and not merely
  // held by the page that saved them.
  const std::string body = Run("action=changgui").body;
  EXPECT_TRUE(Contains(body, "value='租房,招聘,二手'"));
  EXPECT_TRUE(Contains(body, "<option value='30' selected>30条</option>"));
  EXPECT_TRUE(Contains(body, "name='types' value='0' class='noinp' checked>"));
  // The console lists now page by 30.
  EXPECT_TRUE(Contains(Run("action=sflei").body, "每页30条"));
}

TEST_F(SettingsTest, SaveChecksInOrderAndStoresNothingOnARefusal) {
  struct Case {
    const char* field;
    std::optional<std::string> value;
    const char* message;
  };
  // The rows stand in the order in which the save runs its checks, and the loop over neighbours
  // below relies on that. A new row must therefore go where its check runs, not at the end.
  const Case cases[] = {
      {"webtitle", "", "请正确填写网站名称."},
      {"webtitle", "'''", "请正确填写网站名称."},
      {"url", std::nullopt, "请正确填写网站地址."},
      {"tel", "", "请正确填写电话号码."},
      {"timer", "", "请正确填写工作时间."},
      {"keywordS", "''", "请正确填写关键词."},
      {"beian", "", "请正确填写备案信息."},
      {"email", "a@b", "请正确填写电子邮件地址."},
      {"email", "", "请正确填写电子邮件地址."},
      {"qq", "", "请正确填写各个项目."},
      {"qq", "12a", "请正确填写各个项目."},
      {"nums", "abc", "请正确填写各个项目."},
      // Every console list pages by this number: it must be a whole number of rows.
      {"nums", "0", "请正确填写各个项目."},
      {"nums", "-10", "请正确填写各个项目."},
      {"nums", "99999999999", "请正确填写各个项目."},
      // The switches the form offers as 1 and 0, a form sent without a choice included.
      {"types", std::nullopt, "请正确填写各个项目."},
      {"types", "2", "请正确填写各个项目."},
      {"pinglun", "yes", "请正确填写各个项目."},
  };
  // Taken before the first refusal and compared only once, after all of them, so a write by any
  // refused form would show.
  const std::string before = Row();
  for (const Case& c : cases) {
    // Only one field differs from a valid form, so the message can come only from that field's
    // check.
    const PageResult r = Run("action=savechanggui", With(GoodSettings(), c.field, c.value));
    EXPECT_EQ(r.body, kHead + AlertBack(c.message)) << c.field << "=" << c.value.value_or("-");
  }
  // Only the first failing check speaks, of neighbours too.
  Fields two = With(With(GoodSettings(), "webtitle", ""), "email", "bad");
  EXPECT_EQ(Run("action=savechanggui", two).body, kHead + AlertBack("请正确填写网站名称."));
  // Each pair breaks two neighbouring checks and expects the earlier one to answer. For a missing
  // url with an empty tel, for example, the message must be the one about the address.
  for (size_t i = 0; i + 1 < std::size(cases); ++i) {
    const Case& first = cases[i];
    const Case& next = cases[i + 1];
    // Two rows with the same message cannot tell which check spoke. This also passes over
    // neighbours that change the same field, where the second change would simply overwrite the
    // first.
    if (std::string(first.message) == next.message) continue;
    const Fields both =
        With(With(GoodSettings(), first.field, first.value), next.field, next.value);
    EXPECT_EQ(Run("action=savechanggui", both).body, kHead + AlertBack(first.message))
        << first.field << " and " << next.field;
  }
  // A form without any fields fails every check, and again only the first one answers.
  EXPECT_EQ(Run("action=savechanggui", Fields{}).body, kHead + AlertBack("请正确填写网站名称."));
  EXPECT_EQ(Row(), before);
}

TEST_F(SettingsTest, SaveAcceptsWhatTheChecksLetThrough) {
  // A lone full-width comma is not empty; a fractional page size rounds; the 50 characters of
  // the help text are not enforced.
  Fields form = With(With(GoodSettings(), "keywordS", "，"), "nums", "25.5");
  // Sixty characters, ten more than the help text asks for, are accepted and stored in full, as
  // the length read back below shows.
  form = With(form, "webtitle", std::string(60, 'w'));
  EXPECT_EQ(Run("action=savechanggui", form).body,
            kHead + AlertGo("?action=changgui", "信息已经修改成功."));
  // The full-width comma has become a plain one, and 25.5 is stored as 26, which rounding half up
  // and rounding half to even both give.
  EXPECT_EQ(TextOf(site.Scalar("Select keyword || '/' || pagenum || '/' || length(webtitle) From "
                               "config Where id=1")),
            ",/26/60");
}

// ---- Forbidden-word list ----

TEST_F(SettingsTest, WordListFormShowsTheStoredList) {
  // The list keeps its separators as they are, while the apostrophe and the angle brackets must
  // come back encoded inside the single-quoted value.
  site.Exec("Update config set badwords='a|b''c|<x>' Where id=1");
  const std::string body = Run("action=changgui1").body;
  EXPECT_TRUE(
      Contains(body, "<br><form name='form1' method='post' action='?action=savechanggui1'>"));
  EXPECT_TRUE(Contains(body, "<b>请设置过滤的字符</b>"));
  EXPECT_TRUE(Contains(body,
                       "<tr valign='top' bgcolor='#FFFFFF'><td width='40%'>字符过滤:<br>"
                       "请设置您需要过滤的字符,字符中间用\"|\"间隔.</td></tr>"));
  EXPECT_TRUE(Contains(body,
                       "<input name='badwords' type='text' id='badwords' "
                       "value='a|b&#39;c|&lt;x&gt;' style='width:99%'>"));
  EXPECT_TRUE(Contains(body, "value='提交信息'>"));
}

TEST_F(SettingsTest, WordListIsStoredAsTyped) {
  // Word list and banner are both empty here, so this row ends in two separators. The last check
  // cuts off the final one and appends the list with a separator after it, which is the same row
  // with only the word list filled in.
  const std::string before_row = Row();
  // The first list has outer spaces, an empty entry and a trailing separator, and none of it is
  // tidied away. The second loses only its apostrophe.
  for (const char* list : {" 坏词 || 坏词|", "单'词"}) {
    const PageResult r = Run("action=savechanggui1", Fields{{"badwords", list}});
    EXPECT_EQ(r.body, kHead + AlertGo("?action=changgui1", "信息已经修改成功.")) << list;
    auto* page = dynamic_cast<main*>(site.last_page.get());
    ASSERT_NE(page, nullptr);
    // The page's own copy is compared with the column, so the word list held by the page that
    // saved it is the new one already.
    EXPECT_EQ(TextOf(page->BadWords),
              TextOf(site.Scalar("Select badwords From config Where id=1")));
  }
  EXPECT_EQ(TextOf(site.Scalar("Select badwords From config Where id=1")), "单词");
  // Puts back a list worth losing, so that the refusals below have something they must leave
  // alone.
  site.Exec("Update config set badwords=' 坏词 || 坏词|' Where id=1");
  // No form at all, an empty field, and a field that is empty once its apostrophes are dropped are
  // all refused alike.
  for (const std::optional<Fields>& form :
       {std::optional<Fields>(), std::optional<Fields>(Fields{{"badwords", ""}}),
        std::optional<Fields>(Fields{{"badwords", "''"}})}) {
    EXPECT_EQ(Run("action=savechanggui1", form).body, kHead + AlertBack("请正确填写."));
  }
  EXPECT_EQ(TextOf(site.Scalar("Select badwords From config Where id=1")), " 坏词 || 坏词|");
  // The other columns are not touched.
  EXPECT_EQ(Row(), before_row.substr(0, before_row.size() - 1) + " 坏词 || 坏词||");
}

}  // namespace
}  // namespace kestro::testing
