// The console's settings of the site configuration row (config, id 1): the basic settings form and
// its save, and the forbidden-word list form and its save.
//
// Both saves write through an optimistic recordset of the row. The integer columns (page size,
// site scope, comment switch) get whole numbers: the save refuses what is not one, because every
// console list pages by the stored page size and the engines refuse text in an integer column.
#include <optional>
#include <string>
#include <string_view>

#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "platform/text.h"

namespace kestro {

using namespace console;

namespace {

constexpr std::string_view kSaved = "信息已经修改成功.";

// The settings forms' block: the usual two tables, the inner one 122 high.
std::string SettingsBlockOpen() {
  return "<table width='560' border='0' align='center' cellpadding='0' cellspacing='0'><tr><td>"
         "<table width='560' height='122' border='0' align='center' cellpadding='5' "
         "cellspacing='1' bgcolor='#CCCCCC'>\r\n";
}

std::string SubmitRow() {
  return "<tr bgcolor='#FFFFFF'><td colspan='2' align='center'><input type='submit' "
         "name='Submit' value='提交信息'></td></tr>\r\n";
}

std::string FormOpen(std::string_view action) {
  std::string out = "<br><form name='form1' method='post' action='";
  out += action;
  out += "'>\r\n";
  return out;
}

// One setting: the label and its help text, then the control. The first row sets the widths.
std::string SettingRow(std::string_view label, std::string_view help, std::string_view control,
                       bool first = false) {
  std::string out =
      first ? "<tr valign='top' bgcolor='#FFFFFF'><td width='40%'>" : "<tr bgcolor='#FFFFFF'><td>";
  out += label;
  out += "<br>";
  out += help;
  out += first ? "</td><td width='347'>" : "</td><td>";
  out += control;
  out += "</td></tr>\r\n";
  return out;
}

// The text input of one setting, holding its stored value.
std::string SettingInput(std::string_view name, const Variant& stored) {
  return TextInput(name, Html(stored), " size='40'");
}

// A pair of radios for 1 and 0, each after its text; the stored value checks its radio, any other
// value neither.
std::string SwitchRadios(std::string_view name, const Variant& stored, std::string_view one_text,
                         std::string_view zero_text) {
  auto radio = [&](int value) {
    std::string out = "<input type='radio' name='";
    out += name;
    out += "' value='" + std::to_string(value) + "' class='noinp'";
    if (IsEqual(stored, Variant(value))) out += " checked";
    out += ">";
    return out;
  };
  std::string out(one_text);
  out += radio(1);
  out += "\u3000";
  out += zero_text;
  out += radio(0);
  return out;
}

std::string PageSizeSelect(const std::string& stored) {
  std::string out = "<span class='select1'><select name='nums' id='nums'>";
  for (const char* size : {"10", "20", "30", "40", "50"}) {
    out += "<option value='";
    out += size;
    out += stored == size ? "' selected>" : "'>";
    out += size;
    out += "条</option>";
  }
  out += "</select></span>";
  return out;
}

// The page size the save stores: a whole number of at least one row (a fraction rounds).
std::optional<int32_t> PageSize(const Variant& posted) {
  if (IsEmptyText(posted) || !IsNumeric(posted)) return std::nullopt;
  int32_t rows;
  try {
    rows = CLng(posted);
  } catch (const ScriptError&) {
    return std::nullopt;
  }
  if (rows < 1) return std::nullopt;
  return rows;
}

// A switch the form offers as 1 or 0.
std::optional<int32_t> Switch(const Variant& posted) {
  const std::string text = TextOf(posted);
  if (text == "1") return 1;
  if (text == "0") return 0;
  return std::nullopt;
}

}  // namespace

// ---- Basic settings ----

void main::changgui() {
  Trap("changgui", [&] {
    Rs = CreateRecordset();
    Rs->Open("Select * From config Where id=1", *Conn, ado::adOpenKeyset, ado::adLockReadOnly);
    Write(FormOpen("?action=savechanggui") + SettingsBlockOpen() + TitleRow("基本参数设置", 2));
    Write(SettingRow("网站名称:", "请填写网站名称,不要超过50个字.",
                     SettingInput("webtitle", Rs->Field("webtitle")), true));
    Write(SettingRow("填写网址:", "请填写您网站的地址.", SettingInput("url", Rs->Field("url"))));
    Write(SettingRow("电子邮件:", "请填写您的电子邮件地址.",
                     SettingInput("email", Rs->Field("email"))));
    Write(SettingRow("QQ号码:", "请填写您的QQ号码.", SettingInput("qq", Rs->Field("qq"))));
    Write(SettingRow("联系电话:", "请填写您的电话号码.", SettingInput("tel", Rs->Field("tel"))));
    Write(SettingRow("工作时间:", "请填写您的工作时间.",
                     SettingInput("timer", Rs->Field("worktime"))));
    Write(SettingRow(
        "搜索关键字:", "为便于搜索引擎搜索,请填写搜索关键字,多个关键字之间注意用逗号间隔.",
        SettingInput("keywordS", Rs->Field("keyword"))));
    Write(SettingRow("备案信息:", "请填写您网站的备案号,记得把您的备案证书及时上传到Cert文件夹.",
                     SettingInput("beian", Rs->Field("beian"))));
    Write(SettingRow("网站类型:", "该网站主要针对某个城市还是全国?",
                     SwitchRadios("types", Rs->Field("types"), "单个城市", "针对全国")));
    // The stored switch is shown as it is, so a save that leaves it alone keeps it.
    Write(SettingRow("信息评论:", "是否允许对用户发表的供求信息进行评论?",
                     SwitchRadios("pinglun", Rs->Field("pinglun"), "允许", "不允许")));
    Write(SettingRow("每页显示的信息个数:", "您可以根据自己的喜好设置每页允许显示的信息个数.",
                     PageSizeSelect(TextOf(pagenum))));
    WriteLine(SubmitRow() + BlockClose() + "</form>");
    Rs->Close();
    Rs.reset();
  });
}

void main::savechanggui() {
  Trap("savechanggui", [&] {
    auto posted = [&](std::string_view name) { return InSql(Request().Form(name)); };
    Webtitle = posted("webtitle");
    Url = posted("url");
    email = posted("email");
    qq = posted("qq");
    tel = posted("tel");
    const Variant timer = posted("timer");
    keywords = Variant(Replace(TextOf(posted("keywordS")), "，", ","));
    beian = posted("beian");
    const Variant nums = posted("nums");
    types = posted("types");
    pinglun = posted("pinglun");

    const Variant back("");
    if (IsEmptyText(Webtitle)) Alert(back, Variant("请正确填写网站名称."));
    if (IsEmptyText(Url)) Alert(back, Variant("请正确填写网站地址."));
    if (IsEmptyText(tel)) Alert(back, Variant("请正确填写电话号码."));
    if (IsEmptyText(timer)) Alert(back, Variant("请正确填写工作时间."));
    if (IsEmptyText(keywords)) Alert(back, Variant("请正确填写关键词."));
    if (IsEmptyText(beian)) Alert(back, Variant("请正确填写备案信息."));
    if (!isemail(email)) Alert(back, Variant("请正确填写电子邮件地址."));
    const std::optional<int32_t> page_size = PageSize(nums);
    const std::optional<int32_t> scope = Switch(types);
    const std::optional<int32_t> comments = Switch(pinglun);
    if (IsEmptyText(qq) || !IsNumeric(qq) || !page_size || !scope || !comments)
      Alert(back, Variant("请正确填写各个项目."));

    Rs = CreateRecordset();
    Rs->Open("Select * From config Where id=1", *Conn, ado::adOpenKeyset, ado::adLockOptimistic);
    Rs->SetField("url", Url);
    Rs->SetField("email", email);
    Rs->SetField("qq", qq);
    Rs->SetField("tel", tel);
    Rs->SetField("worktime", timer);
    Rs->SetField("pagenum", Variant::Long(*page_size));
    Rs->SetField("beian", beian);
    Rs->SetField("types", Variant::Long(*scope));
    Rs->SetField("pinglun", Variant::Long(*comments));
    Rs->SetField("keyword", keywords);
    Rs->SetField("webtitle", Webtitle);
    Rs->Update();
    Rs->Close();
    Rs.reset();
    Alert(Variant("?action=changgui"), Variant(kSaved));
  });
}

// ---- Forbidden-word list ----

void main::changgui1() {
  Trap("changgui1", [&] {
    Rs = CreateRecordset();
    Rs->Open("Select badwords From config Where id=1", *Conn, ado::adOpenKeyset,
             ado::adLockReadOnly);
    Write(FormOpen("?action=savechanggui1") + SettingsBlockOpen() +
          TitleRow("请设置过滤的字符", 2));
    Write(
        "<tr valign='top' bgcolor='#FFFFFF'><td width='40%'>字符过滤:<br>"
        "请设置您需要过滤的字符,字符中间用\"|\"间隔.</td></tr>\r\n");
    Write("<tr bgcolor='#FFFFFF'><td><input name='badwords' type='text' id='badwords' value='" +
          Html(Rs->Field("badwords")) + "' style='width:99%'></td></tr>\r\n");
    WriteLine(SubmitRow() + BlockClose() + "</form>");
    Rs->Close();
    Rs.reset();
  });
}

// The list is stored as typed (after cleaning): blanks, empty and repeated entries stay.
void main::savechanggui1() {
  Trap("savechanggui1", [&] {
    BadWords = InSql(Request().Form("badwords"));
    if (IsEmptyText(BadWords)) Alert(Variant(""), Variant("请正确填写."));
    Rs = CreateRecordset();
    Rs->Open("Select badwords From config Where id=1", *Conn, ado::adOpenKeyset,
             ado::adLockOptimistic);
    Rs->SetField("badwords", BadWords);
    Rs->Update();
    Rs->Close();
    Rs.reset();
    Alert(Variant("?action=changgui1"), Variant(kSaved));
  });
}

}  // namespace kestro
