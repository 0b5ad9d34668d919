// The console's home-page banner: the editor page, which holds the stored banner HTML in a hidden
// field beside the outside HTML editor's frame, and its save into the configuration row.
//
// The banner is HTML by design: it is stored exactly as posted (no cleaning, no trimming) and
// written into the hidden field encoded, so the field gives it back unchanged.
#include <string>
#include <vector>

#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "platform/text.h"

namespace kestro {

using namespace console;

namespace {

// Every value posted under `name` in an application/x-www-form-urlencoded body, in posted order.
// The form collection joins repeated values with ", ", which would change the banner.
std::vector<std::string> PostedValues(const asp::RequestData& data, std::string_view name) {
  std::vector<std::string> values;
  std::string type = data.content_type.substr(0, data.content_type.find(';'));
  if (Trim(LCase(type)) != "application/x-www-form-urlencoded") return values;
  for (const std::string& pair : Split(data.body, "&")) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    if (!EqualsIgnoreCase(DecodeCp936(PercentDecode(pair.substr(0, eq))), name)) continue;
    values.push_back(eq == std::string::npos ? std::string()
                                             : DecodeCp936(PercentDecode(pair.substr(eq + 1))));
  }
  return values;
}

// The host's encoding, with line breaks as character references as well: a browser turns a raw
// CR LF inside an attribute into LF, which would change the banner on every save.
std::string HiddenFieldValue(std::string_view banner) {
  std::string out;
  for (char c : ServerHtmlEncode(banner)) {
    if (c == '\r') {
      out += "&#13;";
    } else if (c == '\n') {
      out += "&#10;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void main::hengguanggao() {
  Trap("hengguanggao", [&] {
    auto rs = CreateRecordset();
    rs->Open("Select hengfu From Config where id=1", *Conn, ado::adOpenKeyset, ado::adLockReadOnly);
    // A banner never saved (Null) shows an empty field.
    const std::string banner = TextOf(rs->Field("hengfu"));
    WriteLine("<br>");
    WriteLine("<table width='560' border='0' align='center' cellpadding='0' cellspacing='0'>");
    WriteLine("<form name='form1' method='post' action='?action=savehengfu'>");
    WriteLine(
        "<tr><td><table width='560' height='122' border='0' align='center' cellpadding='5' "
        "cellspacing='1' bgcolor='#CCCCCC'>");
    Write(TitleRow("请设置首页横幅广告的内容", 2));
    WriteLine(
        "<tr valign='top' bgcolor='#FFFFFF'><td width='40%' colspan='2'>首页横幅广告<br>"
        "注意宽度不要超过776,同时居中显示.</td></tr>");
    WriteLine("<tr bgcolor='#FFFFFF'><td colspan='2'>");
    Write("<input name=\"hengfu\" type=\"hidden\" id=\"hengfu\" value=\"");
    WriteLine(HiddenFieldValue(banner) + "\">");
    WriteLine(
        "<iframe id=\"eWebEditor1\" src=\"eweb/ewebeditor.asp?id=hengfu&style=standard2\" "
        "frameborder=\"0\" scrolling=\"no\" style=\"width:100%;height:500\"></iframe>");
    WriteLine("</td></tr>");
    WriteLine(
        "<tr bgcolor='#FFFFFF'><td colspan='2' align='center'><input type='submit' name='Submit' "
        "value='提交信息'></td></tr>");
    WriteLine("</table></td></tr>");
    WriteLine("</form>");
    Write("</table>");
    rs->Close();
  });
}

void main::savehengfu() {
  Trap("savehengfu", [&] {
    std::string banner;
    for (const std::string& part : PostedValues(Request().data(), "hengfu"))
      banner += part;
    if (banner.empty()) Alert(Variant(""), Variant("请正确横幅广告内容."));
    Rs = CreateRecordset();
    Rs->Open("Select hengfu,id From config Where id=1", *Conn, ado::adOpenStatic,
             ado::adLockOptimistic);
    Rs->SetField("hengfu", Variant(banner));
    Rs->Update();
    Rs->Close();
    Rs.reset();
    Alert(Variant("?action=hengguanggao"), Variant("信息已经修改成功."));
  });
}

}  // namespace kestro
