// The console's category operations: the big categories (list, add, edit, recount, delete alone or
// with their small categories and posts) and the small categories (paged list with its big-category
// index and filters, add, edit, recount, delete with their posts).
//
// Titles are compared with the database's case-insensitive collation, so "Abc" and "abc" are the
// same name. Numbers posted by the forms pass the numeric test and are stored as whole numbers; ids
// are whole numbers only. A delete that takes several statements runs in one transaction, so a
// failing step leaves nothing half deleted.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "platform/text.h"

namespace kestro {

using namespace console;

namespace {

constexpr std::string_view kBigListAddress = "?action=flei";
constexpr std::string_view kSmallListAddress = "?action=sflei";
constexpr std::string_view kDeleted = "相关信息已经被成功删除";

// The posting form each small category's form type gives, as the select names them.
constexpr std::array<std::string_view, 9> kFormTypes = {
    "房屋出租求租类", "房屋出售求购类", "商铺及写字楼类", "跳蚤市场信息类", "求职简历类",
    "企业招聘类",     "兼职信息类",     "交友征婚类",     "其他通用类"};

constexpr std::string_view kBigDeleteScript =
    "<script language=\"javascript\">\r\n"
    "function doing(ints){\r\n"
    "  if(confirm('是否删除该大分类所对应的小分类,以及小分类中的信息？\\n\\n"
    "点击确定将删除该大分类下所有的小分类,以及分类信息.\\n\\n"
    "点击取消将仅仅删除该大分类,其下小分类以及小分类信息不会被删除.')){\r\n"
    "    location.href='?action=delflei&id='+ints+'&type=all';\r\n"
    "  }else{\r\n"
    "    location.href='?action=delflei&id='+ints+'&type=none';\r\n"
    "  }\r\n"
    "}\r\n"
    "</script>\r\n";

constexpr std::string_view kSmallDeleteScript =
    "<script language=\"javascript\">\r\n"
    "function doing(ints){\r\n"
    "  location.href='?action=delsflei&ids='+ints;\r\n"
    "}\r\n"
    "</script>\r\n";

constexpr std::string_view kRowOpen = "<tr valign=top align=center bgcolor='#FFFFFF'>";

// A posted number that passed the numeric test, as the whole number its column holds (round half
// to even; a number beyond 32 bits fails the operation through its trap).
Variant StoredNumber(const Variant& value) {
  return Variant::Long(CLng(value));
}

bool IsGiven(const Variant& value) {
  return !IsEmptyText(value);
}

bool IsNumber(const Variant& value) {
  return IsGiven(value) && IsNumeric(value);
}

// The category kind 1 or 2 a stored value names, or 0 for any other.
int KindOf(const Variant& kind) {
  if (IsEqual(kind, Variant(1))) return 1;
  if (IsEqual(kind, Variant(2))) return 2;
  return 0;
}

std::string Button(std::string_view label, std::string_view address) {
  std::string out = "<input type='button' name='button' value='";
  out += label;
  out += "' onclick=\"location.href='";
  out += address;
  out += "';\">";
  return out;
}

// The delete icon of a list row: it calls the page's doing() with the id.
std::string DeleteIcon(const std::string& id) {
  return "<a onclick='doing(" + id +
         ")' title='删除信息' style='cursor:hand'><img src='images/del.gif' border=0></a>";
}

std::string RowIcons(std::string_view count_action, std::string_view edit_action,
                     const std::string& id) {
  std::string out =
      IconLink("?action=" + std::string(count_action) + "&id=" + id, "重新统计信息个数", "count");
  out += kIconGap;
  out += IconLink("?action=" + std::string(edit_action) + "&id=" + id, "编辑信息", "edit");
  out += kIconGap;
  out += DeleteIcon(id);
  return out;
}

std::string Option(std::string_view value, bool selected, std::string_view text) {
  std::string out = "<option value='";
  out += value;
  out += selected ? "' selected>" : "'>";
  out += text;
  out += "</option>";
  return out;
}

// The kind select; `kind` 1 or 2 preselects that option, 0 neither.
std::string KindSelect(int kind) {
  return "<span class='select1'><select name='type' id='type'>" +
         Option("1", kind == 1, "分类信息") + Option("2", kind == 2, "商家黄页") +
         "</select></span>";
}

// The form-type select; a stored value outside 1 to 9 preselects none.
std::string FormTypeSelect(const Variant& selected) {
  std::string out = "<span class='select1'><select name='Editor' id='Editor'>";
  for (size_t i = 0; i < kFormTypes.size(); ++i) {
    const int value = static_cast<int>(i) + 1;
    out += Option(std::to_string(value), IsEqual(selected, Variant(value)), kFormTypes[i]);
  }
  out += "</select></span>";
  return out;
}

// The counter as a read-only field, with the recount link of an edit form.
std::string CounterField(const Variant& nums, std::string_view count_address) {
  std::string out = "<input type='text' value='" + Html(nums) + "' size='10' readonly>";
  if (!count_address.empty()) {
    out += "&nbsp;";
    out += IconLink(count_address, "重新统计信息个数", "count");
  }
  return out;
}

std::string TitleField(const Variant& title) {
  return "<input name='title' type='text' id='title' value='" + Html(title) + "'>";
}

std::string FormOpen(std::string_view action) {
  std::string out = "<br><form name='form1' method='post' action='";
  out += action;
  out += "'>\r\n";
  return out;
}

std::string FormClose(std::string_view list_address) {
  return FormWideRow(FormButtons(list_address)) + BlockClose() + "</form>\r\n";
}

// The big-category select of the small-category forms: every big category, by kind and sort
// number; `selected` (a stored bid) preselects its option, Empty none.
std::string BigCategorySelect(ado::Connection& conn, const Variant& selected) {
  std::string out = "<span class='select1'><select name='Bid' id='Bid'>";
  ado::Recordset rs;
  rs.Open("Select id,title From Bclass Order by type,\"order\" asc", conn, ado::adOpenKeyset,
          ado::adLockReadOnly);
  while (!rs.Eof()) {
    const Variant id = rs["id"];
    out += Option(Html(id), !selected.IsEmpty() && IsEqual(id, selected), Html(rs["title"]));
    rs.MoveNext();
  }
  rs.Close();
  out += "</select></span>";
  return out;
}

// The big-category index above the small-category list: every big category by number.
std::string BigCategoryIndex(ado::Connection& conn) {
  std::vector<std::string> links;
  ado::Recordset rs;
  rs.Open("Select title,id From Bclass Order by id", conn, ado::adOpenKeyset, ado::adLockReadOnly);
  while (!rs.Eof()) {
    const std::string title = Html(rs["title"]);
    links.push_back("&nbsp;<a title='点击浏览" + title +
                    "所有的小类' href='?action=sflei&types=3&bids=" + Html(rs["id"]) + "'>" +
                    title + "</a>&nbsp;");
    rs.MoveNext();
  }
  rs.Close();
  return JoinBar(links);
}

}  // namespace

// ---- Big categories ----

void main::flei() {
  Trap("flei", [&] {
    const int16_t filter = FilterNumber(QueryValue("types"));
    types = Variant::Integer(filter);
    ado::Params params;
    std::string sql = "Select * From Bclass";
    if (filter == 1 || filter == 2) {
      sql += " where type=?";
      params.push_back(Variant::Integer(filter));
    }
    sql += " Order by type,\"order\" asc";
    strSql = Variant(sql);
    Rs = CreateRecordset();
    Rs->Open(sql, *Conn, ado::adOpenKeyset, ado::adLockReadOnly, params);

    Write(kBigDeleteScript);
    Write(BlockOpen({"560"}) +
          "<tr bgcolor='#EFEFE7'><td height='22'><b><a href='?action=flei&types=1' "
          "title='点击浏览分类信息型的大类'>分类信息</a></b>&nbsp;|&nbsp;<b><a "
          "href='?action=flei&types=2' title='点击浏览商家黄页型的大类'>商家黄页</a></b></td></tr>"
          "\r\n" +
          WhiteRow(Button(" 添加大分类 ", "?action=addflei")) + BlockClose() + "\r\n");
    Write("<br>" + BlockOpen({"560"}) + TitleRow("大分类列表", 5));
    if (Rs->Bof() || Rs->Eof()) {
      Write(EmptyListRow(5));
    } else {
      WriteLine(std::string(kRowOpen) +
                "<td>名称</td><td>类型</td><td>排序</td><td>信息个数</td><td>管理项目</td></tr>");
      while (!Rs->Eof()) {
        const std::string id = Html(Rs->Field("id"));
        std::string row(kRowOpen);
        row += "<td><a href='?action=sflei&types=3&bids=" + id +
               "' title='点击浏览该大类对应的小类'>" + Html(Rs->Field("title")) + "</a></td><td>";
        switch (KindOf(Rs->Field("type"))) {
          case 1:
            row += "<a href='?action=flei&types=1' title='点击浏览分类信息型的大类'>分类信息</a>";
            break;
          case 2:
            row += "<a href='?action=flei&types=2' title='点击浏览商家黄页型的大类'>商家黄页</a>";
            break;
        }
        row += "</td><td>" + Html(Rs->Field("order")) + "</td><td>" + Html(Rs->Field("nums")) +
               "</td><td>" + RowIcons("countflei", "editflei", id) + "</td></tr>";
        WriteLine(row);
        Rs->MoveNext();
      }
    }
    WriteLine(BlockClose());
    Rs->Close();
    Rs.reset();
  });
}

void main::addflei() {
  Trap("addflei", [&] {
    Write(FormOpen("?action=saveaddflei") + BlockOpen({"560"}) + TitleRow("添加大分类信息", 2) +
          FormRow("分类名称:", TitleField(Variant(""))) +
          FormRow("排序编号:", "<input name='orders' type='text' id='orders'" +
                                   std::string(kNumberGuard) + ">") +
          FormRow("类别类型:", KindSelect(1)) +
          FormRow("信息个数:",
                  "<input name='nums' type='text' id='nums' value='0' size='10' readonly>") +
          FormClose(kBigListAddress));
  });
}

// Checks the posted big category in the fixed order and stores it as a new row, or over the row
// `id` when one is given.
void main::SaveBigCategory(std::optional<int32_t> id) {
  const Variant title = InSql(Request().Form("title"));
  const Variant orders = InSql(Request().Form("orders"));
  types = InSql(Request().Form("type"));
  if (!IsGiven(title)) Alert(Variant(""), Variant("请输入名称"));
  if (!IsNumber(orders)) Alert(Variant(""), Variant("正确填写序号"));
  if (!IsNumber(types)) Alert(Variant(""), Variant("正确选择类型"));
  if (TitleTaken(*Conn, "Bclass", title, id)) Alert(Variant(""), Variant("名字重复"));
  const Variant order = StoredNumber(orders);
  const Variant kind = StoredNumber(types);
  if (id) {
    Conn->Execute("Update Bclass set title=?,\"order\"=?,type=? Where id=?",
                  {title, order, kind, Variant::Long(*id)});
  } else {
    Conn->Execute("Insert into Bclass (title,\"order\",type,nums) values(?,?,?,0)",
                  {title, order, kind});
  }
}

void main::saveaddflei() {
  Trap("saveaddflei", [&] {
    SaveBigCategory(std::nullopt);
    Alert(Variant(kBigListAddress), Variant("分类添加成功"));
  });
}

void main::editflei() {
  Trap("editflei", [&] {
    const Variant given = QueryValue("id");
    const int32_t id = CheckedNumber(given);
    Rs = CreateRecordset();
    Rs->Open("Select * From Bclass Where id=?", *Conn, ado::adOpenKeyset, ado::adLockReadOnly,
             {Variant::Long(id)});
    const std::string shown = Html(given);
    Write(FormOpen("?action=saveeditflei&id=" + shown) + BlockOpen({"560"}) +
          TitleRow("编辑分类信息", 2));
    // An id that names no row stops here, at the first field, through the trap.
    Write(FormRow("分类名称:", TitleField(Rs->Field("title"))));
    Write(FormRow("排序编号:", "<input name='orders' type='text' id='orders' value='" +
                                   Html(Rs->Field("order")) + "'" + std::string(kNumberGuard) +
                                   ">") +
          FormRow("类别类型:", KindSelect(KindOf(Rs->Field("type")))) +
          FormRow("信息个数:", CounterField(Rs->Field("nums"), "?action=countflei&id=" + shown)) +
          FormClose(kBigListAddress));
    Rs->Close();
    Rs.reset();
  });
}

void main::saveeditflei() {
  Trap("saveeditflei", [&] {
    const int32_t id = CheckedQueryNumber("id");
    SaveBigCategory(id);
    Alert(Variant(kBigListAddress), Variant("修改成功"));
  });
}

void main::countflei() {
  Trap("countflei", [&] {
    const Variant id = Variant::Long(CheckedQueryNumber("id"));
    Conn->Execute("Update Bclass set nums=(Select count(*) From info Where bid=?) Where id=?",
                  {id, id});
    RedirectPage(kBigListAddress);
  });
}

// "all" takes the category's posts and small categories with it, "none" the category alone; any
// other mode deletes nothing. Its merchants and the comments of its posts stay.
void main::delflei() {
  Trap("delflei", [&] {
    const Variant given = QueryValue("id");
    types = QueryValue("type");
    const Variant id = Variant::Long(CheckedNumber(given));
    if (!IsGiven(types)) Alert(Variant(""), Variant("获取参数错误"));
    const std::string mode = TextOf(types);
    if (mode == "all" || mode == "none") {
      ado::Transaction transaction(*Conn);
      if (mode == "all") {
        Conn->Execute("Delete From Info Where Bid=?", {id});
        Conn->Execute("Delete From Sclass Where Bid=?", {id});
      }
      Conn->Execute("Delete From Bclass Where id=?", {id});
      transaction.Commit();
    }
    Rs.reset();
    Alert(Variant(kBigListAddress), Variant(kDeleted));
  });
}

// ---- Small categories ----

void main::sflei() {
  Trap("sflei", [&] {
    const int16_t filter = FilterNumber(QueryValue("types"));
    types = Variant::Integer(filter);
    ado::Params params;
    std::string bids;
    std::string sql = "Select Sclass.*,Bclass.title as btitle From Sclass,Bclass where ";
    if (filter == 1 || filter == 2) {
      sql += "Sclass.type=? and ";
      params.push_back(Variant::Integer(filter));
    } else if (filter == 3) {
      const std::optional<int32_t> big = WholeNumber(QueryValue("bids"));
      if (!big) Raise(err::TypeMismatch);
      sql += "Sclass.bid=? and ";
      params.push_back(Variant::Long(*big));
      bids = std::to_string(*big);
    }
    sql += "Bclass.id=sclass.bid Order by sclass.type,sclass.bid,sclass.id asc";
    strSql = Variant(sql);
    Rs = CreateRecordset();
    Rs->Open(sql, *Conn, ado::adOpenKeyset, ado::adLockReadOnly, params);

    Write("\r\n");
    Write(kSmallDeleteScript);
    Write(BlockOpen({"560"}) + TitleRow("大分类列表", 1) + WhiteRow(BigCategoryIndex(*Conn)) +
          WhiteRow(Button(" 添加小分类 ", "?action=addsflei") + "&nbsp;" +
                   Button(" 添加大分类 ", "?action=addflei")) +
          BlockClose() + "\r\n");
    Write("<br>" + BlockOpen({"560"}) + TitleRow("小分类列表", 5));

    PagerState pager;
    if (Rs->Bof() || Rs->Eof()) {
      pager = EmptyPagerState();
      Write(EmptyListRow(5));
    } else {
      WriteLine(std::string(kRowOpen) +
                "<td>名称</td><td>类型</td><td>大分类</td><td>信息个数</td><td>管理项目</td></tr>");
      pager = WritePagerPosition(*Rs);
      ForEachPageRow(*Rs, pager.page_size, [&] {
        const std::string id = Html(Rs->Field("id"));
        const std::string btitle = Html(Rs->Field("btitle"));
        std::string row(kRowOpen);
        row += "<td>" + Html(Rs->Field("title")) + "</td><td>";
        switch (KindOf(Rs->Field("type"))) {
          case 1:
            row += "<a href='?action=sflei&types=1' title='点击浏览分类信息型的小类'>分类信息</a>";
            break;
          case 2:
            row += "<a href='?action=sflei&types=2' title='点击浏览商家黄页型的小类'>商家黄页</a>";
            break;
        }
        row += "</td><td><a href='?action=sflei&types=3&bids=" + Html(Rs->Field("bid")) +
               "' title='点击浏览" + btitle + "所有的小类'>" + btitle + "</a></td><td>" +
               Html(Rs->Field("nums")) + "</td><td>" + RowIcons("countsflei", "editsflei", id) +
               "</td></tr>";
        WriteLine(row);
      });
    }
    Write(BlockClose() + "<br>");
    WritePager(pager, "?action=sflei&types=" + std::to_string(filter) + "&bids=" + bids + "&");
    Rs->Close();
    Rs.reset();
  });
}

void main::addsflei() {
  Trap("addsflei", [&] {
    Write(FormOpen("?action=saveaddsflei") + BlockOpen({"560"}) + TitleRow("添加小分类信息", 2) +
          FormRow("分类名称:", TitleField(Variant(""))) +
          FormRow("所属大类:", BigCategorySelect(*Conn, Variant())) +
          FormRow("类别类型:", KindSelect(1)) + FormRow("所用编辑器:", FormTypeSelect(Variant(1))) +
          FormRow("信息个数:", CounterField(Variant("0"), {})) + FormClose(kSmallListAddress));
  });
}

// Checks the posted small category in the fixed order and stores it as a new row, or over the row
// `id` when one is given. The big category is not looked up: any number is stored.
void main::SaveSmallCategory(std::optional<int32_t> id) {
  const Variant title = InSql(Request().Form("title"));
  const Variant bid = InSql(Request().Form("Bid"));
  const Variant editor = InSql(Request().Form("Editor"));
  types = InSql(Request().Form("type"));
  if (!IsGiven(title)) Alert(Variant(""), Variant("请输入名称"));
  if (!IsNumber(bid)) Alert(Variant(""), Variant("正确选择大类"));
  if (!IsNumber(editor)) Alert(Variant(""), Variant("正确选择编辑器"));
  if (!IsNumber(types)) Alert(Variant(""), Variant("正确选择类型"));
  if (TitleTaken(*Conn, "Sclass", title, id)) Alert(Variant(""), Variant("名字重复"));
  const ado::Params values{title, StoredNumber(bid), StoredNumber(editor), StoredNumber(types)};
  if (id) {
    ado::Params params = values;
    params.push_back(Variant::Long(*id));
    Conn->Execute("Update Sclass set title=?,Bid=?,Editor=?,type=? Where id=?", params);
  } else {
    Conn->Execute("Insert into Sclass (title,Bid,Editor,type,nums) values(?,?,?,?,0)", values);
  }
}

void main::saveaddsflei() {
  Trap("saveaddsflei", [&] {
    SaveSmallCategory(std::nullopt);
    Alert(Variant(kSmallListAddress), Variant("添加成功"));
  });
}

void main::editsflei() {
  Trap("editsflei", [&] {
    const Variant given = QueryValue("id");
    const int32_t id = CheckedNumber(given);
    Rs = CreateRecordset();
    Rs->Open("Select * From Sclass Where id=?", *Conn, ado::adOpenKeyset, ado::adLockReadOnly,
             {Variant::Long(id)});
    const std::string shown = Html(given);
    Write(FormOpen("?action=saveeditsflei&id=" + shown) + BlockOpen({"560"}) +
          TitleRow("编辑分类信息", 2));
    // An id that names no row stops here, at the first field, through the trap.
    Write(FormRow("分类名称:", TitleField(Rs->Field("title"))));
    Write(FormRow("所属大类:", BigCategorySelect(*Conn, Rs->Field("bid"))) +
          FormRow("类别类型:", KindSelect(KindOf(Rs->Field("type")))) +
          FormRow("所用编辑器:", FormTypeSelect(Rs->Field("Editor"))) +
          FormRow("信息个数:", CounterField(Rs->Field("nums"), "?action=countsflei&id=" + shown)) +
          FormClose(kSmallListAddress));
    Rs->Close();
    Rs.reset();
  });
}

void main::saveeditsflei() {
  Trap("saveeditsflei", [&] {
    const int32_t id = CheckedQueryNumber("id");
    SaveSmallCategory(id);
    Alert(Variant(kSmallListAddress), Variant("修改成功"));
  });
}

void main::countsflei() {
  Trap("countsflei", [&] {
    const Variant id = Variant::Long(CheckedQueryNumber("id"));
    Conn->Execute("Update Sclass set nums=(Select count(*) From info Where Sid=?) Where id=?",
                  {id, id});
    RedirectPage(kSmallListAddress);
  });
}

// The small category goes with its posts; its merchants, the comments of its posts and its big
// category's counter stay.
void main::delsflei() {
  Trap("delsflei", [&] {
    const Variant id = Variant::Long(CheckedQueryNumber("ids"));
    ado::Transaction transaction(*Conn);
    Conn->Execute("Delete From Info Where sid=?", {id});
    Conn->Execute("Delete From Sclass Where id=?", {id});
    transaction.Commit();
    Rs.reset();
    Alert(Variant(kSmallListAddress), Variant(kDeleted));
  });
}

}  // namespace kestro
