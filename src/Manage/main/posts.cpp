// The console's post operations: the post list with its category and recommendation filters and
// its batch form, recommending a post and ending its recommendation, and deleting the ticked posts.
#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "Manage/main/records.h"
#include "platform/text.h"

namespace kestro {

using namespace console;

namespace {

constexpr std::string_view kPostListAddress = "?action=infolist";

// The posts of the complaint category are reviewed in the complaint list, not here.
constexpr std::string_view kListSelect =
    "Select info.id,info.title,info.bid,info.sid,info.addtime,info.tuijian,bclass.title as "
    "btitle,sclass.title as stitle from info,bclass,sclass where ";

constexpr std::string_view kListHeader =
    "<tr valign=top bgcolor='#FFFFFF'><td Align=center>选择</td><td><b>信息标题</b></td><td "
    "Align=center>大分类</td><td Align=center>小分类</td><td Align=center>添加时间</td><td "
    "Align=center>管理项目</td></tr>";

// The list's statement for the filters in force (0: none); the filters are bound.
std::string ListStatement(int16_t big, int16_t small, bool recommended_only, ado::Params& params) {
  std::string sql(kListSelect);
  if (big == 0) {
    sql += "info.sid=sclass.id and info.bid=bclass.id and info.bid<>22";
  } else {
    sql += "info.Bid=?";
    params.push_back(Variant::Integer(big));
    if (small != 0) {
      sql += " and info.Sid=?";
      params.push_back(Variant::Integer(small));
    }
    sql += " and info.sid=sclass.id and info.bid=bclass.id";
  }
  if (recommended_only) sql += " and info.tuijian=2";
  sql += " order by info.id desc";
  return sql;
}

bool IsRecommended(const Variant& status) {
  return IsEqual(status, Variant(2));
}

}  // namespace

void main::infolist() {
  Trap("infolist", [&] {
    types = QueryValue("types");
    const Variant bid = QueryValue("Bid");
    const Variant sid = QueryValue("Sid");
    // A small category counts only within a big one.
    const int16_t big = FilterNumber(bid);
    const int16_t small = big != 0 ? FilterNumber(sid) : 0;
    const bool recommended_only = types.IsString() && types.str() == "tuijian";
    ado::Params params;
    strSql = Variant(ListStatement(big, small, recommended_only, params));
    Rs = CreateRecordset();
    Rs->Open(strSql.str(), *Conn, ado::adOpenKeyset, ado::adLockReadOnly, params);

    Write("\r\n" + SelectAllScript());
    Write("<br>" + BlockOpen({"100%"}) + TitleRow("大分类列表", 1) +
          WhiteRow(BigCategoryBar(*Conn, kPostBars)) + BlockClose() + "\r\n");
    WriteLine("   <br><form name='form2' method='post' action='?action=batDelinfos'>");
    Write(BlockOpen({"100%", 5, "sclass"}) + TitleRow("小分类列表", 1) +
          WhiteRow(SmallCategoryBar(*Conn, kPostBars, big)) + BlockClose() + "\r\n");
    Write("   <br>" + BlockOpen({"100%"}) + TitleRow("分类信息列表", 6));

    PagerState pager;
    if (Rs->Bof() || Rs->Eof()) {
      pager = EmptyPagerState();
      Write(EmptyListRow(6));
    } else {
      Write(kListHeader);
      pager = WritePagerPosition(*Rs);
      ForEachPageRow(*Rs, pager.page_size, [&] {
        const Variant id = Rs->Field("id");
        const Variant post_bid = Rs->Field("bid");
        const Variant post_sid = Rs->Field("sid");
        Variant date_template(kListDateTemplate);
        const std::string i = Html(id);
        std::string out = "<tr valign=top bgcolor='#FFFFFF'><td Align=center>" + TickBox(id) +
                          "</td><td><a href='../show.asp?id=" + i + "&Sid=" + Html(post_sid) +
                          "&Bid=" + Html(post_bid) + "' target='_blank'>" +
                          Html(Rs->Field("title")) + "</a></td>";
        out += CategoryCells(kPostBars.action, post_bid, post_sid, Rs->Field("btitle"),
                             Rs->Field("stitle"));
        out += "<td Align=center>" + Html(FormatMyDate(Rs->Field("addtime"), date_template)) +
               "</td><td Align=center>";
        if (IsRecommended(Rs->Field("tuijian")))
          out += IconLink("?action=untuijianinfo&id=" + i, "不再推荐该信息", "icon6");
        else
          out += IconLink("?action=tuijianinfo&id=" + i, "推荐该信息", "icon1");
        out += kIconGap;
        out += IconLink("?action=editfinfo&id=" + i, "编辑该信息", "edit");
        out += kIconGap;
        out += IconLink("?action=delfinfo&id=" + i, "删除该信息", "del");
        out += "</td></tr>";
        Write(out);
      });
    }
    WriteLine("</table><br>" + SelectAllButton() + "&nbsp;" + DeleteTickedButton() +
              "</td></tr></table></form>");
    WritePager(pager, "?action=infolist&");
    Rs->Close();
    Rs.reset();
  });
}

void main::tuijianinfo() {
  SetRecommendation("tuijianinfo", 2, "信息推荐成功，被推荐的信息将会着重显示。");
}

void main::untuijianinfo() {
  SetRecommendation("untuijianinfo", 1, "该信息已经被取消推荐。");
}

// Sets the post's status whatever it was, a complaint's 4 included. An id that names no post fails
// at the field and is logged; nothing changes.
void main::SetRecommendation(std::string_view procedure, int status, std::string_view message) {
  Trap(procedure, [&] {
    const int32_t id = CheckedQueryNumber("id", "获取信息错误");
    Rs = CreateRecordset();
    Rs->Open("Select id,tuijian From info Where id=?", *Conn, ado::adOpenKeyset,
             ado::adLockOptimistic, {Variant::Long(id)});
    Rs->SetField("tuijian", Variant(status));
    Rs->Update();
    Rs->Close();
    Alert(Variant(kPostListAddress), Variant(message));
  });
}

// Deletes the ticked posts in one statement; their comments and the category counters stay. An
// entry that is not a whole number deletes nothing and is logged.
void main::batDelinfos() {
  Trap("batDelinfos", [&] {
    const IdList list = TickedIds(Request().Form("pm_id"));
    if (list.ids.empty()) Alert(Variant(kPostListAddress), Variant("请选择需要删除的信息."));
    Conn->Execute("delete from info where id in(" + list.marks + ")", list.ids);
    Alert(Variant(kPostListAddress), Variant("信息已经批量删除成功."));
  });
}

}  // namespace kestro
