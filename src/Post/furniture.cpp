// The public page's shared furniture: title strip, spacers, grey rule, frame and encoders. The
// pieces that never change are built once and written from there.
#include "Post/furniture.h"

#include "common/page.h"
#include "platform/text.h"

namespace kestro::postpage {

// The raise turns an empty pointer into an error that the keyword steps can pass over, where
// dereferencing it would be undefined. The reference lasts only while some shared pointer still
// holds the recordset.
ado::Recordset& Need(const std::shared_ptr<ado::Recordset>& rs) {
  if (!rs) Raise(err::ObjectRequired, "Object required");
  return *rs;
}

// The order matters: the browser decodes the attribute before the script is parsed, so script
// escaping goes innermost. Swapped, a quote already made an entity would slip past the script step
// and decode to a bare quote.
std::string ScriptInAttribute(const Variant& value) {
  return HtmlEncode(ScriptStringEscape(TextOf(value)));
}

// The title cell's tag stays outside Lines so that no line break precedes the title.
std::string TitleStripOpen(std::string_view align) {
  return Lines({
             "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\">",
             "<tr>",
             "<td><img src=\"images/m_7.gif\" width=\"41\" height=\"29\" alt=\"\" /></td>",
             "<td><img src=\"images/m_4.gif\" width=\"9\" height=\"29\" alt=\"\" /></td>",
         }) +
         "<td align=\"" + std::string(align) +
         "\" background=\"images/m_6.gif\" class=\"e_title\">";
}

const std::string& TitleStripClose() {
  static const std::string text = Lines({
      "</td>",
      "<td><img src=\"images/m_5.gif\" width=\"9\" height=\"29\" alt=\"\" /></td>",
      "</tr>",
      "</table>",
  });
  return text;
}

std::string SpacerTable(std::string_view width, std::string_view height, bool centred) {
  return Lines({
      "<table width=\"" + std::string(width) + "\" border=\"0\"" +
          (centred ? " align=\"center\"" : "") + " cellpadding=\"0\" cellspacing=\"0\">",
      "<tr>",
      "<td height=\"" + std::string(height) + "\"></td>",
      "</tr>",
      "</table>",
  });
}

const std::string& GreyRule() {
  static const std::string text = Lines({
      "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\" "
      "bgcolor=\"#D4D0C8\">",
      "<tr>",
      "<td height=\"1\"></td>",
      "</tr>",
      "</table>",
  });
  return text;
}

const std::string& FrameOpen() {
  static const std::string text =
      Lines({
          "<table width=\"776\" border=\"0\" align=\"center\" cellpadding=\"0\" "
          "cellspacing=\"0\">",
          "<tr>",
          "<td width=\"73%\" valign=\"top\">",
      }) +
      SpacerTable("100%", "4", false);
  return text;
}

const std::string& FrameClose() {
  static const std::string text = Lines({
                                      "</td>",
                                      "</tr>",
                                      "</table>",
                                  }) +
                                  SpacerTable("776", "18", true);
  return text;
}

}  // namespace kestro::postpage
