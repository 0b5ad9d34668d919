// The `kestro` command line: argument parsing, `init`, `passwd` and the hand-over to the host.
#include "host/cli.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "common/password.h"

#if __has_include("host/server.h")
#include "host/server.h"
// Set only when the host's header is there to include; RunServe tests it to choose between calling
// the host and reporting that it is not built.
#define KESTRO_HAS_SERVER 1
#endif

namespace kestro::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsageText =
    "usage: kestro init [--config FILE]\n"
    "       kestro serve [--config FILE] [--listen ADDR] [--port N]\n"
    "       kestro passwd [--config FILE]\n";

// A command line that cannot be run as given.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An option that was not given stays nullopt, so RunServe can tell it from a given one and leave
// the setting from the file alone.
struct Options {
  std::string command;
  std::optional<std::string> config;
  std::optional<std::string> listen;
  std::optional<int> port;
};

int ParsePort(const std::string& text) {
  // At most five digits reach std::stoi, so it can neither overflow nor meet a sign or a blank.
  // "65536" passes this test and is refused by the range test below; "00080" gives 80.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("--port wants a number from 1 to 65535");
  const int port = std::stoi(text);
  if (port < 1 || port > 65535) throw UsageError("--port wants a number from 1 to 65535");
  return port;
}

// Accepts both `--port 81` and `--port=81`. When an option is repeated, the last one counts.
Options ParseArgs(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("a command is needed");
  Options o;
  o.command = args[0];
  if (o.command != "init" && o.command != "serve" && o.command != "passwd")
    throw UsageError("unknown command `" + o.command + "`");
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Only the first "=" splits, so `--config=a=b` gives the name "--config" and the value "a=b".
    if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const bool known = name == "--config" || (o.command == "serve" && name == "--listen") ||
                       (o.command == "serve" && name == "--port");
    if (!known) throw UsageError("unknown option `" + name + "` for " + o.command);
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(name + " wants a value");
      // Stepping `i` here keeps the loop from reading the value as the next option. The next
      // argument is taken whatever it looks like, even when it begins with "--".
      value = args[++i];
    }
    // Catches `--config=` as well as an empty separate argument, so an option that is set in
    // Options is never empty.
    if (value->empty()) throw UsageError(name + " wants a value");
    if (name == "--config") o.config = *value;
    if (name == "--listen") o.listen = *value;
    if (name == "--port") o.port = ParsePort(*value);
  }
  return o;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": cannot be read: " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Loads the settings, with a hint when the file is not there at all.
Settings LoadExisting(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec))
    throw std::runtime_error(file.string() + ": no such file (run `kestro init` first)");
  return LoadSettings(file);
}

// SQLite's message of the last failure of `db`, with the system's reason when a file operation
// failed. SQLite notes no errno for a full disk, which it tells by a short write.
std::string SqliteFailure(sqlite3* db, const std::string& message) {
  int error = sqlite3_system_errno(db);
  if (error == 0 && sqlite3_errcode(db) == SQLITE_FULL) error = ENOSPC;
  return error == 0 ? message : message + ": " + std::strerror(error);
}

void Exec(sqlite3* db, const std::string& sql, const fs::path& origin) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw std::runtime_error(origin.string() + ": " + SqliteFailure(db, why));
  }
}

// Builds the database in a temporary file next to `file` and links it into place only when
// complete, so a failed init leaves no half-made database that a later init would keep.
void CreateSqliteDatabase(const fs::path& file, const fs::path& share) {
  const fs::path schema = share / "db" / "sqlite.sql";
  const fs::path row = share / "db" / "config-row.sql";
  const std::string schema_sql = ReadText(schema);
  const std::string row_sql = ReadText(row);
  fs::create_directories(file.parent_path().empty() ? fs::path(".") : file.parent_path());
  const fs::path tmp = file.string() + ".init-" + std::to_string(::getpid());
  fs::remove(tmp);
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (rc != SQLITE_OK)
      throw std::runtime_error(tmp.string() + ": " +
                               (db ? SqliteFailure(db, sqlite3_errmsg(db)) : "cannot be opened"));
    Exec(db, "BEGIN", tmp);
    Exec(db, schema_sql, schema);
    Exec(db, row_sql, row);
    Exec(db, "COMMIT", tmp);
    if (sqlite3_close(db) != SQLITE_OK)
      throw std::runtime_error(tmp.string() +
                               ": cannot be closed: " + SqliteFailure(db, sqlite3_errmsg(db)));
    db = nullptr;
    if (::chmod(tmp.c_str(), 0600) != 0 || ::link(tmp.c_str(), file.c_str()) != 0)
      throw std::runtime_error(file.string() + ": cannot be created: " + std::strerror(errno));
    fs::remove(tmp);
  } catch (...) {
    if (db) sqlite3_close(db);
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
}

// The names of the tables and indexes in a database; nullopt when the file is no SQLite database.
std::optional<std::set<std::string>> SchemaNames(sqlite3* db, const fs::path& file) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT lower(name) FROM sqlite_master WHERE type IN ('table', 'index')", -1, &st,
      nullptr);
  std::set<std::string> names;
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      names.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  if (sqlite3_errcode(db) == SQLITE_NOTADB) return std::nullopt;
  if (rc != SQLITE_DONE)
    throw std::runtime_error(file.string() + ": " + SqliteFailure(db, sqlite3_errmsg(db)));
  return names;
}

// Brings an existing database up to the schema by running the schema file over it in one
// transaction: each of its statements creates only what is missing, so this adds the indexes (or
// tables) of a later version and changes no row. A file that is no SQLite database, or holds no
// configuration table, is not ours to change and is left as it is (nullopt). Returns the names of
// what was added.
std::optional<std::vector<std::string>> UpdateSqliteDatabase(const fs::path& file,
                                                             const fs::path& share) {
  const fs::path schema = share / "db" / "sqlite.sql";
  const std::string schema_sql = ReadText(schema);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  try {
    if (rc != SQLITE_OK)
      throw std::runtime_error(file.string() + ": " +
                               (db ? SqliteFailure(db, sqlite3_errmsg(db)) : "cannot be opened"));
    // A running `kestro serve` may be writing; its statements wait for this one likewise.
    sqlite3_busy_timeout(db, 5000);
    const auto found = SchemaNames(db, file);
    if (!found || !found->count("config")) {
      sqlite3_close(db);
      return std::nullopt;
    }
    Exec(db, "BEGIN IMMEDIATE", file);
    const std::set<std::string> before = *SchemaNames(db, file);
    Exec(db, schema_sql, schema);
    const std::set<std::string> after = *SchemaNames(db, file);
    std::vector<std::string> added;
    for (const std::string& name : after)
      if (!before.count(name)) added.push_back(name);
    Exec(db, "COMMIT", file);
    sqlite3_close(db);
    return added;
  } catch (...) {
    sqlite3_close(db);  // an open transaction is rolled back
    throw;
  }
}

// Copies every file of `from` that `to` lacks; existing files are never touched.
int CopyMissing(const fs::path& from, const fs::path& to) {
  if (!fs::is_directory(from)) throw std::runtime_error(from.string() + ": no such folder");
  fs::create_directories(to);
  std::error_code ec;
  // The site folder may be the shared folder itself, which then lacks nothing. An error in the
  // comparison counts as "not the same".
  if (fs::equivalent(from, to, ec)) return 0;
  int copied = 0;
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    // The path below `from` is kept: `from`/img/a.png goes to `to`/img/a.png. The iterator visits
    // a folder before its contents, so the target folder exists by the time a file is copied.
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.is_regular_file() && !fs::exists(fs::symlink_status(target))) {
      // symlink_status does not follow links, so even a dangling link at the target counts as
      // existing and is left alone.
      fs::copy_file(entry.path(), target, fs::copy_options::none);
      ++copied;
    }
  }
  return copied;
}

int RunInit(const Options& o, Console& console) {
  const fs::path file = ChooseSettingsFile(o.config);
  const InitReport report = Init(file, ShareFolder(), console.out);
  // Init fills in the password only when it wrote a new settings file; a repeated init prints
  // none.
  if (!report.password.empty()) {
    console.out << "administrator user " << report.admin_user << ", password " << report.password
                << "\n";
  }
  return kOk;
}

int RunPasswd(const Options& o, Console& console) {
  const fs::path file = ChooseSettingsFile(o.config);
  LoadExisting(file);  // a malformed file is reported before anything is asked
  // No value (no reader, or no terminal) and an empty text both make SetPassword generate a
  // password.
  std::optional<std::string> typed = console.read_password ? console.read_password() : std::nullopt;
  if (typed) {
    if (const std::string problem = PasswordProblem(*typed); !problem.empty()) {
      console.err << "kestro: " << problem << "; nothing changed\n";
      return kFailed;
    }
  }
  // Raises when the hash cannot be stored, so a generated password is printed only once it is in
  // force in the file.
  const std::string generated = SetPassword(file, typed);
  const Settings s = LoadSettings(file);
  if (generated.empty()) {
    console.out << "administrator password of user " << s.admin_user << " changed\n";
  } else {
    console.out << "administrator user " << s.admin_user << ", password " << generated << "\n";
  }
  return kOk;
}

int RunServe(const Options& o, Console& console) {
  Settings s = Resolved(LoadExisting(ChooseSettingsFile(o.config)));
  // The command line wins over the file for this run only; nothing is written back.
  if (o.listen) s.listen = *o.listen;
  if (o.port) s.port = *o.port;
#ifdef KESTRO_HAS_SERVER
  console.out.flush();
  return kestro::host::Serve(s);
#else
  console.err << "kestro: the HTTP host is not built yet; `kestro serve` cannot run\n";
  return kFailed;
#endif
}

}  // namespace

// The order is the option, then KESTRO_CONFIG, then kestro.conf in the current folder. A variable
// that is set but empty counts as not set.
fs::path ChooseSettingsFile(const std::optional<std::string>& option) {
  if (option) return *option;
  if (const char* env = std::getenv("KESTRO_CONFIG"); env && *env) return env;
  return "kestro.conf";
}

fs::path ShareFolder() {
  if (const char* env = std::getenv("KESTRO_SHARE"); env && *env) return env;
  return KESTRO_SOURCE_DIR;
}

Settings Resolved(Settings s) {
  s.site_folder = fs::absolute(ResolvePath(s, s.site_folder)).lexically_normal();
  s.log_folder = fs::absolute(ResolvePath(s, s.log_folder)).lexically_normal();
  if (s.engine() == ado::EngineKind::SQLite)
    s.db_name = fs::absolute(ResolvePath(s, s.db_name)).lexically_normal().string();
  return s;
}

InitReport Init(const fs::path& settings_file, const fs::path& share, std::ostream& log) {
  InitReport report;
  std::error_code ec;
  const bool settings_exist = fs::exists(fs::symlink_status(settings_file, ec));
  Settings s;
  if (settings_exist) {
    s = LoadSettings(settings_file);
    log << "settings " << settings_file.string() << ": kept\n";
  } else {
    s.file = settings_file;
  }
  const Settings r = Resolved(s);

  if (r.engine() != ado::EngineKind::SQLite) {
    log << "database: " << r.odbc_driver << " server, not created by init\n";
  } else if (fs::exists(fs::symlink_status(r.db_name, ec))) {
    const auto added = UpdateSqliteDatabase(r.db_name, share);
    log << "database " << r.db_name << ": kept";
    if (!added) log << " (not a Kestro database: nothing added)";
    for (size_t i = 0; added && i < added->size(); ++i)
      log << (i == 0 ? "; added " : ", ") << (*added)[i];
    log << "\n";
  } else {
    CreateSqliteDatabase(r.db_name, share);
    report.database_created = true;
    log << "database " << r.db_name << ": created\n";
  }

  const int copied = CopyMissing(share / "site", r.site_folder);
  log << "site folder " << r.site_folder.string() << ": " << copied << " files added\n";
  fs::create_directories(r.log_folder);

  // The settings file comes last: until it exists, running init again retries everything, and
  // the password is shown only once the installation it opens is complete.
  if (!settings_exist) {
    if (!settings_file.parent_path().empty()) fs::create_directories(settings_file.parent_path());
    report.password = GeneratePassword();
    s.admin_password_hash = HashPassword(report.password);
    WriteNewSettings(s, settings_file);
    report.settings_created = true;
    report.admin_user = s.admin_user;
    log << "settings " << settings_file.string() << ": created\n";
  } else if (s.admin_password_hash.empty()) {
    log << "no administrator password is set; run `kestro passwd`\n";
  }
  return report;
}

std::string PasswordProblem(const std::string& password) {
  // Characters, not bytes: a byte that continues a UTF-8 sequence does not count.
  size_t characters = 0;
  // Continuation bytes have the form 10xxxxxx. "né" is the three bytes 6E C3 A9; A9 & C0 is 80, so
  // the count is 2.
  for (unsigned char c : password)
    characters += (c & 0xC0) != 0x80;
  // An empty password passes, because it asks for a generated one.
  if (!password.empty() && characters < kMinimumTypedPasswordLength)
    return "the password must be at least " + std::to_string(kMinimumTypedPasswordLength) +
           " characters long (a short one falls to guessing)";
  if (password.find('\'') != std::string::npos)
    return "the password must not hold an apostrophe (the sign-in drops apostrophes)";
  if (password.find_first_of("\r\n") != std::string::npos)
    return "the password must not hold a line break (the sign-in rewrites carriage returns)";
  return {};
}

// Returns the generated password, or empty text when the typed one was used, which is how
// RunPasswd chooses its message.
std::string SetPassword(const fs::path& settings_file, const std::optional<std::string>& typed) {
  std::string generated;
  std::string password;
  if (typed && !typed->empty()) {
    if (const std::string problem = PasswordProblem(*typed); !problem.empty())
      throw std::runtime_error(problem);
    password = *typed;
  } else {
    generated = GeneratePassword();
    password = generated;
  }
  UpdateSetting(settings_file, "admin_password_hash", HashPassword(password));
  return generated;
}

namespace {

// Restores the terminal's echo however the reading ends.
class EchoOff {
 public:
  EchoOff() : ok_(::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!ok_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the line break when the user presses Enter, so the next prompt starts on
    // its own line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (ok_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool ok() const { return ok_; }

 private:
  // Must be declared before `ok_`: members are initialized in this order, and `ok_`'s initializer
  // fills `saved_` through tcgetattr. The other way round, the zeroing would wipe the saved state.
  termios saved_{};
  bool ok_;
};

std::optional<std::string> AskLine(const char* prompt) {
  // The prompt goes to standard error, so it stays visible and out of the result when standard
  // output is redirected.
  std::cerr << prompt << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> ReadPasswordFromTerminal() {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  // Covers both questions, and its destructor restores the echo on each return and on the
  // exception below.
  const EchoOff echo_off;
  if (!echo_off.ok()) return std::nullopt;
  std::optional<std::string> first = AskLine("new administrator password (empty: generate one): ");
  if (!first || first->empty()) return first;
  const std::optional<std::string> second = AskLine("the same password again: ");
  // End of input at the second question gives no value, which differs from any typed text and so
  // also changes nothing.
  if (second != first) throw std::runtime_error("the two passwords differ; nothing changed");
  return first;
}

int Run(const std::vector<std::string>& args, Console& console) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    console.out << kUsageText;
    return kOk;
  }
  try {
    const Options o = ParseArgs(args);
    if (o.command == "init") return RunInit(o, console);
    if (o.command == "passwd") return RunPasswd(o, console);
    // ParseArgs lets only three commands through, so what is left here is `serve`.
    return RunServe(o, console);
  } catch (const UsageError& e) {
    console.err << "kestro: " << e.what() << "\n" << kUsageText;
    return kUsage;
  } catch (const std::exception& e) {
    // One line: settings errors already name the file and the line at fault.
    std::string text = e.what();
    // Line breaks in a message become blanks, so each failure stays a single line.
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    console.err << "kestro: " << text << "\n";
    return kFailed;
  }
}

}  // namespace kestro::cli
