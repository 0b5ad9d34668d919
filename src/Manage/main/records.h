// What the console's post and merchant screens share: the kind of record an edit form and its save
// work on, the form's category selects, the text of the description's text area, the
// description's length rule and the ticked-id lists of the batch forms.
//
// Like the furniture, each function gives HTML text for the caller to write; database text goes
// through Html() on its way in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/variant.h"

namespace kestro::console {

// A post (table info) or a merchant (table shanghu), as its edit form and its save see it.
struct RecordKind {
  int category_kind;              // of the categories its selects offer: 1 posts, 2 merchants
  std::string_view table;         // "info", "shanghu"
  std::string_view form_title;    // the title row of the edit form
  std::string_view save_action;   // the operation the form posts to
  std::string_view list_address;  // where the list button and a successful save go
  // Merchants only: the district row and its test, and the company name kept unique.
  bool merchant;
};
inline constexpr RecordKind kPostRecord{
    1, "info", "编辑分类信息", "saveeditfinfo", "?action=infolist", false};
inline constexpr RecordKind kMerchantRecord{
    2, "shanghu", "编辑商户信息", "saveeditsinfo", "?action=shanglist", true};

// The select `Bid` (big categories) or `Sid` (small categories) of the kind, inside its span: every
// category of that kind, the stored one marked " selected". The small categories are all listed,
// whatever big category they belong to.
enum class CategoryLevel { Big, Small };
std::string CategorySelect(ado::Connection& conn, CategoryLevel level, int kind,
                           const Variant& stored);

// The description as its text area shows it, encoded: each "<br>" that stands before a line feed
// shows as the line break alone, so that the browser posts it back as CR LF and the save turns it
// into the same "<br>" and line feed again. A text that starts with a line break gets one more,
// which the browser drops after the opening tag.
std::string TextAreaText(const Variant& stored);

// Text encoded for the page with its stored "<br>" line breaks kept as line breaks (a complaint's
// reason, cleaned from a text area where it was posted).
std::string HtmlWithBreaks(const Variant& value);

// The longest description the console stores, in characters of the cleaned text.
inline constexpr int64_t kMaxTextLength = 4000;
// Whether a cleaned description has 1 to 4000 characters (UTF-16 units; a CR LF line break, which
// cleaning turned into "<br>" and the line feed, counts five).
bool TextLengthAccepted(const Variant& cleaned);

// The ticked ids of a batch form, the field as the host joined it: blanks removed, then whole
// numbers separated by ",". Empty when nothing was ticked; raises type mismatch (13) for an entry
// that is no whole number. The ids come back as parameters and their "?" marks.
struct IdList {
  ado::Params ids;
  std::string marks;  // "?,?,?"
};
IdList TickedIds(const Variant& field);

}  // namespace kestro::console
