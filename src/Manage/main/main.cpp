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
    {"changgui", nullptr},
    {"savechanggui", nullptr},
    {"changgui1", nullptr},
    {"savechanggui1", nullptr},
    {"userlist", nullptr},
    {"flei", nullptr},
    {"edituserinfo", nullptr},
    {"saveuserinfo", nullptr},
    {"deluser", nullptr},
    {"adduser", nullptr},
    {"saveadduser", nullptr},
    {"editflei", nullptr},
    {"countflei", nullptr},
    {"saveeditflei", nullptr},
    {"delflei", nullptr},
    {"addflei", nullptr},
    {"saveaddflei", nullptr},
    {"sflei", nullptr},
    {"countsflei", nullptr},
    {"editsflei", nullptr},
    {"saveeditsflei", nullptr},
    {"delsflei", nullptr},
    {"addsflei", nullptr},
    {"saveaddsflei", nullptr},
    {"infolist", &main::infolist},
    {"shanglist", nullptr},
    {"editfinfo", nullptr},
    {"saveeditfinfo", nullptr},
    {"delfinfo", nullptr},
    {"editsinfo", nullptr},
    {"saveeditsinfo", nullptr},
    {"delsinfo", nullptr},
    {"addlink", nullptr},
    {"saveaddlink", nullptr},
    {"linklist", nullptr},
    {"editlinfo", nullptr},
    {"saveeditlink", nullptr},
    {"dellinfo", nullptr},
    {"usertousu", nullptr},
    {"yanzhengtousu", nullptr},
    {"tuijianinfo", &main::tuijianinfo},
    {"untuijianinfo", &main::untuijianinfo},
    {"huandengpian", nullptr},
    {"dohdp", nullptr},
    {"bbshuandengpian", nullptr},
    {"bbsdohdp", nullptr},
    {"batDelinfo", nullptr},
    {"batDelinfos", &main::batDelinfos},
    {"hengguanggao", nullptr},
    {"savehengfu", nullptr},
    {"batShenhe", nullptr},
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
