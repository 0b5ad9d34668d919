// The posting forms of form types 1 to 8 and the blocks they share with the merchant form: the
// frame with the category bar and the service cell, the form element, the change-category button,
// the description block, the location block, the e-mail row, the password block, the telephone
// row and the submit row. The forms differ only in their form-specific row, the description's
// label and the wizard button.
//
// A form procedure only writes HTML; every check of the ad is the save handler's.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Post/Post.h"
#include "Post/furniture.h"
#include "platform/text.h"

namespace kestro {

using namespace postpage;

namespace {

// ---- Pieces of the form-specific rows ----

constexpr std::string_view kTitleLabel =
    "*发布标题 <span class=\"nums\">最少四个汉字,八个字符</span>";
constexpr std::string_view kTitleInput = "<input name=\"title\" type=\"text\" size=\"28\" />";
// A number input takes back a keystroke or a paste that leaves no number.
constexpr std::string_view kPriceInput =
    "<input name=\"zujin\" type=\"text\" value=\"0\" size=\"8\" "
    "onkeyup=\"if(isNaN(value))execCommand('undo')\" "
    "onafterpaste=\"if(isNaN(value))execCommand('undo')\" />";
constexpr std::string_view kHiddenZeroPrice =
    "<input type=\"hidden\" name=\"zujin\" value=\"0\" />";
constexpr std::string_view kHiddenEmptyKind = "<input type=\"hidden\" name=\"jushi\" value=\"\" />";

std::string Checkbox(std::string_view name, std::string_view label) {
  return "<input type=\"checkbox\" name=\"" + std::string(name) + "\" value=\"1\" />" +
         std::string(label);
}

// A select whose options carry their text as value; none is marked, so the first shows.
std::string KindSelect(std::string_view first, std::string_view second) {
  return "<select name=\"jushi\"><option value=\"" + std::string(first) + "\">" +
         std::string(first) + "</option><option value=\"" + std::string(second) + "\">" +
         std::string(second) + "</option></select>";
}

std::string Cell(std::string_view content, std::string_view cls = {}) {
  std::string out = "<td";
  if (!cls.empty()) out += " class=\"" + std::string(cls) + "\"";
  return out + ">" + std::string(content) + "</td>";
}

struct Label {
  std::string_view width;
  std::string_view text;
};

// The form-specific row: a label row of class m6, then the input row of `cells`.
std::string SpecificRow(std::initializer_list<Label> labels, std::string_view input_class,
                        std::initializer_list<std::string> cells) {
  std::string out = Lines({
      "<table width=\"100%\" border=\"0\" cellpadding=\"4\" cellspacing=\"0\">",
      "<tr class=\"m6\">",
  });
  for (const Label& label : labels)
    out +=
        "<td width=\"" + std::string(label.width) + "\">" + std::string(label.text) + "</td>\r\n";
  out += input_class.empty() ? "</tr>\r\n<tr>\r\n"
                             : "</tr>\r\n<tr class=\"" + std::string(input_class) + "\">\r\n";
  for (const std::string& cell : cells)
    out += cell + "\r\n";
  return out + Lines({"</tr>", "</table>"});
}

// Form type 1: rooms, rent, title and area.
std::string RentRow() {
  return SpecificRow(
      {{"10%", "*居室"}, {"11%", "*租金"}, {"28%", kTitleLabel}, {"51%", "具体地区"}}, {},
      {Cell("<select name=\"jushi\"><option value=\"一居\">一居</option><option "
            "value=\"二居\" selected=\"selected\">二居</option><option "
            "value=\"三居\">三居</option><option value=\"四居及以上\">四居+</option></select>"),
       Cell(std::string(kPriceInput) + "元", "m6"), Cell(kTitleInput),
       Cell("<input name=\"diqu1\" type=\"text\" size=\"12\" />")});
}

// Form type 2: title, price in 10,000 yuan, renovated.
std::string SaleRow() {
  return SpecificRow(
      {{"34%", kTitleLabel}, {"15%", "*价格"}, {"51%", "是否装修"}}, "m6",
      {Cell(std::string(kHiddenEmptyKind) + std::string(kTitleInput)),
       Cell(std::string(kPriceInput) + "万元", "m6"), Cell(Checkbox("diqu1", "装修"))});
}

// Form type 3: title, price, floor area.
std::string ShopRow() {
  return SpecificRow({{"34%", kTitleLabel}, {"15%", "*价格"}, {"51%", "面积(M<sup>2</sup>)"}}, "m6",
                     {Cell(std::string(kHiddenEmptyKind) + std::string(kTitleInput)),
                      Cell(std::string(kPriceInput) + "元"),
                      Cell("<input name=\"diqu1\" type=\"text\" size=\"12\" />")});
}

// Form type 4: selling or buying, title, price.
std::string FleaMarketRow() {
  return SpecificRow(
      {{"10%", "*类型"}, {"34%", kTitleLabel}, {"58%", "*价格"}}, {},
      {Cell(KindSelect("出售", "求购")), Cell(kTitleInput),
       Cell(std::string(kPriceInput) + "元<input type=\"hidden\" name=\"diqu1\" />", "m6")});
}

// Form type 5: the title alone.
std::string CvRow() {
  return SpecificRow({{"100%", kTitleLabel}}, "m6",
                     {Cell("<input type=\"hidden\" name=\"jushi\" />" +
                           std::string(kHiddenZeroPrice) + std::string(kTitleInput))});
}

// Form types 6 and 7: the kind, the title, through an agency.
std::string JobRow(std::string_view first, std::string_view second) {
  return SpecificRow({{"10%", "*类型"}, {"39%", kTitleLabel}, {"51%", "是否中介"}}, "m6",
                     {Cell(KindSelect(first, second)),
                      Cell(std::string(kTitleInput) + std::string(kHiddenZeroPrice)),
                      Cell(Checkbox("diqu1", "中介"))});
}

// Form type 8: sex, title, age, through an agency.
std::string DatingRow(const std::string& ages) {
  return SpecificRow(
      {{"10%", "*性别"}, {"30%", kTitleLabel}, {"15%", "*年龄"}, {"46%", "是否中介"}}, "m6",
      {Cell(KindSelect("绅士", "淑女")), Cell(kTitleInput), Cell(ages),
       Cell(Checkbox("diqu1", "中介"))});
}

// ---- Shared blocks ----

std::string DescriptionBlock(std::string_view label, std::string_view wizard_action) {
  std::string heading = std::string(label) + "\u3000";
  if (!wizard_action.empty())
    heading +=
        "<input type=\"button\" value=\"发布向导\" style=\"cursor:pointer\" "
        "onfocus=\"if(this.blur)this.blur()\" onclick=\"window.open('system.asp?action=" +
        std::string(wizard_action) +
        "','_blank','width=420,height=450,scrollbars=auto')\" />\u3000";
  heading += std::string(kPictureLink) + "\u3000<span class=\"nums\">插入图片可获得10点积分</span>";
  return Lines({
      "<table width=\"100%\" border=\"0\" cellpadding=\"4\" cellspacing=\"0\">",
      "<tr class=\"m6\">",
      "<td>" + heading + "</td>",
      "</tr>",
      "<tr>",
      "<td>" + std::string(kPictureFrame) + "</td>",
      "</tr>",
      "<tr>",
      "<td><textarea name=\"content\" id=\"content\" cols=\"66\" rows=\"9\"></textarea></td>",
      "</tr>",
      "<tr>",
      kContactWarning,
      "</tr>",
      "</table>",
  });
}

}  // namespace

// ---- The frame the nine forms share ----

void Post::WriteFormTop() {
  Write("\r\n" + FrameOpen() +
        Lines({
            "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">",
            "<tr>",
            "<td width=\"300\" align=\"right\">",
        }) +
        TitleStripOpen("left") + "分类:");
  Rs = CreateRecordset();
  Rs->Open("Select * From Bclass Where id=?", *Conn, ado::adOpenKeyset, ado::adLockReadOnly,
           {Variant::Integer(CInt(Bid))});
  if (!Rs->Bof() && !Rs->Eof()) Write(Html(Rs->Field("title")) + "->");
  Rs->Close();
  Rs->Open("Select * From Sclass Where id=?", *Conn, ado::adOpenKeyset, ado::adLockReadOnly,
           {Variant::Integer(CInt(Sid))});
  if (!Rs->Bof() && !Rs->Eof()) Write(Html(Rs->Field("title")));
  Rs->Close();
  Rs.reset();

  const Settings& s = settings();
  const std::string chat = "window.open('" + ScriptInAttribute(Variant(s.webchat_url)) +
                           "?V=1&Uin=" + ScriptInAttribute(qq) +
                           "&Site=" + ScriptInAttribute(Variant(s.webchat_site)) + "&Menu=yes')";
  Write(TitleStripClose() +
        Lines({
            "</td>",
            "<td class=\"dline\">&nbsp;<span class=\"nums\">电话：" + Html(tel) +
                "(服务热线)</span>\u3000<span class=\"nums\" style=\"cursor:pointer\" "
                "title=\"点击直接对话\" onclick=\"" +
                chat + "\">QQ：" + Html(qq) + "(点击直接对话)</span></td>",
            "</tr>",
            "</table>",
        }));
}

// The form element stands inside the cell, so that it holds every control, the region pickers
// that the head's script builds after the page has loaded included: a form element between a table
// and its row holds nothing, and the browser posts only the controls it parsed.
void Post::WriteFormOpen(std::string_view target) {
  WriteLines({
      "<table width=\"100%\" border=\"0\" cellpadding=\"8\" cellspacing=\"0\" class=\"lline\">",
      "<tr>",
      "<td class=\"eline\">",
      "<form name=\"pub_info\" method=\"post\" action=\"" + std::string(target) + "\">",
  });
}

void Post::WriteFormClose() {
  Write(Lines({
            "</form>",
            "</td>",
            "</tr>",
            "</table>",
        }) +
        FrameClose() + GreyRule());
}

std::string Post::ChangeCategoryButton() {
  return Lines({
      "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">",
      "<tr>",
      "<td><input type=\"button\" value=\" 变更类别 \" style=\"cursor:pointer\" "
      "onfocus=\"if(this.blur)this.blur()\" "
      "onclick=\"window.open('system.asp?action=changeleibie','_blank','width=340,height=300,"
      "scrollbars=auto')\" /></td>",
      "</tr>",
      "</table>",
  });
}

// The district list's options, the first selected, with no line breaks between them.
std::string Post::DistrictOptions() {
  std::string out;
  const std::string districts = TextOf(StrParth);
  if (districts.empty()) return out;
  const std::vector<std::string> names = Split(districts, "|");
  for (size_t n = 0; n < names.size(); ++n) {
    i = Variant::Long(static_cast<int32_t>(n));
    const std::string name = HtmlEncode(names[n]);
    out += "<option value='" + name + (n == 0 ? "' selected>" : "'>") + name + "</option>";
  }
  return out;
}

std::string Post::EmailRow() {
  return Lines({
      "<tr>",
      "<td class=\"m6\">EMAIL地址：</td>",
      "</tr>",
      "<tr>",
      "<td><input name=\"email\" type=\"text\" size=\"32\" value=\"" +
          Html(Session().Get("usermail")) +
          "\" /><span style=\"color:#FF0000\">*必填项目，此邮箱做为您的将来的用户名<span "
          "style=\"color:#0000FF\">格式：name@example.com</span></span></td>",
      "</tr>",
  });
}

// A signed-in member sends the members' post password, which the save handler knows too; a
// visitor sets a password of their own for managing the ad later.
std::string Post::PasswordBlock() {
  if (MemberSignedIn())
    return "<input type=\"hidden\" name=\"password\" value=\"" +
           HtmlEncode(settings().member_post_password) + "\" />";
  return Lines({
      "<tr>",
      "<td class=\"m6\">*请设置管理密码并谨记之：<span "
      "class=\"nums\">凭此密码您可以随时管理您发布的该信息</span></td>",
      "</tr>",
      "<tr>",
      "<td><input name=\"password\" type=\"password\" size=\"32\" /><span "
      "style=\"color:#FF0000\">*此密码可以随时登录，来管理您的信息</span></td>",
      "</tr>",
  });
}

std::string Post::SubmitRow(std::string_view label) {
  return Lines({
      "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">",
      "<tr>",
      "<td><input type=\"submit\" value=\"" + std::string(label) +
          "\" style=\"height:44px;font-weight: bold;font-size: 14px;\" /></td>",
      "</tr>",
      "</table>",
  });
}

// The ages 5 to 100, one option a line.
std::string Post::AgeList() {
  std::string out = "<select name=\"zujin\">\r\n";
  for (int n = 5; n <= 100; ++n) {
    i = Variant(n);
    out += "<option value=\"" + std::to_string(n) + "\">" + std::to_string(n) + "岁</option>\r\n";
  }
  return out + "</select>";
}

void Post::WriteClassifiedForm(const ClassifiedForm& form,
                               const std::function<std::string()>& specific_row) {
  WriteFormTop();
  WriteFormOpen("system.asp?action=saveaddinfo&Bid=" + Html(Bid) + "&Sid=" + Html(Sid) +
                "&types=" + Html(types));
  Write(ChangeCategoryButton());
  Write(specific_row());
  Write(DescriptionBlock(form.description, form.wizard_action));

  // The contact table: location, e-mail, password and telephone.
  WriteLines({
      "<table width=\"100%\" border=\"0\" cellpadding=\"4\" cellspacing=\"0\">",
      "<tr>",
      kLocationLabel,
      "</tr>",
  });
  // A one-city site offers its districts; a whole-country one the region pickers.
  const Variant zero = Equals(Alltypes, Variant(0));
  if (!zero.IsNull() && !IsTrue(zero)) {
    Write("<tr><td><SELECT name='diqu2' size='5'>" + DistrictOptions() + "</select></td></tr>\r\n");
  } else {
    WriteLines({
        "<tr>",
        "<td>" + std::string(kRegionElements) + "</td>",
        "</tr>",
    });
  }
  Write(EmailRow());
  Write(PasswordBlock());
  WriteLines({
      "<tr>",
      "<td class=\"m6\">手机/电话：<span class=\"nums\">格式:13988888888或010-88888888-888 "
      "</span></td>",
      "</tr>",
      "<tr>",
      "<td><input name=\"tel\" type=\"tel\" size=\"32\" value=\"" + Html(Session().Get("usertel")) +
          "\" /></td>",
      "</tr>",
      "</table>",
  });
  Write(SubmitRow(" 发布信息 "));
  WriteFormClose();
}

// ---- The form procedures ----

void Post::main() {
  Trap("main", [&] { WriteClassifiedForm({"*房屋描述", "xiangdao"}, RentRow); });
}

void Post::main2() {
  Trap("main2", [&] { WriteClassifiedForm({"*房屋描述", {}}, SaleRow); });
}

void Post::main3() {
  Trap("main3", [&] { WriteClassifiedForm({"*房屋描述", "xiangdao"}, ShopRow); });
}

void Post::main4() {
  Trap("main4", [&] { WriteClassifiedForm({"*信息描述", {}}, FleaMarketRow); });
}

void Post::main5() {
  Trap("main5", [&] { WriteClassifiedForm({"*信息描述", {}}, CvRow); });
}

void Post::main6() {
  Trap("main6", [&] {
    WriteClassifiedForm({"*信息描述", {}}, [] { return JobRow("全职", "兼职"); });
  });
}

void Post::main7() {
  Trap("main7", [&] {
    WriteClassifiedForm({"*信息描述", {}}, [] { return JobRow("提供", "寻求"); });
  });
}

void Post::main8() {
  Trap("main8", [&] {
    WriteClassifiedForm({"*信息描述", "xiangdao1"}, [&] { return DatingRow(AgeList()); });
  });
}

}  // namespace kestro
