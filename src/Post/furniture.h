// The public page's furniture, written once for the choosers and the posting forms: the title
// strip of a block's heading, the spacer tables and the grey rule under a block, and the encoding
// of a value inside a script string (Html, for element text and attributes, is common/html.h).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/html.h"
#include "platform/ado/ado.h"
#include "platform/variant.h"

namespace kestro::postpage {

// The recordset a page variable holds; raises "object required" when it holds none.
ado::Recordset& Need(const std::shared_ptr<ado::Recordset>& rs);

// A value's text inside a single-quoted script string that stands in an attribute value.
std::string ScriptInAttribute(const Variant& value);

// The heading bar of a block: one row of the pictures m_7, m_4, the title cell on m_6 (class
// e_title, aligned by `align`) and m_5. The opening ends inside the title cell, so the caller
// writes the title (or builds it step by step) and then the closing.
std::string TitleStripOpen(std::string_view align);
const std::string& TitleStripClose();

// A table of the given width with one empty row of the given height.
std::string SpacerTable(std::string_view width, std::string_view height, bool centred);
// The full-width grey rule, one pixel high.
const std::string& GreyRule();

// The 776-pixel frame the choosers and the forms stand in: its one top-aligned cell, 73% wide, and
// the 4-pixel spacer that opens it.
const std::string& FrameOpen();
// Closes the frame, then the 18-pixel spacer under it.
const std::string& FrameClose();

// ---- Pieces the posting forms share ----

// Shows or hides the picture upload frame.
inline constexpr std::string_view kPictureLink =
    "<a style=\"cursor:pointer\" onclick=\"var t=document.getElementById('img');"
    "t.style.display=t.style.display=='none'?'block':'none'\">增加图片</a>";
// The upload frame, hidden until the picture link shows it; the picture travels through the
// outside upload page, not as a field of the form.
inline constexpr std::string_view kPictureFrame =
    "<table id=\"img\" style=\"display:none\" border=\"0\" cellpadding=\"0\" "
    "cellspacing=\"0\"><tr><td><iframe name=\"offer\" src=\"system.asp?action=up\" "
    "scrolling=\"no\" width=\"95%\" height=\"26\" frameborder=\"0\"></iframe></td></tr></table>";
// The warning row's cell under the description.
inline constexpr std::string_view kContactWarning =
    "<td class=\"m5\">请勿在以上内容中填手机/电话,否则被视为非法信息!</td>";

// The location block's label cell.
inline constexpr std::string_view kLocationLabel =
    "<td class=\"m6\">所在地：<span class=\"nums\">可不修改,表示在本地区发布。</span></td>";
// What the head's region script fills on a whole-country site, and the three fields beside it.
inline constexpr std::string_view kRegionElements =
    "<span id=\"city\"></span><span id=\"area\"></span><input type=\"hidden\" name=\"as\" "
    "/><input type=\"hidden\" name=\"bs\" /><input type=\"hidden\" name=\"cs\" />";

}  // namespace kestro::postpage
