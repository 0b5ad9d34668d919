// The in-memory host for page tests.
#include "support/test_site.h"

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"

namespace kestro::testing {

// Builds a throwaway site under /tmp, fills an SQLite database from the schema scripts, and
// gathers what a page run left behind. The constructor works in a fixed order: folders, settings,
// pool, log and services, then an empty database file, and last the scripts, which go through Exec
// and so need all the rest. Exec and Scalar each open a connection of their own on the shared
// pool. Finish compares the error log with its size before the request.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path SourceDir() {
  if (const char* env = std::getenv("KESTRO_SOURCE_DIR")) return env;
  return KESTRO_SOURCE_DIR;
}

namespace {

// Splits a script into statements at semicolons that end a line; the schema keeps each statement
// ending that way.
std::vector<std::string> Statements(const std::string& script) {
  std::vector<std::string> out;
  std::string current, line;
  std::istringstream in(script);
  while (std::getline(in, line)) {
    // The comment is cut off before the semicolon is looked for, so a line such as `a int); --
    // note` still ends its statement.
    const size_t dash = line.find("--");
    std::string code = dash == std::string::npos ? line : line.substr(0, dash);
    current += code + "\n";
    const size_t last = code.find_last_not_of(" \t\r");
    if (last != std::string::npos && code[last] == ';') {
      out.push_back(current);
      current.clear();
    }
  }
  // A last statement without a semicolon is kept, while blank lines after the last one make no
  // statement.
  if (current.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(current);
  return out;
}

std::string HashPassword(const char* password) {
  char hash[crypto_pwhash_STRBYTES];
  // sodium_init gives 1 when the library is already set up, so only a negative result is a
  // failure; several sites in one process are fine.
  if (sodium_init() < 0 ||
      crypto_pwhash_str(hash, password, std::strlen(password), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0)
    throw std::runtime_error("cannot hash the test password");
  return hash;
}

}  // namespace

std::string EncodeFields(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += UrlEncodeCp936(name) + "=" + UrlEncodeCp936(value);
  }
  return out;
}

TestSite::TestSite() {
  // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/kestro-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  std::filesystem::create_directories(root_ / "site" / "Manage" / "images");
  std::filesystem::create_directories(root_ / "site" / "images");
  std::filesystem::create_directories(root_ / "site" / "bbs" / "images");
  std::filesystem::create_directories(root_ / "site" / "UpPic");
  std::filesystem::create_directories(root_ / "log");
  std::filesystem::create_directories(root_ / "data");
  settings.site_folder = root_ / "site";
  settings.log_folder = root_ / "log";
  settings.db_name = (root_ / "data" / "test.db").string();
  settings.admin_user = kTestAdminUser;
  settings.admin_password_hash = HashPassword(kTestAdminPassword);
  settings.support_contact = "support@example.com";
  pool = std::make_unique<ado::ConnectionPool>();
  log = std::make_unique<ErrorLog>(settings.log_folder);
  services = std::make_unique<asp::HostServices>(asp::HostServices{*pool, settings.site_folder});
  // Connections never create a database; an empty file is an empty one.
  std::ofstream(settings.db_name).flush();
  // The order counts: the tables have to exist before the configuration row goes in.
  for (const char* script : {"db/sqlite.sql", "db/config-row.sql"})
    for (const std::string& sql : Statements(ReadFile(SourceDir() / script)))
      Exec(sql);
}

TestSite::~TestSite() {
  // Members die in reverse order of declaration, which would take scope_ before last_page.
  // Releasing the page here lets its tear-down run while its request objects, the log and the pool
  // are still there.
  last_page.reset();
  pool->Clear();
  // With an error code remove_all does not throw, which would end the program if it happened in a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TestSite::OpenDatabase(ado::Connection& conn) const {
  ado::ConnectionString parts;
  parts.driver = settings.odbc_driver;
  parts.database = settings.db_name;
  conn.Open(ado::BuildConnectionString(parts));
}

void TestSite::Exec(const std::string& sql, const ado::Params& params) {
  ado::Connection conn(*pool);
  OpenDatabase(conn);
  conn.Execute(sql, params);
}

Variant TestSite::Scalar(const std::string& sql, const ado::Params& params) {
  ado::Connection conn(*pool);
  OpenDatabase(conn);
  ado::Recordset rs;
  rs.Open(sql, conn, ado::adOpenForwardOnly, ado::adLockReadOnly, params);
  if (rs.Eof()) return Variant();
  return rs.Field(rs.FieldNames().at(0));
}

std::string TestSite::LogText() const {
  std::error_code ec;
  if (!std::filesystem::exists(log->path(), ec)) return {};
  return ReadFile(log->path());
}

PageResult TestSite::Finish(const asp::Response& response, size_t log_size_before) {
  PageResult r;
  r.body = response.body();
  r.redirect = response.redirect();
  r.status = response.status;
  r.headers = response.headers();
  const std::string log_text = LogText();
  // With 120 bytes of log before the request and 170 after, the last 50 are the request's own.
  if (log_text.size() > log_size_before) r.log = log_text.substr(log_size_before);
  return r;
}

}  // namespace kestro::testing
