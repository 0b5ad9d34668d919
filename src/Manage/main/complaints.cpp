// The console's complaint review: the list of posts under complaint and of the complaint
// category's own posts, clearing the complaint of one post or of the ticked posts, and deleting the
// ticked posts.
#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "Manage/main/records.h"
#include "platform/text.h"

namespace kestro {

using namespace console;

namespace {

constexpr std::string_view kComplaintListAddress = "?action=usertousu";

constexpr std::string_view kListStatement =
    "Select info.id,info.title,info.bid,info.sid,info.content,info.tuijianmess,bclass.title as "
    "btitle,sclass.title as stitle from info,bclass,sclass where info.sid=sclass.id and "
    "info.bid=bclass.id and (info.tuijian=4 or info.bid=22) order by info.id desc";

// The list's two functions. The button bar stands above and below the list, so there are two
// buttons named selectall and both switch their label.
constexpr std::string_view kListScript =
    "<SCRIPT language=\"Javascript\">\r\n"
    "function selectAll() {\r\n"
    "  var boxes = document.form2.pm_id;\r\n"
    "  if (boxes) {\r\n"
    "    if (boxes.length == undefined) boxes = [boxes];\r\n"
    "    for (var i = 0; i < boxes.length; i++) boxes[i].checked = !boxes[i].checked;\r\n"
    "  }\r\n"
    "  var buttons = document.getElementsByName('selectall');\r\n"
    "  for (var j = 0; j < buttons.length; j++)\r\n"
    "    buttons[j].value = buttons[j].value == '全选' ? '取消' : '全选';\r\n"
    "}\r\n"
    "function doshenhe() {\r\n"
    "  document.form2.action = '?action=batShenhe';\r\n"
    "  document.form2.submit();\r\n"
    "}\r\n"
    "</SCRIPT>\r\n";

// The frame of the list: the batch form stands between the outer table and the list table.
constexpr std::string_view kListOpen =
    "<table width='660' border='0' align='center' cellpadding='0' cellspacing='0'><tr><td>"
    "<form name='form2' method='post' action='?action=batDelinfo'>"
    "<table width='660' border='0' align='center' cellpadding='3' cellspacing='1' "
    "bgcolor='#CCCCCC'>\r\n";
constexpr std::string_view kListClose = "</form></td></tr></table><br>";

constexpr std::string_view kColumnHeader =
    "<tr bgcolor='#FFFFFF' align=center><td width='10'>选</td><td width='55%'><b>信息标题</b></td>"
    "<td>大分类</td><td>小分类</td><td>投诉原因</td><td>管理项目</td></tr>";

std::string ButtonBar() {
  return SelectAllButton() + "&nbsp;" + DeleteTickedButton() +
         "&nbsp;<input type='button' name='shenhe' value='批量审核通过' onclick='doshenhe();' "
         "onfocus='this.blur();'><br>&nbsp;";
}

bool InComplaintCategory(const Variant& bid) {
  return IsEqual(bid, Variant(22));
}

// The three icons of a row, with nothing between them. A post of the complaint category is the
// complaint itself: there is nothing to clear, only to delete.
std::string RowIcons(const Variant& id, const Variant& bid) {
  const std::string i = Html(id);
  const std::string delete_link =
      "?action=delfinfo&id=" + i + "&urls=" + UrlEncodeCp936(kComplaintListAddress);
  std::string out = IconLink("?action=editfinfo&id=" + i, "编辑该信息", "edit");
  if (InComplaintCategory(bid)) {
    out += IconImage("icon5", "纯属投诉信息,不可操作");
    out += IconLink(delete_link, "删除该用户投诉信息", "icon4");
  } else {
    out += IconLink("?action=yanzhengtousu&id=" + i, "没有问题，验证通过", "icon3");
    out += IconLink(delete_link, "确实有问题，删除信息", "icon4");
  }
  return out;
}

}  // namespace

void main::usertousu() {
  Trap("usertousu", [&] {
    strSql = Variant(kListStatement);
    Rs = CreateRecordset();
    Rs->Open(strSql.str(), *Conn, ado::adOpenKeyset, ado::adLockReadOnly);
    Write("<br>\r\n" + std::string(kListScript));
    Write(std::string(kListOpen) + TitleRow("用户投诉信息列表", 6));

    PagerState pager;
    if (Rs->Bof() || Rs->Eof()) {
      pager = EmptyPagerState();
      Write(EmptyListRow(6) + "</table><br>" + std::string(kListClose));
    } else {
      Write(WhiteRow(ButtonBar(), 6) + std::string(kColumnHeader));
      pager = WritePagerPosition(*Rs);
      ForEachPageRow(*Rs, pager.page_size, [&] {
        const Variant id = Rs->Field("id");
        std::string out = "<tr bgcolor='#FFFFFF' valign=top><td align=center>" + TickBox(id) +
                          "</td><td align=left>" + Html(Rs->Field("title")) +
                          "</td><td align=center>" + Html(Rs->Field("btitle")) +
                          "</td><td align=center>" + Html(Rs->Field("stitle")) +
                          "</td><td align=center>" + HtmlWithBreaks(Rs->Field("tuijianmess")) +
                          "</td><td align=center>" + RowIcons(id, Rs->Field("bid")) + "</td></tr>";
        Write(out);
      });
      Write("</table><br>" + ButtonBar() + std::string(kListClose));
    }
    WritePager(pager, "?action=usertousu&");
    Rs->Close();
    Rs.reset();
  });
}

// Status 1 whatever it was (a recommended post comes back as a normal one), and no reason. An id
// that names no post fails at the field: logged, nothing changed.
void main::ClearComplaint(int32_t id) {
  Rs = CreateRecordset();
  Rs->Open("Select id,tuijian,tuijianmess From info Where id=?", *Conn, ado::adOpenKeyset,
           ado::adLockOptimistic, {Variant::Long(id)});
  Rs->SetField("tuijian", Variant(1));
  Rs->SetField("tuijianmess", Variant::Null());
  Rs->Update();
  Rs->Close();
}

void main::yanzhengtousu() {
  Trap("yanzhengtousu", [&] {
    ClearComplaint(CheckedQueryNumber("id", "获取信息错误"));
    Rs.reset();
    Alert(Variant(kComplaintListAddress), Variant("验证通过，信息可以正常显示了。"));
  });
}

// The ticked posts are cleared one by one in their order: at an entry that is no whole number or
// names no post the operation stops, and the posts before it stay cleared.
void main::batShenhe() {
  Trap("batShenhe", [&] {
    const std::string list = Trim(TextOf(Request().Form("pm_id")));
    if (list.empty()) Alert(Variant(kComplaintListAddress), Variant("请选择需要审核的信息."));
    for (const std::string& entry : Split(list, ", ")) {
      const std::optional<int32_t> id = ParseWholeNumber(entry);
      if (!id) Raise(err::TypeMismatch);
      ClearComplaint(*id);
    }
    Rs.reset();
    Alert(Variant(kComplaintListAddress), Variant("选中的信息已经全部成功审核。"));
  });
}

// One statement for all the ticked posts; their comments and the category counters stay. An entry
// that is no whole number deletes nothing.
void main::batDelinfo() {
  Trap("batDelinfo", [&] {
    const IdList list = TickedIds(Request().Form("pm_id"));
    if (list.ids.empty()) Alert(Variant(kComplaintListAddress), Variant("请选择需要删除的信息."));
    Conn->Execute("delete from info where id in(" + list.marks + ")", list.ids);
    Alert(Variant(kComplaintListAddress), Variant("信息已经批量删除成功."));
  });
}

}  // namespace kestro
