// The category choosers: the big categories of a kind, each with its small categories, every small
// category a link into the posting route carrying the form type that decides the form.
#include <string>
#include <string_view>

#include "Post/Post.h"
#include "Post/furniture.h"
#include "platform/text.h"

namespace kestro {

using namespace postpage;

namespace {

// The merchant block closes a row of the grid after every sixth big category.
constexpr int kMerchantRow = 6;

std::string BigCategoryStatement(int kind) {
  return "Select * From Bclass Where type=" + std::to_string(kind) + " Order by \"order\" asc";
}

}  // namespace

void Post::list() {
  Trap("list", [&] {
    Write("\r\n");
    WriteChooserBlock("请选择类别", 1);
    WriteChooserTail();
  });
}

void Post::shanghulist() {
  Trap("shanghulist", [&] {
    Write("\r\n");
    WriteChooserBlock("商家黄页类", 2);
    WriteLine("<br>");
    WriteChooserBlock("分类信息", 1);
    WriteChooserTail();
    Write("\r\n");
  });
}

// One chooser block: the heading with the block's title, then the grid of the kind's big
// categories by their order, each cell holding the big category's name and its small categories,
// shortest name first.
void Post::WriteChooserBlock(std::string_view title, int kind) {
  Write(FrameOpen());
  WriteLines({
      "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">",
      "<tr>",
      "<td width=\"140\" align=\"right\">",
  });
  Write({TitleStripOpen("center"), title, TitleStripClose()});
  WriteLines({
      "</td>",
      "<td class=\"dline\">&nbsp;请直接选择类别↓</td>",
      "</tr>",
      "</table>",
      "<table width=\"100%\" border=\"0\" cellpadding=\"4\" cellspacing=\"0\">",
      "<tr>",
      "<td class=\"lline\">",
  });

  Rs = CreateRecordset();
  Rs->Open(BigCategoryStatement(kind), *Conn, ado::adOpenKeyset, ado::adLockReadOnly);
  if (Rs->Bof() || Rs->Eof()) {
    Write("暂无分类");
  } else {
    Write(
        "<table width='100%' border='0' cellspacing='0' cellpadding='7'><tr align=center><td "
        "valign=top>");
    std::shared_ptr<ado::Recordset> smalls = CreateRecordset();
    const int64_t count = Rs->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
      i = Variant::Long(static_cast<int32_t>(n));
      if (Rs->Bof() || Rs->Eof()) break;
      const Variant big_id = Rs->Field("id");
      Write({"<span class='f_title'>", Html(Rs->Field("title")), "</span><br><br>"});
      smalls->Open("Select * From Sclass Where bid=? Order by len(title) asc", *Conn,
                   ado::adOpenKeyset, ado::adLockReadOnly, {Variant::Long(CLng(big_id))});
      const std::string big = ScriptInAttribute(big_id);
      while (!smalls->Bof() && !smalls->Eof()) {
        // A small category's name; a click opens the posting route
        // "?main,<big>,<small>,<form type>".
        Write({"<span class='abg' onclick=\"window.location.href='?main,", big, ",",
               ScriptInAttribute(smalls->Field("id")), ",",
               ScriptInAttribute(smalls->Field("Editor")),
               "'\" onmouseover=\"this.className='abg1'\" onmouseout=\"this.className='abg'\">",
               Html(smalls->Field("title")), "</span><br>"});
        smalls->MoveNext();
      }
      smalls->Close();
      Write("</td><td valign=top>");
      if (kind == 2 && n % kMerchantRow == 0) Write("</tr><tr align=center><td valign=top>");
      Rs->MoveNext();
    }
    smalls.reset();
    Write("</td></tr></table>");
  }
  Rs->Close();
  Rs.reset();

  WriteLines({
      "</td>",
      "</tr>",
      "</table>",
  });
  Write(FrameClose());
}

// The grey rule, then the region pickers' two elements, hidden: the head's region script fills
// them on a whole-country site.
void Post::WriteChooserTail() {
  Write(GreyRule());
  WriteLine("<div style=\"display:none\"><span id=\"city\"></span><span id=\"area\"></span></div>");
}

}  // namespace kestro
