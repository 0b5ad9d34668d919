// The console's page furniture: lookups, blocks, rows, buttons, icons, batch forms and category
// bars.
#include "Manage/main/furniture.h"

#include "platform/text.h"

namespace kestro::console {

namespace {

// A span of 1 or less gives no attribute; 6 gives " colspan='6'". The leading space lets callers
// append it straight after another attribute.
std::string ColumnSpan(int columns) {
  return columns > 1 ? " colspan='" + std::to_string(columns) + "'" : std::string();
}

}  // namespace

// Only a string variant is parsed. Null, empty and numeric variants count as no number, so str()
// is reached only when there is a string to read.
std::optional<int32_t> WholeNumber(const Variant& value) {
  if (!value.IsString()) return std::nullopt;
  return ParseWholeNumber(value.str());
}

// Traced: "" gives 0, "12" gives 12, "12.5" raises type mismatch, "40000" parses but raises
// overflow at the 16-bit test.
int16_t FilterNumber(const Variant& value) {
  const std::string text = TextOf(value);
  if (text.empty()) return 0;
  const std::optional<int32_t> n = ParseWholeNumber(text);
  if (!n) {
    // The parser's failure doesn't say why it failed. Numeric text without a point, such as
    // "99999999999", is a whole number too big for 32 bits, hence overflow; the rest is a type
    // mismatch.
    const bool whole = IsNumericText(text) && text.find('.') == std::string::npos;
    Raise(whole ? err::Overflow : err::TypeMismatch);
  }
  if (*n < INT16_MIN || *n > INT16_MAX) Raise(err::Overflow);
  return static_cast<int16_t>(*n);
}

bool FindsRow(ado::Connection& conn, const std::string& sql, const ado::Params& params) {
  ado::Recordset rs;
  rs.Open(sql, conn, ado::adOpenKeyset, ado::adLockReadOnly, params);
  // Nothing has moved the cursor since Open, so standing at the end here means the statement found
  // no rows.
  const bool found = !rs.Eof();
  rs.Close();
  return found;
}

// The table name is joined into the SQL text, because a placeholder can't stand for an identifier;
// it must be a name of the caller's own, never request text. The title and id are bound.
bool TitleTaken(ado::Connection& conn, std::string_view table, const Variant& title,
                std::optional<int32_t> except) {
  std::string sql = "Select id From " + std::string(table) + " Where title=?";
  ado::Params params{title};
  // Leaving out the edited row lets a record be saved with its title unchanged. The id is pushed
  // after the title because parameters fill the question marks in order.
  if (except) {
    sql += " and id<>?";
    params.push_back(Variant::Long(*except));
  }
  return FindsRow(conn, sql, params);
}

// Leaves the outer table, its row and cell, and the inner table open. The caller writes whole rows
// next and then BlockClose(), which closes these in reverse order. The id and style attributes
// appear only when given.
std::string BlockOpen(const Block& block) {
  std::string out = "<table width='";
  out += block.width;
  out += "' border='0' align='center' cellpadding='0' cellspacing='0'";
  if (!block.outer_id.empty()) {
    out += " id='";
    out += block.outer_id;
    out += "'";
  }
  if (!block.outer_style.empty()) {
    out += " style='";
    out += block.outer_style;
    out += "'";
  }
  out += "><tr><td><table width='";
  out += block.width;
  out += "' border='0' align='center' cellpadding='" + std::to_string(block.cellpadding) +
         "' cellspacing='1' bgcolor='#CCCCCC'>\r\n";
  return out;
}

std::string BlockClose() {
  return "</table></td></tr></table>";
}

std::string TitleRow(std::string_view title, int columns, TitleStyle style) {
  const bool bold = style == TitleStyle::Bold;
  std::string out = "<tr bgcolor='#EFEFE7'><td height='22'" + ColumnSpan(columns) + ">";
  out += bold ? "<b>" : "<strong>";
  out += title;
  out += bold ? "</b>" : "</strong>";
  out += "</td></tr>\r\n";
  return out;
}

std::string WhiteRow(std::string_view content, int columns) {
  std::string out = "<tr><td bgcolor='#FFFFFF'" + ColumnSpan(columns) + ">";
  out += content;
  out += "</td></tr>";
  return out;
}

// The cell's white covers the row's grey.
std::string EmptyListRow(int columns) {
  return "<tr bgcolor='#EFEFE7'><td height='22'" + ColumnSpan(columns) +
         " bgcolor='#FFFFFF'>暂时没有信息</td></tr>";
}

std::string FormRow(std::string_view label, std::string_view field) {
  std::string out = "<tr bgcolor='#EFEFE7'><td height='22' align='center' bgcolor='#FFFFFF'>";
  out += label;
  out += "</td><td height='22' bgcolor='#FFFFFF'>";
  out += field;
  out += "</td></tr>\r\n";
  return out;
}

std::string FormWideRow(std::string_view content) {
  std::string out = "<tr bgcolor='#EFEFE7'><td colspan='2' bgcolor='#FFFFFF'>";
  out += content;
  out += "</td></tr>\r\n";
  return out;
}

std::string TextInput(std::string_view name, std::optional<std::string_view> value,
                      std::string_view more) {
  std::string out = "<input name='";
  out += name;
  out += "' type='text' id='";
  out += name;
  out += "'";
  // No value and an empty value differ: without one the attribute is left out, with "" it is
  // written as value=''.
  if (value) {
    out += " value='";
    out += *value;
    out += "'";
  }
  // Follows the last attribute directly, so the text must bring its own leading space.
  out += more;
  out += ">";
  return out;
}

// The address lands in a single-quoted script string inside a double-quoted attribute, so it must
// hold neither kind of quote.
std::string FormButtons(std::string_view list_address) {
  std::string out =
      "<input type='submit' name='Submit' value=' 提交信息 '>&nbsp;"
      "<input type='button' name='Submit2' value=' 查看列表 ' onclick=\"location.href='";
  out += list_address;
  out += "';\">";
  return out;
}

std::string IconLink(std::string_view href, std::string_view title, std::string_view icon) {
  std::string out = "<a href='";
  out += href;
  out += "' title='";
  out += title;
  out += "'><img src='images/";
  out += icon;
  out += ".gif' border=0></a>";
  return out;
}

std::string IconImage(std::string_view icon, std::string_view title) {
  std::string out = "<img src='images/";
  out += icon;
  out += ".gif' border=0 title='";
  out += title;
  out += "'>";
  return out;
}

// The name must stay pm_id: the select-all scripts look the boxes up by it, and the batch
// operations read the ticked ids from that form field.
std::string TickBox(const Variant& id) {
  return "<input name='pm_id' type='checkbox' id='pm_id' value='" + Html(id) + "' class='noinp'>";
}

// A form with one tick box yields the element itself, not a collection, so the script wraps it in
// an array before looping. The button lookup expects a single selectall in form2; a list with two
// such buttons needs its own script. The added functions go inside the script element, so they
// come without tags.
std::string SelectAllScript(std::string_view more) {
  std::string out =
      "   <SCRIPT lanuage=\"Javascript\">\r\n"
      "function selectAll() {\r\n"
      "  var boxes = document.form2.pm_id;\r\n"
      "  if (boxes) {\r\n"
      "    if (boxes.length == undefined) boxes = [boxes];\r\n"
      "    for (var i = 0; i < boxes.length; i++) boxes[i].checked = !boxes[i].checked;\r\n"
      "  }\r\n"
      "  var button = document.form2.selectall;\r\n"
      "  button.value = button.value == '全选' ? '取消' : '全选';\r\n"
      "}\r\n";
  out += more;
  out += "   </SCRIPT>\r\n";
  return out;
}

// The script hangs on gaining focus, so the blur is what lets the next click run it again.
std::string SelectAllButton() {
  return "<input type='button' name='selectall' id='selectall' value='全选' "
         "onfocus='selectAll();this.blur();'>";
}

std::string DeleteTickedButton() {
  return "<input type='submit' name='Submit' value='删除所选' onfocus='this.blur();'>";
}

// The entry number counts from 1. For 9 entries: "|" after 1 to 6, "<br>" after 7, "|" after 8,
// nothing after 9.
std::string_view BarSeparator(size_t i, size_t count) {
  if (i % 7 == 0) return "<br>";
  return i < count ? "|" : "";
}

// No links give an empty string, which SmallCategoryBar() uses to tell that there are no
// categories.
std::string JoinBar(const std::vector<std::string>& links) {
  std::string out;
  for (size_t i = 1; i <= links.size(); ++i) {
    out += links[i - 1];
    out += BarSeparator(i, links.size());
  }
  return out;
}

namespace {

// Runs a category query and joins its rows' links with the bar separators.
template <class LinkOf>
std::string Bar(ado::Connection& conn, const std::string& sql, const ado::Params& params,
                LinkOf link_of) {
  // The links are gathered first because a separator depends on the total count. The callback
  // reads the current row and must not move the recordset, as the loop does that itself.
  std::vector<std::string> links;
  ado::Recordset rs;
  rs.Open(sql, conn, ado::adOpenKeyset, ado::adLockReadOnly, params);
  while (!rs.Eof()) {
    links.push_back(link_of(rs));
    rs.MoveNext();
  }
  rs.Close();
  return JoinBar(links);
}

}  // namespace

std::string BigCategoryBar(ado::Connection& conn, const CategoryBars& bars) {
  const std::string sql =
      "Select title,id From Bclass where type=" + std::to_string(bars.kind) + " Order by id";
  return Bar(conn, sql, {}, [&](ado::Recordset& rs) {
    const std::string title = Html(rs["title"]);
    std::string out = "&nbsp;<a onclick=\"location.href='?action=";
    out += bars.action;
    // Sid goes out empty, so the link filters by the big category alone; FilterNumber() reads an
    // empty value as 0.
    out += "&Bid=" + Html(rs["id"]) + "&Sid=';\" title='点击浏览" + title;
    out += bars.big_suffix;
    out += "' style='cursor:hand'>" + title + "</a>&nbsp;";
    return out;
  });
}

std::string SmallCategoryBar(ado::Connection& conn, const CategoryBars& bars, int16_t big) {
  const std::string sql =
      "Select title,id,bid From Sclass where type=" + std::to_string(bars.kind) +
      " and Bid=? Order by id";
  // The kind is an integer from the bar's constants and is joined into the text, while the big
  // category is bound as a 16-bit value, the range FilterNumber() returns.
  std::string out = Bar(conn, sql, {Variant::Integer(big)}, [&](ado::Recordset& rs) {
    const std::string title = Html(rs["title"]);
    std::string link = "&nbsp;<a title='点击浏览" + title;
    link += bars.small_suffix;
    link += "' href='?action=";
    link += bars.action;
    link += "&Bid=" + Html(rs["bid"]) + "&Sid=" + Html(rs["id"]) + "'>" + title + "</a>&nbsp;";
    return link;
  });
  return out.empty() ? "请选择大分类" : out;
}

// The big category's link leaves Sid empty, and the small one's carries both ids. Ids and titles
// are encoded here, so callers pass raw field values; the action goes out as it is.
std::string CategoryCells(std::string_view action, const Variant& bid, const Variant& sid,
                          const Variant& btitle, const Variant& stitle) {
  const std::string b = Html(bid);
  std::string out = "<td align=center><a href='?action=";
  out += action;
  out += "&Bid=" + b + "&Sid='>" + Html(btitle) + "</a></td><td align=center><a href='?action=";
  out += action;
  out += "&Bid=" + b + "&Sid=" + Html(sid) + "'>" + Html(stitle) + "</a></td>";
  return out;
}

}  // namespace kestro::console
