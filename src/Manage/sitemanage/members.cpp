// The console's member accounts: the paged member list, the add and edit forms and their saves,
// and the delete. A member's password is stored only as the site's 16-digit MD5 of its cleaned
// text; the console never shows or reads it back.
#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "platform/text.h"

namespace kestro {

using namespace console;

namespace {

// Where the add form's buttons and the three storing operations lead back to. The pager does not
// use it: its address needs a trailing "&" and is spelled out in userlist.
constexpr std::string_view kMemberListAddress = "?action=userlist";

// Five cells, matching the 5 passed to TitleRow, EmptyListRow and WhiteRow in userlist and the
// five cells of each member row. A new column has to change all of them together.
constexpr std::string_view kListHeader =
    "<tr valign=top align=center bgcolor='#FFFFFF'><td>用户名</td><td>邮件</td><td>电话</td>"
    "<td>注册时间</td><td>管理项目</td></tr>\r\n";

// The edit form's input of a stored field: an empty one is written with no value attribute, as the
// add form's inputs are.
std::string StoredInput(std::string_view name, const Variant& stored) {
  // The emptiness test looks at the encoded text, so whatever Html turns into empty text gets the
  // plain input.
  const std::string value = Html(stored);
  return value.empty() ? TextInput(name) : TextInput(name, value);
}

// Shared by both forms and written without a value, so the edit form always opens with the field
// blank, which saveuserinfo takes as "keep the password".
constexpr std::string_view kPasswordInput = "<input name='password' type='password' id='password'>";

}  // namespace

void main::userlist() {
  Trap("userlist", [&] {
    Rs = CreateRecordset();
    Rs->Open("Select * From userinfo Order by id Desc", *Conn, ado::adOpenKeyset,
             ado::adLockReadOnly);
    Write("<br>" + BlockOpen({"560"}) + TitleRow("用户列表", 5));
    // Declared outside the branches because WritePager needs it after the table, for an empty list
    // too.
    PagerState pager;
    if (Rs->Bof() || Rs->Eof()) {
      pager = EmptyPagerState();
      WriteLine(EmptyListRow(5));
    } else {
      Write(kListHeader);
      // Has to come before the row loop, which takes its page size from the state returned here.
      pager = WritePagerPosition(*Rs);
      // The callback only reads the current row. Stepping is left to ForEachPageRow, so a MoveNext
      // in here would skip members.
      ForEachPageRow(*Rs, pager.page_size, [&] {
        const std::string id = Html(Rs->Field("id"));
        const std::string mail = Html(Rs->Field("email"));
        std::string out =
            "<tr valign=top align=center bgcolor='#FFFFFF'><td>" + Html(Rs->Field("username")) +
            "</td><td>" + IconLink("mailto:" + mail, mail, "mail") + "</td><td>" +
            Html(Rs->Field("tel")) + "</td><td>" + Html(Rs->Field("addtime")) + "</td><td>";
        out += IconLink("?action=edituserinfo&id=" + id, "编辑信息", "edit");
        out += kIconGap;
        out += IconLink("?action=deluser&id=" + id, "删除信息", "del");
        out += "</td></tr>\r\n";
        Write(out);
      });
    }
    WriteLine(
        WhiteRow("<input type='button' name='Submit' value=' 添加用户 ' "
                 "onclick=\"location.href='?action=adduser';\"><br>&nbsp;",
                 5));
    WriteLine(BlockClose() + "<br>");
    // The address ends in "&" so that the pager can append its own parameter.
    WritePager(pager, "?action=userlist&", PagerSelectClass::Unquoted);
    Rs->Close();
    Rs.reset();
  });
}

void main::adduser() {
  Trap("adduser", [&] {
    const std::string now = CStr(Variant(DateTime::Now()));
    std::string out = "   <br>" + BlockOpen({"560"}) + TitleRow("添加用户信息", 2);
    out += "<form name='form1' method='post' action='?action=saveadduser'>\r\n";
    out += FormRow("用户名:", TextInput("username"));
    out += FormRow("密\u3000码:", kPasswordInput);
    out += FormRow("邮\u3000箱:", TextInput("email"));
    out += FormRow("电\u3000话:", TextInput("tel"));
    // This field is posted, but saveadduser never reads it: it takes the time anew when saving, so
    // the stored time can be later than the one shown.
    out += FormRow("日\u3000期:", "<input name='addtime' type='text' id='addtime' value='" +
                                      HtmlEncode(now) + "' readonly>");
    out += FormWideRow(FormButtons(kMemberListAddress) + "<br>");
    out += "</form>" + BlockClose() + "<br>\r\n";
    Write(out);
  });
}

// An id that names no member gets the empty-list row instead of a form. The input names match
// those of the add form because both saves read the same four fields.
void main::edituserinfo() {
  Trap("edituserinfo", [&] {
    const int32_t id = CheckedQueryNumber("id");
    Rs = CreateRecordset();
    Rs->Open("Select * From userinfo Where id=?", *Conn, ado::adOpenKeyset, ado::adLockReadOnly,
             {Variant::Long(id)});
    Write("\r\n   <br>" + BlockOpen({"560"}) + TitleRow("编辑用户信息", 2));
    if (Rs->Bof() || Rs->Eof()) {
      WriteLine(EmptyListRow(2));
    } else {
      std::string out =
          "<form name='form1' method='post' action='?action=saveuserinfo&id=" + std::to_string(id) +
          "'>\r\n";
      out += FormRow("用户名:", StoredInput("username", Rs->Field("username")));
      out += FormRow("密\u3000码:", std::string(kPasswordInput) + " 不作修改请留空");
      out += FormRow("邮\u3000箱:", StoredInput("email", Rs->Field("email")));
      out += FormRow("电\u3000话:", StoredInput("tel", Rs->Field("tel")));
      // Shown only: a disabled field without a name is never posted.
      out += FormRow("日\u3000期:",
                     "<input type='text' value='" + Html(Rs->Field("addtime")) + "' disabled>");
      out += FormWideRow("<input type='submit' name='Submit' value=' 修改信息 '>");
      out += "</form>";
      Write(out);
    }
    WriteLine(BlockClose() + "<br>");
    Rs->Close();
    Rs.reset();
  });
}

// Checks run in form order and the first failure picks the message. No check has a return of its
// own, so the insert relies on Alert ending the operation. The two duplicate lookups come last,
// once the values have passed the form checks.
void main::saveadduser() {
  Trap("saveadduser", [&] {
    const Variant username = InSql(Request().Form("username"));
    const Variant password = InSql(Request().Form("password"));
    const Variant mail = InSql(Request().Form("email"));
    const Variant phone = InSql(Request().Form("tel"));
    const Variant back("");
    if (IsEmptyText(username)) Alert(back, Variant("请输入用户名"));
    if (IsEmptyText(password)) Alert(back, Variant("请输入密码"));
    if (!isemail(mail)) Alert(back, Variant("正确填写email"));
    if (IsEmptyText(phone)) Alert(back, Variant("请输入电话"));
    if (FindsRow(*Conn, "Select * From userinfo Where username=?", {username}))
      Alert(back, Variant("用户名重复"));
    if (FindsRow(*Conn, "Select * From userinfo Where email=?", {mail}))
      Alert(back, Variant("邮件重复"));

    Rs = CreateRecordset();
    // The condition 1=2 matches no row: it opens the table's columns for AddNew without fetching
    // any members.
    Rs->Open("Select * From userinfo Where 1=2", *Conn, ado::adOpenKeyset, ado::adLockOptimistic);
    Rs->AddNew();
    Rs->SetField("username", username);
    Rs->SetField("addtime", Variant(DateTime::Now()));
    Rs->SetField("email", mail);
    Rs->SetField("tel", phone);
    // The digest covers the text after InSql, so comparing it with a digest of the raw password
    // fails wherever InSql changed something.
    Rs->SetField("password", MD5(password));
    // The new row reaches the table only here; a failure while the fields are being set stores
    // nothing.
    Rs->Update();
    Rs->Close();
    Rs.reset();
    Alert(Variant(kMemberListAddress), Variant("添加成功"));
  });
}

// Same checks as saveadduser, except that a blank password is accepted. The registration time is
// not written, so it stays as stored.
void main::saveuserinfo() {
  Trap("saveuserinfo", [&] {
    const int32_t id = CheckedQueryNumber("id");
    const Variant back("");
    const Variant username = InSql(Request().Form("username"));
    const Variant password = InSql(Request().Form("password"));
    const Variant mail = InSql(Request().Form("email"));
    const Variant phone = InSql(Request().Form("tel"));
    if (IsEmptyText(username)) Alert(back, Variant("请输入用户名"));
    if (!isemail(mail)) Alert(back, Variant("正确填写email"));
    if (IsEmptyText(phone)) Alert(back, Variant("请输入电话"));
    const Variant member = Variant::Long(id);
    // The member's own row is left out of the search. Saving member 7 with its name unchanged
    // finds nothing, while a name held by member 9 is found and refused.
    if (FindsRow(*Conn, "Select * From userinfo Where username=? and id<>?", {username, member}))
      Alert(back, Variant("用户名重复"));
    if (FindsRow(*Conn, "Select * From userinfo Where email=? and id<>?", {mail, member}))
      Alert(back, Variant("邮件重复"));

    // An id that names no member fails at the first field: logged, nothing stored.
    Rs = CreateRecordset();
    Rs->Open("Select * From userinfo Where id=?", *Conn, ado::adOpenKeyset, ado::adLockOptimistic,
             {member});
    Rs->SetField("username", username);
    Rs->SetField("email", mail);
    Rs->SetField("tel", phone);
    // No new password given: the stored digest stays.
    if (!IsEmptyText(password)) Rs->SetField("password", MD5(password));
    Rs->Update();
    Rs->Close();
    Rs.reset();
    Alert(Variant(kMemberListAddress), Variant("修改成功"));
  });
}

// Removes the userinfo row alone. The number of rows deleted is not looked at, so an id that names
// no member ends with the same message.
void main::deluser() {
  Trap("deluser", [&] {
    const int32_t id = CheckedQueryNumber("id");
    Rs = CreateRecordset();
    // The delete runs through Open but yields no rows, so there is no open recordset to close
    // afterwards and Rs is just released.
    Rs->Open("Delete From userinfo Where id=?", *Conn, ado::adOpenKeyset, ado::adLockOptimistic,
             {Variant::Long(id)});
    Rs.reset();
    Alert(Variant(kMemberListAddress), Variant("删除成功"));
  });
}

}  // namespace kestro
