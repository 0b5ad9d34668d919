// The console's page furniture, written once for every console list and form: the two-table block a
// list or form stands in, its title row, white rows, form rows and buttons, row icons, the batch
// form's tick boxes and buttons, the empty-list row and the category link bars.
//
// Each function gives HTML text for the caller to write. Texts passed in go out as they are: a
// caller passes database and request text through Html() first, and passes addresses and labels of
// its own unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/html.h"
#include "platform/ado/ado.h"
#include "platform/variant.h"

namespace kestro::console {

// ---- Request values that reach SQL ----

// A record id or list entry: a whole number (optional sign, digits) within 32 bits, nothing else.
std::optional<int32_t> WholeNumber(const Variant& value);
// A category filter: 0 when empty, else a whole number within 16 bits. Raises type mismatch (13)
// for anything else and overflow (6) for a whole number out of range, as the 16-bit conversion
// does.
int16_t FilterNumber(const Variant& value);

// ---- Lookups ----

// Whether a statement finds a row. The database's own comparison decides, so letter case counts as
// the column's collation says.
bool FindsRow(ado::Connection& conn, const std::string& sql, const ado::Params& params);
// Whether a row of `table` other than `except` (the edited row's id, if any) has the title.
bool TitleTaken(ado::Connection& conn, std::string_view table, const Variant& title,
                std::optional<int32_t> except);

// ---- Blocks ----

// A block is an outer table (centred, borderless, no padding or spacing) whose one cell holds the
// inner table of the same width on a grey ground, so the grey shows as thin rules between white
// cells.
struct Block {
  std::string_view width;             // "100%", "560", "660"
  int cellpadding = 5;                // of the inner table
  std::string_view outer_id = {};     // element id of the outer table
  std::string_view outer_style = {};  // style of the outer table
};
std::string BlockOpen(const Block& block);
std::string BlockClose();

enum class TitleStyle { Bold, Strong };
// The first row of an inner table: the title spanning `columns` cells.
std::string TitleRow(std::string_view title, int columns, TitleStyle style = TitleStyle::Bold);
// One white row whose single cell spans `columns` cells.
std::string WhiteRow(std::string_view content, int columns = 1);
// The row of a list with no rows.
std::string EmptyListRow(int columns);

// ---- Forms ----

// A labelled field: the label ends in ":" ("信息标题:").
std::string FormRow(std::string_view label, std::string_view field);
// A row whose one cell spans both columns (a text area).
std::string FormWideRow(std::string_view content);
// A text input named `name` (its id too) holding `value`, which the caller has encoded; without a
// value it has no value attribute. `more` adds attributes after the value (" size='40'").
std::string TextInput(std::string_view name, std::optional<std::string_view> value = std::nullopt,
                      std::string_view more = {});
// The submit button " 提交信息 " and the button " 查看列表 " that goes to `list_address`.
std::string FormButtons(std::string_view list_address);

// The attributes of a number field that undo a keystroke or paste leaving it no number (the server
// checks the value again when it is saved).
inline constexpr std::string_view kNumberGuard =
    " onkeyup=\"if(isNaN(value))execCommand('undo')\" "
    "onafterpaste=\"if(isNaN(value))execCommand('undo')\"";

// ---- Row icons ----

// The ideographic space between the icons of a row.
inline constexpr std::string_view kIconGap = "\u3000";
// A link with a title around "images/<icon>.gif": edit, del, icon1 (recommend), icon6 (end of
// recommendation), icon3 (complaint cleared), icon4 (delete the complained post), count, mail.
std::string IconLink(std::string_view href, std::string_view title, std::string_view icon);
// The picture alone with its title (icon5: a complaint with nothing to do).
std::string IconImage(std::string_view icon, std::string_view title);

// ---- Batch forms ----

// The tick box of a row; the host joins the ticked values with ", ".
std::string TickBox(const Variant& id);
// The script defining selectAll(), which inverts every tick box `pm_id` of the form `form2` and
// switches the button `selectall` between "全选" and "取消". `more` adds further functions.
std::string SelectAllScript(std::string_view more = {});
// The button that runs selectAll(); a click gives it the focus, and it gives the focus up at once.
std::string SelectAllButton();
// The submit button "删除所选" of the batch form.
std::string DeleteTickedButton();

// The row loop of a paged list: calls `write_row` for at most `page_size` rows from where the
// pager stood the recordset, stopping at its end. It does not move past the page's last row, which
// would make the recordset fetch the rows after the page for nothing.
template <class WriteRow>
void ForEachPageRow(ado::Recordset& rs, int64_t page_size, WriteRow write_row) {
  for (int64_t row = 0; row < page_size && !rs.Eof(); ++row) {
    write_row();
    if (row + 1 < page_size) rs.MoveNext();
  }
}

// The template of the lists' added-time column.
inline constexpr std::string_view kListDateTemplate = "{y}-{M}-{D} {H}:{MI}.{S}";

// ---- Category bars ----

// What a list's category bars link to and say.
struct CategoryBars {
  int kind;                       // category kind: 1 classified posts, 2 merchants
  std::string_view action;        // the list's operation
  std::string_view big_suffix;    // after "点击浏览" and the title, in a big category's tooltip
  std::string_view small_suffix;  // the same for a small category
};
inline constexpr CategoryBars kPostBars{1, "infolist", "所有的小分类以及分类信息", "所有的信息"};
inline constexpr CategoryBars kMerchantBars{2, "shanglist", "所有的小分类以及商户信息",
                                            "所有的商户信息"};

// The separator after the i-th entry (from 1) of `count`: "<br>" after every seventh, "|" between
// the others, nothing after the last.
std::string_view BarSeparator(size_t i, size_t count);
// The links of a bar joined with their separators.
std::string JoinBar(const std::vector<std::string>& links);
// The big categories of the kind, by id, each opening the list filtered by it.
std::string BigCategoryBar(ado::Connection& conn, const CategoryBars& bars);
// The small categories of the kind within big category `big`, by id; "请选择大分类" when there
// are none.
std::string SmallCategoryBar(ado::Connection& conn, const CategoryBars& bars, int16_t big);

// The big and small category cells of a list row, each linking to the list filtered by it.
std::string CategoryCells(std::string_view action, const Variant& bid, const Variant& sid,
                          const Variant& btitle, const Variant& stitle);

}  // namespace kestro::console
