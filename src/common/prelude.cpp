// The page prelude: settings into page variables, the host's time-outs, the request's connection,
// the district list and the site configuration row.
//
// A page that ends in one of the two failure texts is sent with status 503, so that a monitor sees
// the site down, and the host's failure notices get the engine's message. A pooled connection can
// break between requests (a database server restart ends every session): when the configuration
// read fails on a connection that broke, the prelude, which has written nothing to the database,
// tries once more on a connection the pool has checked.
#include "common/fault_notices.h"
#include "common/page.h"

namespace kestro {

namespace {

std::string ConnectionFailureText(const Settings& s) {
  return "<div "
         "align=center><br><br><br>连接SqlServer数据库出错，请检查相关设置……获取配置信息错误,"
         "请联系" +
         s.support_contact + "</div>";
}

std::string MissingConfigurationText(const Settings& s) {
  return "获取配置信息错误,请联系" + s.support_contact + "或自行配置网站基本参数!";
}

}  // namespace

void Page::PreludeSettings() {
  const Settings& s = settings();
  Suser = Variant(s.admin_user);
  // As the settings gave it at start: the sign-in check, the only step that uses it, looks at the
  // live one (AdminPasswordHash) when it verifies.
  Spass = Variant(s.admin_password_hash);
  Stitle = Variant(s.site_title);
  Server().SetScriptTimeout(800);
  Session().SetTimeout(800);
  Zelvo_DbName = Variant(s.db_name);
  YourServer = Variant(s.db_host);
  YourUid = Variant(s.db_login);
  YourPassword = Variant(s.db_password);
  Connstr = Variant(DatabaseConnectionString(s));
  Conn = Server().Create<ado::Connection>("ADODB.CONNECTION");
}

void Page::PreludeConfiguration() {
  std::string failure;  // the engine's message of the failed step
  auto open = [&] {
    bool opened = false;
    PassOver([&] {
      try {
        Conn->Open(CStr(Connstr));
        opened = true;
      } catch (const ScriptError& e) {
        failure = e.what();
      }
    });
    return opened;
  };
  // Steps 9 and 10's test: true when no configuration row came back (a failing step counts so).
  auto no_row = [&] {
    PassOver([&] {
      Rs = CreateRecordset();
      try {
        Rs->Open("Select * From config Where id=1", *Conn, ado::adOpenKeyset, ado::adLockReadOnly);
      } catch (const ScriptError& e) {
        failure = e.what();
        throw;
      }
    });
    return TestPassOver([&] { return !Rs || Rs->Bof() || Rs->Eof(); });
  };
  auto fail_connection = [&] {
    PassOver([&] { Conn.reset(); });
    EndWithFailure(PreludeFailure::Connection, failure, ConnectionFailureText(settings()));
  };

  if (!open()) fail_connection();
  PassOver([&] { StrParth = Variant(std::string(kDistrictList)); });
  PassOver([&] { Write("\r\n"); });
  bool missing = no_row();
  if (missing && Conn && Conn->broken()) {
    PassOver([&] {
      if (Rs) Rs->Close();
    });
    PassOver([&] { Rs.reset(); });
    PassOver([&] { Conn->Close(); });  // drops the broken connection
    failure.clear();
    if (!open()) fail_connection();
    missing = no_row();
  }
  if (missing) {
    PassOver([&] {
      if (Rs) Rs->Close();
    });
    PassOver([&] { Rs.reset(); });
    if (failure.empty()) failure = "no row with id 1 in table config";
    EndWithFailure(PreludeFailure::Configuration, failure, MissingConfigurationText(settings()));
  }
  const std::pair<std::string_view, Variant*> columns[] = {
      {"keyword", &keywords},  {"webtitle", &Webtitle},
      {"badwords", &BadWords}, {"url", &Url},
      {"pagenum", &pagenum},   {"tel", &tel},
      {"pinglun", &pinglun},   {"qq", &qq},
      {"email", &email},       {"worktime", &worktime},
      {"beian", &beian},       {"types", &Alltypes},
  };
  for (const auto& column : columns)
    PassOver([&] { *column.second = Rs->Field(column.first); });
  PassOver([&] {
    if (Rs) Rs->Close();
  });
  PassOver([&] { Rs.reset(); });
  PassOver([&] { types = Variant::Integer(CInt(types)); });
  PassOver([&] { Write("\r\n"); });
}

void Page::EndWithFailure(PreludeFailure kind, const std::string& message,
                          const std::string& text) {
  PassOver([&] { Response().status = 503; });
  PassOver([&] {
    if (FaultNotices* notices = page_context().notices) notices->Report(kind, message);
  });
  PassOver([&] { Write(text); });
  PassOver([&] { Response().End(); });
  RaisePageEnd();
}

}  // namespace kestro
