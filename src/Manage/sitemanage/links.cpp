// The console's links: friend links (kind 1) and franchise ads (any other kind), listed by their
// sort number, with the add and edit forms, their saves and the delete.
//
// The storing operations send the administrator back to the return address `urls` that their form
// or link passes. Only the console's own link list is accepted there ("?action=linklist&style="
// and a whole number, written as the console writes it), so the address can neither lead off the
// site nor carry script.
#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "platform/text.h"

namespace kestro {

using namespace console;

namespace {

constexpr std::string_view kLinkListPrefix = "?action=linklist&style=";

std::string LinkListAddress(int32_t kind) {
  return std::string(kLinkListPrefix) + std::to_string(kind);
}

// The return address as received, when it is exactly a link-list address.
bool IsLinkListAddress(const Variant& urls) {
  if (!urls.IsString()) return false;
  const std::string_view text = urls.str();
  if (text.substr(0, kLinkListPrefix.size()) != kLinkListPrefix) return false;
  const std::string kind(text.substr(kLinkListPrefix.size()));
  const std::optional<int32_t> n = ParseWholeNumber(kind);
  return n && std::to_string(*n) == kind;
}

// The four rows of the add and edit forms; `values` are written into the fields as they are.
struct LinkFields {
  std::string title, weburl = "http://", content, orders = "0";
};

std::string LinkFormRows(const LinkFields& values) {
  std::string out;
  out += FormRow("网站名称:",
                 "<input name='title' type='text' id='title' value='" + values.title + "'>");
  out += FormRow("网站地址:", "<input name='weburl' type='text' id='weburl' value='" +
                                  values.weburl + "' size='33'>");
  out += FormRow("网站简介:", "<input name='content' type='text' id='content' value='" +
                                  values.content + "' size='33'>");
  out += FormRow("排列顺序:", "<input name='orders' type='text' id='orders' value='" +
                                  values.orders + "' size='10'" + std::string(kNumberGuard) + ">");
  return out;
}

}  // namespace

// The return address of a storing operation (never cleaned: it is compared whole).
Variant main::LinkReturnAddress() {
  const Variant urls = Request().QueryString("urls");
  if (!IsLinkListAddress(urls)) Alert(Variant(""), Variant("获取参数错误"));
  return urls;
}

// The four posted fields in their order of checks; the description is held in `Content`.
main::PostedLink main::ReadPostedLink() {
  PostedLink link;
  link.title = InSql(Request().Form("title"));
  link.weburl = InSql(Request().Form("weburl"));
  Content = InSql(Request().Form("content"));
  link.orders = InSql(Request().Form("orders"));
  const Variant back("");
  if (IsEmptyText(link.title)) Alert(back, Variant("请输入名称"));
  if (IsEmptyText(link.weburl)) Alert(back, Variant("请输入网址"));
  if (IsEmptyText(Content)) Alert(back, Variant("请输入简介"));
  if (IsEmptyText(link.orders) || !IsNumeric(link.orders)) Alert(back, Variant("正确填写排序编号"));
  return link;
}

void main::linklist() {
  Trap("linklist", [&] {
    const int32_t kind = CheckedQueryNumber("style");
    auto rs = CreateRecordset();
    rs->Open("Select * From links Where style=? Order by orders asc", *Conn, ado::adOpenKeyset,
             ado::adLockReadOnly, {Variant::Long(kind)});
    const std::string delete_return = Server().URLEncode(LinkListAddress(kind));
    Write("\r\n<br>" + BlockOpen({"560"}) +
          TitleRow(kind == 1 ? "友情链接列表" : "加盟广告列表", 3));
    WriteLine(
        "<tr align=center bgcolor='#EFEFE7'><td height='22' bgcolor='#FFFFFF'>网站名称</td>"
        "<td bgcolor='#FFFFFF'>排列顺序</td><td bgcolor='#FFFFFF'>管理项目</td></tr>");
    while (!rs->Eof()) {
      const std::string id = Html(rs->Field("id"));
      std::string out = "<tr align=center bgcolor='#EFEFE7'><td height='22' bgcolor='#FFFFFF'>";
      out += "<a href='" + Html(rs->Field("weburl")) + "' target='_blank' title='" +
             Html(rs->Field("content")) + "'>" + Html(rs->Field("title")) + "</a></td>";
      out += "<td bgcolor='#FFFFFF'>" + Html(rs->Field("orders")) + "</td><td bgcolor='#FFFFFF'>";
      out += IconLink("?action=editlinfo&id=" + id, "编辑信息", "edit");
      out += kIconGap;
      out += IconLink("?action=dellinfo&id=" + id + "&urls=" + delete_return, "删除信息", "del");
      out += "</td></tr>";
      WriteLine(out);
      rs->MoveNext();
    }
    Write(BlockClose() + "<br>");
    rs->Close();
  });
}

void main::addlink() {
  Trap("addlink", [&] {
    const int32_t kind = CheckedQueryNumber("style");
    const std::string list = LinkListAddress(kind);
    std::string out = "\r\n<br>" + BlockOpen({"560"}) +
                      TitleRow(kind == 1 ? "添加友情链接信息" : "添加加盟广告信息", 2);
    out += "<form name='form1' method='post' action='?action=saveaddlink&style=" +
           std::to_string(kind) + "&urls=" + Server().URLEncode(list) + "'>\r\n";
    out += LinkFormRows({});
    out += FormWideRow(FormButtons(list) + "<br>");
    out += "</form>" + BlockClose() + "<br>";
    Write(out);
  });
}

void main::editlinfo() {
  Trap("editlinfo", [&] {
    const int32_t id = CheckedQueryNumber("id");
    auto rs = CreateRecordset();
    rs->Open("Select * From links Where id=?", *Conn, ado::adOpenKeyset, ado::adLockReadOnly,
             {Variant::Long(id)});
    // Read before anything is written: a missing link fails here and the page stays empty.
    const std::string list = LinkListAddress(CLng(rs->Field("style")));
    const LinkFields values{Html(rs->Field("title")), Html(rs->Field("weburl")),
                            Html(rs->Field("content")), Html(rs->Field("orders"))};
    std::string out = "\r\n<br>" + BlockOpen({"560"}) + TitleRow("修改信息", 2);
    out +=
        "<form name='form1' method='post' action='?action=saveeditlink&id=" + std::to_string(id) +
        "&urls=" + Server().URLEncode(list) + "'>\r\n";
    out += LinkFormRows(values);
    out += FormWideRow(FormButtons(list) + "<br>");
    out += "</form>" + BlockClose() + "<br>";
    Write(out);
    rs->Close();
  });
}

void main::saveaddlink() {
  Trap("saveaddlink", [&] {
    const int32_t kind = CheckedQueryNumber("style");
    const Variant urls = LinkReturnAddress();
    const PostedLink link = ReadPostedLink();
    Rs = CreateRecordset();
    Rs->Open("Select * From Links Where 1=2", *Conn, ado::adOpenKeyset, ado::adLockOptimistic);
    Rs->AddNew();
    Rs->SetField("title", link.title);
    Rs->SetField("weburl", link.weburl);
    Rs->SetField("content", Content);
    Rs->SetField("orders", link.orders);
    Rs->SetField("style", Variant::Long(kind));
    Rs->Update();
    Rs->Close();
    Alert(urls, Variant("信息已经添加成功!"));
  });
}

void main::saveeditlink() {
  Trap("saveeditlink", [&] {
    const int32_t id = CheckedQueryNumber("id");
    const Variant urls = LinkReturnAddress();
    const PostedLink link = ReadPostedLink();
    // The kind stays as stored. An id that names no link fails at the first field and is logged.
    Rs = CreateRecordset();
    Rs->Open("Select * From Links Where id=?", *Conn, ado::adOpenKeyset, ado::adLockOptimistic,
             {Variant::Long(id)});
    Rs->SetField("title", link.title);
    Rs->SetField("weburl", link.weburl);
    Rs->SetField("content", Content);
    Rs->SetField("orders", link.orders);
    Rs->Update();
    Rs->Close();
    Alert(urls, Variant("信息已经修改成功!"));
  });
}

void main::dellinfo() {
  Trap("dellinfo", [&] {
    const int32_t id = CheckedQueryNumber("id");
    const Variant urls = LinkReturnAddress();
    Conn->Execute("Delete From links Where id=?", {Variant::Long(id)});
    Alert(urls, Variant("删除成功！"));
  });
}

}  // namespace kestro
