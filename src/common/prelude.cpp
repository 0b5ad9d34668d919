// The page prelude: settings into page variables, the host's time-outs, the request's connection,
// the district list and the site configuration row.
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
  Spass = Variant(s.admin_password_hash);
  Stitle = Variant(s.site_title);
  Server().SetScriptTimeout(800);
  Session().SetTimeout(800);
  Zelvo_DbName = Variant(s.db_name);
  YourServer = Variant(s.db_host);
  YourUid = Variant(s.db_login);
  YourPassword = Variant(s.db_password);
  ado::ConnectionString parts;
  parts.driver = s.odbc_driver;
  parts.server = CStr(YourServer);
  parts.uid = CStr(YourUid);
  parts.pwd = CStr(YourPassword);
  parts.database = CStr(Zelvo_DbName);
  Connstr = Variant(ado::BuildConnectionString(parts));
  Conn = Server().Create<ado::Connection>("ADODB.CONNECTION");
}

void Page::PreludeConfiguration() {
  bool opened = false;
  PassOver([&] {
    Conn->Open(CStr(Connstr));
    opened = true;
  });
  if (!opened) {
    PassOver([&] { Conn.reset(); });
    PassOver([&] { Write(ConnectionFailureText(settings())); });
    PassOver([&] { Response().End(); });
    RaisePageEnd();
  }
  PassOver([&] { StrParth = Variant(std::string(kDistrictList)); });
  PassOver([&] { Write("\r\n"); });
  PassOver([&] {
    Rs = CreateRecordset();
    Rs->Open("Select * From config Where id=1", *Conn, ado::adOpenKeyset, ado::adLockReadOnly);
  });
  if (TestPassOver([&] { return !Rs || Rs->Bof() || Rs->Eof(); })) {
    PassOver([&] {
      if (Rs) Rs->Close();
    });
    PassOver([&] { Rs.reset(); });
    PassOver([&] { Write(MissingConfigurationText(settings())); });
    PassOver([&] { Response().End(); });
    RaisePageEnd();
  }
  const std::pair<const char*, Variant*> columns[] = {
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

}  // namespace kestro
