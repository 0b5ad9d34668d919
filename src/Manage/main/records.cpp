// The post and merchant screens' shared pieces: category selects, the text area's
// text, the description's length rule and the ticked-id lists; and the console's edit form and
// save of a post or a merchant, which differ only in the merchant's district row and its two
// further tests.
#include "Manage/main/records.h"

#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "platform/text.h"

namespace kestro::console {

std::string CategorySelect(ado::Connection& conn, CategoryLevel level, int kind,
                           const Variant& stored) {
  const bool big = level == CategoryLevel::Big;
  const std::string sql =
      big ? "Select id,title From Bclass where type=? Order by type,\"order\" asc"
          : "Select id,title From Sclass where type=? Order by type,ID asc";
  std::string out = "<span class='select1'><select name='";
  out += big ? "Bid" : "Sid";
  out += "' id='";
  out += big ? "Bid" : "Sid";
  out += "'>\r\n";
  ado::Recordset rs;
  rs.Open(sql, conn, ado::adOpenKeyset, ado::adLockReadOnly, {Variant::Long(kind)});
  for (; !rs.Eof(); rs.MoveNext()) {
    const Variant id = rs["id"];
    out += "<option value='" + Html(id) + "'";
    if (IsEqual(id, stored)) out += " selected";
    out += '>';
    out += Html(rs["title"]);
    out += "</option>\r\n";
  }
  rs.Close();
  out += "</select></span>";
  return out;
}

std::string TextAreaText(const Variant& stored) {
  std::string text = Replace(TextOf(stored), "<br>\n", "\n");
  // The parser drops one line feed right after the opening tag: give it one to drop.
  if (!text.empty() && (text[0] == '\n' || text[0] == '\r')) text.insert(0, "\r\n");
  return HtmlEncode(text);
}

std::string HtmlWithBreaks(const Variant& value) {
  return Replace(Html(value), "&lt;br&gt;", "<br>");
}

bool TextLengthAccepted(const Variant& cleaned) {
  const Variant length = ScriptLen(cleaned);
  if (length.IsNull()) return false;
  const int64_t n = CLng(length);
  return n >= 1 && n <= kMaxTextLength;
}

IdList TickedIds(const Variant& field) {
  IdList list;
  const std::string text = Replace(Trim(TextOf(field)), " ", "");
  if (text.empty()) return list;
  for (const std::string& entry : Split(text, ",")) {
    const std::optional<int32_t> id = ParseWholeNumber(entry);
    if (!id) Raise(err::TypeMismatch);
    list.ids.push_back(Variant::Long(*id));
    list.marks += list.marks.empty() ? "?" : ",?";
  }
  return list;
}

}  // namespace kestro::console

namespace kestro {

using namespace console;

// An id that names no record fails at its first stored value: the head of the form is written,
// the rest is not, and the failure is logged.
void main::WriteRecordForm(const RecordKind& kind) {
  const int32_t id = CheckedQueryNumber("id");
  Rs = CreateRecordset();
  Rs->Open("Select * From " + std::string(kind.table) + " Where id=?", *Conn, ado::adOpenKeyset,
           ado::adLockReadOnly, {Variant::Long(id)});
  std::string head = "\r\n   <br>" + BlockOpen({"560"}) +
                     TitleRow(kind.form_title, 2, TitleStyle::Strong) +
                     "<form name='form1' method='post' action='?action=";
  head += kind.save_action;
  head += "&id=" + std::to_string(id) + "'>\r\n";
  Write(head);

  const auto input = [&](std::string_view label, std::string_view name) {
    return FormRow(label, TextInput(name, Html(Rs->Field(name))));
  };
  std::string out = input("信息标题:", "title");
  out += FormRow("所属大类:",
                 CategorySelect(*Conn, CategoryLevel::Big, kind.category_kind, Rs->Field("bid")));
  out += FormRow("所属小类:",
                 CategorySelect(*Conn, CategoryLevel::Small, kind.category_kind, Rs->Field("sid")));
  if (kind.merchant) out += input("所属地区:", "diqu");
  out += input("联系地址:", "address");
  out += input("电子邮件:", "email");
  out += input("联系电话:", "tel");
  out += input("相关图片:", "upfile");
  out += FormRow("信息正文:", "");
  out += FormWideRow("<textarea name='content' cols='75' rows='20' id='content'>" +
                     TextAreaText(Rs->Field("content")) + "</textarea>");
  out += FormWideRow(FormButtons(kind.list_address) + "<br>");
  out += "</form>" + BlockClose() + "<br>\r\n";
  Write(out);
  Rs->Close();
  Rs.reset();
}

// Every refusal goes back with its message and ends the page, so only the first failing test is
// reported. The categories are stored as the numbers given, whether or not they exist or belong
// together; the counters stay as they are.
void main::SaveRecord(const RecordKind& kind) {
  const int32_t id = CheckedQueryNumber("id");
  const Variant record = Variant::Long(id);
  const auto posted = [&](std::string_view name) { return InSql(Request().Form(name)); };
  const Variant title = posted("title");
  const Variant bid = posted("Bid");
  const Variant sid = posted("Sid");
  const Variant district = kind.merchant ? posted("diqu") : Variant();
  const Variant address = posted("address");
  email = posted("email");
  tel = posted("tel");
  Content = posted("content");
  const Variant upfile = posted("upfile");

  const Variant back("");
  if (IsEmptyText(title)) Alert(back, Variant("请输入标题"));
  const std::optional<int32_t> big = WholeNumber(bid);
  if (!big) Alert(back, Variant("正确选择大类"));
  const std::optional<int32_t> small = WholeNumber(sid);
  if (!small) Alert(back, Variant("正确选择小类"));
  if (!isemail(email)) Alert(back, Variant("请正确填写email"));
  if (kind.merchant && IsEmptyText(district)) Alert(back, Variant("请输入所属地区"));
  if (IsEmptyText(address)) Alert(back, Variant("请输入联系地址"));
  if (IsEmptyText(tel)) Alert(back, Variant("请输入电话"));
  if (!TextLengthAccepted(Content)) Alert(back, Variant("请正确填写信息正文"));
  if (kind.merchant && TitleTaken(*Conn, kind.table, title, id))
    Alert(back, Variant("公司名称重复"));

  // An id that names no record fails at the first field: logged, nothing stored.
  Rs = CreateRecordset();
  Rs->Open("Select * From " + std::string(kind.table) + " Where id=?", *Conn, ado::adOpenKeyset,
           ado::adLockOptimistic, {record});
  Rs->SetField("title", title);
  Rs->SetField("bid", Variant::Long(*big));
  Rs->SetField("sid", Variant::Long(*small));
  if (kind.merchant) Rs->SetField("diqu", district);
  Rs->SetField("address", address);
  Rs->SetField("email", email);
  Rs->SetField("tel", tel);
  Rs->SetField("content", Content);
  Rs->SetField("upfile", upfile);
  Rs->Update();
  Rs->Close();
  Rs.reset();
  Alert(Variant(kind.list_address), Variant("修改成功"));
}

}  // namespace kestro
