// The list pager of the console's paged lists: positioning the list's recordset on the requested
// page, and the navigation row under the list (count line, window of page numbers, first and last
// links, jump select).
//
// Page numbers are 64-bit here, so lists of any length page correctly; a requested page that is
// too large to be a number, or beyond the list, shows the last page, and one below 1 shows the
// first.
#include <algorithm>
#include <limits>

#include "Manage/main/main.h"
#include "platform/text.h"

namespace kestro {

namespace {

constexpr int64_t kWindowLength = 9;  // page numbers written when there are enough pages
constexpr int64_t kWindowReach = 4;   // numbers on each side of the current page

// The page a request asks for: 1 for "0", a non-number or anything below 1; the largest page for a
// number too large to convert (the caller then clamps it to the page count).
int64_t RequestedPage(const std::string& text) {
  if (text == "0" || !IsNumericText(text)) return 1;
  int64_t page;
  try {
    page = CLng(Variant(text));
  } catch (const ScriptError&) {
    page = text[0] == '-' ? 1 : std::numeric_limits<int64_t>::max();
  }
  return std::max<int64_t>(page, 1);
}

}  // namespace

main::PagerState main::WritePagerPosition(ado::Recordset& rs) {
  std::string text = Trim(TextOf(Request().Form("page")));
  if (text.empty()) text = Trim(TextOf(Request().QueryString("page")));
  PagerState state;
  state.page = RequestedPage(text);
  rs.SetPageSize(CLng(pagenum));
  state.page_size = rs.PageSize();
  state.page_count = rs.PageCount();
  state.record_count = rs.RecordCount();
  state.page = std::max<int64_t>(std::min(state.page, state.page_count), 1);
  rs.SetAbsolutePage(state.page);
  return state;
}

main::PagerState main::EmptyPagerState() {
  PagerState state;
  state.page_size = CLng(pagenum);
  return state;
}

void main::WritePager(const PagerState& state, std::string_view base,
                      PagerSelectClass select_class) {
  const int64_t count = std::max<int64_t>(state.page_count, 1);
  const int64_t page = state.page;
  const std::string page_text = std::to_string(page);
  const std::string count_text = std::to_string(count);

  int64_t start = 1, end = count;
  if (count >= kWindowLength) {
    if (page > kWindowReach) {
      start = page - kWindowReach;
      if (page <= count - kWindowReach) {
        end = page + kWindowReach;
      } else {
        end = count;
        start = count - kWindowReach;
      }
    } else {
      end = kWindowLength;
    }
  }

  std::string out = "<table border=0 align=center cellpadding=0 cellspacing=0><tr><td>\r\n";
  out += "第" + page_text + "页/共" + count_text + "页,每页" + std::to_string(state.page_size) +
         "条/共" + std::to_string(state.record_count) + "条记录</td><td>&nbsp;";
  if (start > 1) {
    out += "<a title=首页 href='";
    out += base;
    out += "'><font face=webdings>9</font></a>";
  }
  for (int64_t n = start; n <= end; ++n) {
    const std::string number = std::to_string(n);
    if (n == page) {
      out += "[<b>" + number + "</b>]&nbsp;";
    } else {
      out += "[<a href='";
      out += base;
      out += "page=" + number + "'>" + number + "</a>]&nbsp;";
    }
  }
  if (end < count) {
    out += "<a title=末页 href='";
    out += base;
    out += "page=" + count_text + "'><font face=webdings>:</font></a>";
  }
  out += "</td><form name='changepage' method='post' action=''><td align='right'>&nbsp;\r\n";
  out +=
      select_class == PagerSelectClass::Quoted ? "<span class='select1'>" : "<span class=select1>";
  out += "<select name='page' onchange='document.changepage.submit();'>\r\n";
  // The select lists every page, so a long list's select is most of the page: write it in one go.
  out.reserve(out.size() + static_cast<size_t>(count) * 64);
  for (int64_t n = 1; n <= count; ++n) {
    const std::string number = std::to_string(n);
    out.append("<option value='").append(number).append(n == page ? "' selected" : "'");
    out.append(">跳转到第").append(number).append("页</option>\r\n");
  }
  out += "</select></span></td></form></tr></table>";
  Write(out);
}

}  // namespace kestro
