// The console's entry: the lead-in and prelude, the style-sheet line, the administrator-session
// gate and the dispatch of the operation key over the table of 51 operations.
#include "Manage/main/main.h"

#include <iterator>

namespace kestro {

namespace {

struct Operation {
  std::string_view name;
  void (main::*run)();  // null while the operation is not built: its name then runs nothing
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
static_assert(std::size(kOperations) == 51);

}  // namespace

main::main(asp::ObjectContext& context) : AdminPage(context, "\\Manage\\main.asp") {}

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
  if (TestPassOver([&] { return TextOf(Session().Get("adminuser")).empty(); })) {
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
      if (op.run) (this->*op.run)();
      break;
    }
  });
  PassOver([&] { Write("\r\n"); });
}

std::shared_ptr<ado::Recordset> main::CreateRecordset() {
  auto rs = std::dynamic_pointer_cast<ado::Recordset>(Server().CreateObject("Adodb.Recordset"));
  if (!rs) Raise(err::ObjectRequired);
  return rs;
}

Variant main::QueryValue(std::string_view name) {
  return InSql(Request().QueryString(name));
}

}  // namespace kestro
