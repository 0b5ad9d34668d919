// The console's entry: the lead-in and prelude, the style-sheet line, the administrator-session
// gate and the dispatch of the operation key over the table of operations; and the console's
// query-value helpers.
#include "Manage/main/main.h"

#include <iterator>

#include "Manage/main/furniture.h"
#include "common/session_keys.h"

namespace kestro {

namespace {

struct Operation {
  std::string_view name;
  void (main::*run)();
};

// Compared in this order, exactly (case included); the first equal name runs.
constexpr Operation kOperations[] = {
    {"changgui", &main::changgui},
    {"savechanggui", &main::savechanggui},
    {"changgui1", &main::changgui1},
    {"savechanggui1", &main::savechanggui1},
    {"userlist", &main::userlist},
    {"flei", &main::flei},
    {"edituserinfo", &main::edituserinfo},
    {"saveuserinfo", &main::saveuserinfo},
    {"deluser", &main::deluser},
    {"adduser", &main::adduser},
    {"saveadduser", &main::saveadduser},
    {"editflei", &main::editflei},
    {"countflei", &main::countflei},
    {"saveeditflei", &main::saveeditflei},
    {"delflei", &main::delflei},
    {"addflei", &main::addflei},
    {"saveaddflei", &main::saveaddflei},
    {"sflei", &main::sflei},
    {"countsflei", &main::countsflei},
    {"editsflei", &main::editsflei},
    {"saveeditsflei", &main::saveeditsflei},
    {"delsflei", &main::delsflei},
    {"addsflei", &main::addsflei},
    {"saveaddsflei", &main::saveaddsflei},
    {"infolist", &main::infolist},
    {"shanglist", &main::shanglist},
    {"editfinfo", &main::editfinfo},
    {"saveeditfinfo", &main::saveeditfinfo},
    {"delfinfo", &main::delfinfo},
    {"editsinfo", &main::editsinfo},
    {"saveeditsinfo", &main::saveeditsinfo},
    {"delsinfo", &main::delsinfo},
    {"addlink", &main::addlink},
    {"saveaddlink", &main::saveaddlink},
    {"linklist", &main::linklist},
    {"editlinfo", &main::editlinfo},
    {"saveeditlink", &main::saveeditlink},
    {"dellinfo", &main::dellinfo},
    {"usertousu", &main::usertousu},
    {"yanzhengtousu", &main::yanzhengtousu},
    {"tuijianinfo", &main::tuijianinfo},
    {"untuijianinfo", &main::untuijianinfo},
    {"huandengpian", &main::huandengpian},
    {"dohdp", &main::dohdp},
    {"bbshuandengpian", &main::bbshuandengpian},
    {"bbsdohdp", &main::bbsdohdp},
    {"batDelinfo", &main::batDelinfo},
    {"batDelinfos", &main::batDelinfos},
    {"hengguanggao", &main::hengguanggao},
    {"savehengfu", &main::savehengfu},
    {"batShenhe", &main::batShenhe},
};
// The console has 51 operations; a name missing here would run nothing.
static_assert(std::size(kOperations) == 51);

}  // namespace

main::main(const PageContext& context) : AdminPage(context, "\\Manage\\main.asp") {}

void main::AspClassInit() {
  RunEntry([&] {
    bool ready = false;
    Trap("AspClassInit", [&] {
      Write("\r\n");
      Server().SetScriptTimeout(5000);
      Write("\r\n");
      PreludeSettings();
      ready = true;
    });
    if (!ready) return;
    PreludeConfiguration();
    Dispatch();
  });
}

void main::Dispatch() {
  PassOver(
      [&] { WriteLine("<link href=\"images/css.css\" rel=\"stylesheet\" type=\"text/css\">"); });

  // Any non-empty value passes. A value that cannot be read, or a Null one, counts as no session.
  if (TestPassOver([&] { return TextOf(Session().Get(kSignedInKey)).empty(); })) {
    PassOver([&] { Response().Redirect("index.asp?action=Logout"); });
    RaisePageEnd();
  }

  // The key comes from the query string alone: the form, and with it an upload's body, stays
  // unread for the operation.
  PassOver([&] { action = InSql(Request().QueryString("action")); });
  PassOver([&] {
    if (!action.IsString()) return;
    for (const Operation& op : kOperations) {
      if (op.name != action.str()) continue;
      (this->*op.run)();
      break;
    }
  });
  PassOver([&] { Write("\r\n"); });
}

Variant main::QueryValue(std::string_view name) {
  return InSql(Request().QueryString(name));
}

int32_t main::CheckedNumber(const Variant& value, std::string_view message) {
  const std::optional<int32_t> n = console::WholeNumber(value);
  if (!n) Alert(Variant(""), Variant(std::string(message)));
  return *n;
}

int32_t main::CheckedQueryNumber(std::string_view key, std::string_view message) {
  return CheckedNumber(QueryValue(key), message);
}

}  // namespace kestro
