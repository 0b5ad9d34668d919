// The console's merchant operations: the merchant list with its category bars, filters and pager,
// the edit form and its save, and the delete of one merchant.
#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "Manage/main/records.h"

namespace kestro {

using namespace console;

namespace {

constexpr std::string_view kListSelect =
    "Select shanghu.id,shanghu.title,shanghu.bid,shanghu.sid,shanghu.addtime,bclass.title as "
    "btitle,sclass.title as stitle from shanghu,bclass,sclass where ";

constexpr std::string_view kListHeader =
    "<tr valign=top bgcolor='#FFFFFF'><td><b>信息标题</b></td><td Align=center>大分类</td><td "
    "Align=center>小分类</td><td Align=center>添加时间</td><td Align=center>管理项目</td></tr>";

// The list's statement for the filters in force (0: none); the filters are bound. No category is
// left out: the complaint category holds posts, not merchants.
std::string ListStatement(int16_t big, int16_t small, ado::Params& params) {
  std::string sql(kListSelect);
  if (big != 0) {
    sql += "shanghu.Bid=?";
    params.push_back(Variant::Integer(big));
    if (small != 0) {
      sql += " and shanghu.Sid=?";
      params.push_back(Variant::Integer(small));
    }
    sql += " and ";
  }
  sql += "shanghu.sid=sclass.id and shanghu.bid=bclass.id order by shanghu.id desc";
  return sql;
}

}  // namespace

void main::shanglist() {
  Trap("shanglist", [&] {
    const Variant bid = QueryValue("Bid");
    const Variant sid = QueryValue("Sid");
    // A small category counts only within a big one.
    const int16_t big = FilterNumber(bid);
    const int16_t small = big != 0 ? FilterNumber(sid) : 0;
    ado::Params params;
    strSql = Variant(ListStatement(big, small, params));
    Rs = CreateRecordset();
    Rs->Open(strSql.str(), *Conn, ado::adOpenKeyset, ado::adLockReadOnly, params);

    Write("\r\n<br>\r\n" + BlockOpen({"560"}) + TitleRow("大分类列表", 1) +
          WhiteRow(BigCategoryBar(*Conn, kMerchantBars)) + BlockClose() + "   <br>");
    Write(BlockOpen({"560", 5, "sclass", "display:"}) + TitleRow("小分类列表", 1) +
          WhiteRow(SmallCategoryBar(*Conn, kMerchantBars, big)) + BlockClose() + "   <br>");
    Write(BlockOpen({"560"}) + TitleRow("分类信息列表", 5, TitleStyle::Strong));

    PagerState pager;
    if (Rs->Bof() || Rs->Eof()) {
      pager = EmptyPagerState();
      Write("\r\n" + EmptyListRow(5));
    } else {
      Write(kListHeader);
      pager = WritePagerPosition(*Rs);
      ForEachPageRow(*Rs, pager.page_size, [&] {
        const Variant merchant_bid = Rs->Field("bid");
        const Variant merchant_sid = Rs->Field("sid");
        const std::string id = Html(Rs->Field("id"));
        Variant date_template(kListDateTemplate);
        std::string out = "<tr valign=top bgcolor='#FFFFFF'><td><a href='../show.asp?id=" + id +
                          "&Sid=" + Html(merchant_sid) + "&Bid=" + Html(merchant_bid) +
                          "' target='_blank'>" + Html(Rs->Field("title")) + "</a></td>";
        out += CategoryCells(kMerchantBars.action, merchant_bid, merchant_sid, Rs->Field("btitle"),
                             Rs->Field("stitle"));
        out += "<td Align=center>" + Html(FormatMyDate(Rs->Field("addtime"), date_template)) +
               "</td><td Align=center>";
        out += IconLink("?action=editsinfo&id=" + id, "编辑信息", "edit");
        out += kIconGap;
        out += IconLink("?action=delsinfo&id=" + id, "删除信息", "del");
        out += "</td></tr>";
        Write(out);
      });
    }
    Write(BlockClose() + "<br>");
    WritePager(pager, "?action=shanglist&");
    Rs->Close();
    Rs.reset();
  });
}

void main::editsinfo() {
  Trap("editsinfo", [&] { WriteRecordForm(kMerchantRecord); });
}

void main::saveeditsinfo() {
  Trap("saveeditsinfo", [&] { SaveRecord(kMerchantRecord); });
}

// Only the merchant's row goes; an id that names no merchant deletes nothing and says the same.
void main::delsinfo() {
  Trap("delsinfo", [&] {
    const int32_t id = CheckedQueryNumber("id");
    Conn->Execute("Delete From shanghu Where id=?", {Variant::Long(id)});
    Alert(Variant(kMerchantRecord.list_address), Variant("删除成功"));
  });
}

}  // namespace kestro
