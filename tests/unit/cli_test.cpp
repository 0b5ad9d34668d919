// The `kestro` command line: init, passwd and the handling of bad settings and arguments.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "common/password.h"
#include "common/settings.h"
#include "host/cli.h"
#include "support/immutable_file.h"
#include "support/small_disk.h"

namespace kestro::cli {
namespace {

namespace fs = std::filesystem;

// Runs the command line inside the test process, with string streams for its output and a function
// in place of the terminal, and then looks at what is on disk. The database is read through SQLite
// itself, so the checks do not lean on the data layer under test. CliTest gives each test a fresh
// folder, and `out_` and `err_` hold the text of the last run only. Tests that change a password
// or an installation run init first. The CliSettings and CliPaths tests work on settings in
// memory.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& file, const std::string& text) {
  // The stream is a temporary that closes at the end of this statement, so the text is in the file
  // when the function returns. What the file held before is replaced.
  std::ofstream(file, std::ios::binary) << text;
}

// Settings text without its password hash line.
std::string WithoutHash(const std::string& text) {
  std::string kept;
  std::istringstream in(text);
  // Each kept line gets one newline, so two texts that differ only in a missing last newline
  // compare equal.
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("admin_password_hash")) kept += line + "\n";
  return kept;
}

// The lines of `out` that start "administrator user ".
std::vector<std::string> PasswordLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("administrator user ")) lines.push_back(line);
  return lines;
}

// The password of a line "administrator user admin, password PASSWORD".
std::string PasswordOf(const std::string& line) {
  const std::string lead = "administrator user admin, password ";
  // A mismatch marks the test as failed but does not stop it, because an ASSERT cannot be used in
  // a function that returns a value.
  EXPECT_TRUE(line.starts_with(lead)) << line;
  return line.substr(lead.size());
}

std::string QueryText(const fs::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string result;
  // Opened for reading only, so looking into a missing file does not create it. A failed open, a
  // statement that cannot be prepared and a query without rows all give an empty string.
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied
      // here.
      result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  // SQLite usually hands out a handle even when opening fails, so it is closed on both paths.
  // Closing null does nothing.
  sqlite3_close(db);
  return result;
}

// Runs `sql` on the database file (made when missing), failing the test when it fails.
void ExecSql(const fs::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  // This leaves only ExecSql; the calling test runs on, marked as failed.
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // Runs every statement in the text in turn and stops at the first that fails.
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  // SQLite allocated the message, so SQLite has to free it. It is null after a success, which
  // sqlite3_free accepts.
  sqlite3_free(message);
  sqlite3_close(db);
}

// Every index of a database with its definition, one a line.
constexpr const char* kIndexes =
    "SELECT group_concat(name || ': ' || sql, char(10)) FROM (SELECT name, sql FROM sqlite_master"
    " WHERE type = 'index' AND sql IS NOT NULL ORDER BY name)";

// Every table and index of a database by name, one a line.
constexpr const char* kSchemaNames =
    "SELECT group_concat(name, char(10)) FROM (SELECT name FROM sqlite_master ORDER BY name)";

// The settings path lies in `inst`, a folder that does not exist at first, so init has to make it.
// A test that writes files there before running init creates the folder itself.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestro-cli-XXXXXX").string();
    // mkdtemp fills in the X's in place, so `pattern` holds the real folder name only after this
    // call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    conf_ = dir_ / "inst" / "kestro.conf";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `kestro ARGS`; `typed` is what the terminal would give (nullopt: no terminal).
  int Kestro(std::vector<std::string> args, std::optional<std::string> typed = std::nullopt) {
    // Emptied before each run, so a check after the second command cannot be met by the output of
    // the first.
    out_.str("");
    err_.str("");
    // The function captures `typed` by value and gives the same answer however often the command
    // asks.
    Console console{out_, err_, [typed] { return typed; }};
    return cli::Run(args, console);
  }
  int InitCmd() { return Kestro({"init", "--config", conf_.string()}); }

  fs::path dir_, conf_;
  std::ostringstream out_, err_;
};

TEST_F(CliTest, InitCreatesInstallationAndPrintsThePasswordOnce) {
  ASSERT_EQ(InitCmd(), kOk) << err_.str();
  const fs::path inst = conf_.parent_path();
  const auto lines = PasswordLines(out_.str());
  // Asserted rather than expected, because the next step reads the first line.
  ASSERT_EQ(lines.size(), 1u) << out_.str();
  const std::string password = PasswordOf(lines[0]);
  EXPECT_EQ(password.size(), kGeneratedPasswordLength);
  EXPECT_EQ(
      password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
      std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(conf_.c_str(), &st), 0);
  // The mask drops the file type bits. What remains is read and write for the owner alone, as the
  // file holds the password hash.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string conf_text = ReadAll(conf_);
  EXPECT_EQ(conf_text.find(password), std::string::npos) << "the password is stored in clear";
  const Settings s = LoadSettings(conf_);
  EXPECT_TRUE(VerifyPassword(s.admin_password_hash, password));
  // Shows that the check above means something: a verification that accepted everything would fail
  // here.
  EXPECT_FALSE(VerifyPassword(s.admin_password_hash, password + "x"));

  const fs::path db = inst / "data" / "kestro.db";
  EXPECT_EQ(QueryText(db, "SELECT webtitle FROM config WHERE id = 1"), "Lintavo");
  EXPECT_TRUE(fs::is_regular_file(inst / "site" / "Manage" / "images" / "css.css"));
  EXPECT_TRUE(fs::is_directory(inst / "log"));
  // No temporary database is left beside the real one.
  for (const auto& entry : fs::directory_iterator(inst / "data"))
    EXPECT_EQ(entry.path().filename(), "kestro.db");

  // A second init changes nothing it finds and adds back only what is missing.
  const fs::path css = inst / "site" / "Manage" / "images" / "css.css";
  const fs::path logo = inst / "site" / "images" / "logo.gif";
  // Three changes are made before the second init: an edited file, a removed file and a changed
  // row. Only the removed file may come back; the other two have to survive.
  WriteAll(css, "edited by the operator");
  fs::remove(logo);
  ExecSql(db, "UPDATE config SET webtitle = 'Mine' WHERE id = 1");
  ASSERT_EQ(InitCmd(), kOk) << err_.str();
  // The settings already carry a hash, so no new password is made and none is printed.
  EXPECT_TRUE(PasswordLines(out_.str()).empty()) << out_.str();
  EXPECT_EQ(ReadAll(conf_), conf_text);
  EXPECT_EQ(QueryText(db, "SELECT webtitle FROM config WHERE id = 1"), "Mine");
  EXPECT_EQ(ReadAll(css), "edited by the operator");
  EXPECT_TRUE(fs::is_regular_file(logo));
}

TEST_F(CliTest, InitKeepsAnExistingDatabaseFileWhenTheSettingsAreNew) {
  // Not a database at all, and a database (to SQLite, an empty file is one) without our tables.
  for (const std::string content : {"not ours to replace", ""}) {
    // This removes the settings made in the pass before as well, so each pass meets new settings
    // beside a database file that already exists.
    fs::remove_all(conf_.parent_path());
    fs::create_directories(conf_.parent_path() / "data");
    WriteAll(conf_.parent_path() / "data" / "kestro.db", content);
    ASSERT_EQ(InitCmd(), kOk) << err_.str();
    EXPECT_EQ(ReadAll(conf_.parent_path() / "data" / "kestro.db"), content);
    // The password belongs to the settings, which are new, so it is printed even though the
    // database was left alone.
    EXPECT_EQ(PasswordLines(out_.str()).size(), 1u);
  }
}

// The embedded engine's name in any letter case is the embedded engine for every layer: init
// makes its database beside the settings file, the port stays out of the connection string and
// the data layer opens that file from wherever the host runs.
TEST_F(CliTest, EverySpellingOfTheEmbeddedEngineIsTheEmbeddedEngine) {
  for (const char* driver : {"SQLite3", "sqlite3", "SQLITE3", "sQlItE3"}) {
    SCOPED_TRACE(driver);
    const fs::path inst = conf_.parent_path();
    fs::remove_all(inst);
    fs::create_directories(inst);
    // The settings file is there before init and has only these two lines; everything else takes
    // its default. The port is set on purpose, to show below that the embedded engine ignores it.
    WriteAll(conf_, std::string("odbc_driver = ") + driver + "\ndb_port = 5433\n");
    ASSERT_EQ(InitCmd(), kOk) << err_.str();
    EXPECT_EQ(out_.str().find("not created by init"), std::string::npos) << out_.str();
    const Settings s = Resolved(LoadSettings(conf_));
    EXPECT_EQ(s.engine(), ado::EngineKind::SQLite);
    // Without Resolved the name would still be relative, and would depend on the folder the host
    // is started from.
    EXPECT_EQ(fs::path(s.db_name), fs::absolute(inst / "data" / "kestro.db"));
    const std::string connstr = DatabaseConnectionString(s);
    EXPECT_EQ(connstr.find("Port"), std::string::npos) << connstr;
    // Declared before the connection so that it is destroyed after it.
    ado::ConnectionPool pool;
    ado::Connection conn(pool);
    conn.Open(connstr);
    ado::Recordset rs;
    rs.Open("Select webtitle From config Where id=1", conn);
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(CStr(rs.Field("webtitle")), "Lintavo");
  }
}

TEST_F(CliTest, InitAddsTheMissingIndexesToAnOlderDatabaseAndKeepsItsRows) {
  ASSERT_EQ(InitCmd(), kOk) << err_.str();
  const fs::path db = conf_.parent_path() / "data" / "kestro.db";
  // Taken from a fresh database, so the expected definitions follow the schema without being
  // repeated here.
  const std::string indexes = QueryText(db, kIndexes);
  // The database as the schema before the console lists' indexes made it, with rows in it.
  ExecSql(
      db,
      "DROP INDEX info_bid_sid_tuijian; DROP INDEX info_tuijian_bid_sid;"
      " DROP INDEX shanghu_bid_sid;"
      " INSERT INTO Bclass (id, title, type) VALUES (1, 'Homes', 1), (22, 'Complaints', 1);"
      " INSERT INTO Sclass (id, title, bid) VALUES (1, 'Rent', 1), (2, 'Sale', 1);"
      " INSERT INTO info (title, bid, sid, tuijian, tuijianmess) VALUES ('flat', 1, 1, 1, NULL),"
      "  ('house', 1, 2, 2, NULL), ('scam', 22, 1, 4, 'fake');"
      " INSERT INTO shanghu (title, bid, sid) VALUES ('bakery', 1, 2);"
      " UPDATE config SET webtitle = 'Mine' WHERE id = 1");
  // Turns the rows of the tables into one text that can be compared. The ifnull matters: joining a
  // NULL to a string gives NULL, and group_concat would skip that row without a word. With
  // `addtime` included, a row that was made anew at another time would show as well.
  const char* rows =
      "SELECT group_concat(r, char(10)) FROM (SELECT 'info ' || id || ' ' || title || ' ' || bid ||"
      " ' ' || sid || ' ' || tuijian || ' ' || ifnull(tuijianmess, '-') || ' ' || addtime AS r"
      " FROM info UNION ALL SELECT 'shanghu ' || id || ' ' || title || ' ' || bid || ' ' || sid"
      " FROM shanghu UNION ALL SELECT 'config ' || id || ' ' || webtitle FROM config"
      " UNION ALL SELECT 'Bclass ' || count(*) FROM Bclass UNION ALL SELECT 'Sclass ' || count(*)"
      " FROM Sclass)";
  const std::string before = QueryText(db, rows);
  // Makes sure the indexes are really gone; otherwise the comparison after init would prove
  // nothing.
  ASSERT_NE(QueryText(db, kIndexes), indexes);

  ASSERT_EQ(InitCmd(), kOk) << err_.str();
  EXPECT_EQ(QueryText(db, kIndexes), indexes);
  EXPECT_EQ(QueryText(db, rows), before);
  // The indexes are reported by name and in this order, each once.
  EXPECT_NE(out_.str().find(": kept; added info_bid_sid_tuijian, info_tuijian_bid_sid, "
                            "shanghu_bid_sid\n"),
            std::string::npos)
      << out_.str();

  // With nothing left to add, the line ends right after `kept`.
  ASSERT_EQ(InitCmd(), kOk) << err_.str();
  EXPECT_NE(out_.str().find(": kept\n"), std::string::npos) << out_.str();
  EXPECT_EQ(QueryText(db, rows), before);
}

TEST_F(CliTest, InitThatCannotBringADatabaseUpToDateChangesNothingInIt) {
  // Ours (it has the configuration table), but its posts lack a column that an index names.
  fs::create_directories(conf_.parent_path() / "data");
  const fs::path db = conf_.parent_path() / "data" / "kestro.db";
  // `info` has neither `sid` nor `tuijian`, so the indexes over those columns cannot be made,
  // while the presence of `config` marks the database as one to bring up to date.
  ExecSql(db,
          "CREATE TABLE config (id INTEGER PRIMARY KEY, webtitle TEXT);"
          " CREATE TABLE info (id INTEGER PRIMARY KEY, title TEXT, bid INTEGER);"
          " INSERT INTO info VALUES (1, 'flat', 1)");
  const std::string names = QueryText(db, kSchemaNames);
  EXPECT_EQ(InitCmd(), kFailed);
  EXPECT_NE(err_.str().find("sqlite.sql"), std::string::npos) << err_.str();
  // The names of all tables and indexes are compared, so a table that init added before it reached
  // the failing index must not remain either.
  EXPECT_EQ(QueryText(db, kSchemaNames), names);
  EXPECT_EQ(QueryText(db, "SELECT title FROM info WHERE id = 1"), "flat");
}

TEST_F(CliTest, InitWithoutSchemaCreatesNoSettingsSoItCanBeRetried) {
  const fs::path empty_share = dir_ / "share";
  // The share folder has the default site but no schema, so the failure comes from the missing
  // schema alone.
  fs::create_directories(empty_share / "site");
  std::ostringstream log;
  // Init is called directly and not through Run, so the test sees the exception itself and can
  // choose the share folder.
  EXPECT_THROW(Init(conf_, empty_share, log), std::runtime_error);
  // Settings left behind would make the next init treat the installation as existing, and no
  // password would ever be printed.
  EXPECT_FALSE(fs::exists(conf_));
  EXPECT_FALSE(fs::exists(conf_.parent_path() / "data" / "kestro.db"));
}

TEST_F(CliTest, PasswdStoresTheHashOfATypedOrGeneratedPassword) {
  ASSERT_EQ(InitCmd(), kOk) << err_.str();
  const std::string before = ReadAll(conf_);

  ASSERT_EQ(Kestro({"passwd", "--config", conf_.string()}, "Typed pass 1"), kOk) << err_.str();
  EXPECT_TRUE(PasswordLines(out_.str()).empty()) << "a typed password is never echoed";
  EXPECT_EQ(out_.str().find("Typed pass 1"), std::string::npos);
  Settings s = LoadSettings(conf_);
  EXPECT_TRUE(VerifyPassword(s.admin_password_hash, "Typed pass 1"));
  EXPECT_EQ(s.site_title, "Lintavo");
  // The hash line is the only one that may change, so it is taken out of both texts before they
  // are compared.
  EXPECT_EQ(WithoutHash(ReadAll(conf_)), WithoutHash(before)) << "other lines changed";

  // An empty line typed and no terminal at all have the same effect: a password is generated and
  // printed once.
  for (const std::optional<std::string>& nothing_typed :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ASSERT_EQ(Kestro({"passwd", "--config", conf_.string()}, nothing_typed), kOk) << err_.str();
    const auto lines = PasswordLines(out_.str());
    ASSERT_EQ(lines.size(), 1u) << out_.str();
    // Read again in each pass, since every run stores another hash.
    s = LoadSettings(conf_);
    EXPECT_TRUE(VerifyPassword(s.admin_password_hash, PasswordOf(lines[0])));
  }
}

TEST_F(CliTest, PasswdRefusesWhatTheSignInWouldAlterAndWhatIsTooShort) {
  ASSERT_EQ(InitCmd(), kOk) << err_.str();
  const std::string before = ReadAll(conf_);
  struct Case {
    std::string typed;
    const char* why;
  };
  // The first three are longer than 12 characters, so it is the apostrophe or the line break that
  // gets them refused and not their length.
  const Case cases[] = {
      {"it's long enough", "apostrophe"},
      {"two\rlines, long", "line break"},
      {"two\nlines, long", "line break"},
      {"737", "at least 12 characters"},
      {"elevenchars", "at least 12 characters"},
      // Characters count, not bytes: eleven Chinese characters are 33 bytes and still too short.
      {"十一个汉字的密码太短了", "at least 12 characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kestro({"passwd", "--config", conf_.string()}, c.typed), kFailed) << c.typed;
    EXPECT_NE(err_.str().find(c.why), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("nothing changed"), std::string::npos) << err_.str();
    EXPECT_EQ(ReadAll(conf_), before);
  }
  // Both have exactly 12 characters, the smallest number accepted; the second takes 36 bytes. They
  // are also verified against the stored hash, which shows that spaces and Chinese text are kept
  // as typed.
  for (const std::string typed : {"twelve chars", "十二个汉字的密码刚好够长"}) {
    ASSERT_EQ(Kestro({"passwd", "--config", conf_.string()}, typed), kOk) << err_.str();
    EXPECT_TRUE(VerifyPassword(LoadSettings(conf_).admin_password_hash, typed)) << typed;
  }
}

TEST_F(CliTest, BadSettingsEndWithOneLineNamingFileAndLine) {
  fs::create_directories(conf_.parent_path());
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"# comment\nport = 8080\nport = eighty\n", conf_.string() + ":3: bad value for `port`"},
      {"listen = 127.0.0.1\nno equals sign here\n", conf_.string() + ":2: expected"},
      {"colour = blue\n", conf_.string() + ":1: unknown setting `colour`"},
      {"db_port = 5432x\n", conf_.string() + ":1: bad value for `db_port`"},
  };
  for (const Case& c : cases) {
    WriteAll(conf_, c.text);
    // Every command reads the settings first, so all three have to stop with the same message, and
    // init must not overwrite a file it cannot read.
    for (const char* command : {"serve", "passwd", "init"}) {
      EXPECT_EQ(Kestro({command, "--config", conf_.string()}, "x"), kFailed);
      const std::string err = err_.str();
      // The first newline has to be the last character, so the message is a single line. An empty
      // text would pass this check, as npos equals 0 - 1 in size_t, but the next one catches it.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
      EXPECT_NE(err.find(c.expected), std::string::npos) << err;
      EXPECT_EQ(ReadAll(conf_), c.text);
    }
  }
  const fs::path missing = dir_ / "missing.conf";
  EXPECT_EQ(Kestro({"serve", "--config", missing.string()}), kFailed);
  EXPECT_NE(err_.str().find(missing.string() + ": no such file"), std::string::npos) << err_.str();
  // The path exists here but is a folder, which gets a message of its own.
  EXPECT_EQ(Kestro({"serve", "--config", dir_.string()}), kFailed);
  EXPECT_NE(err_.str().find("is a folder"), std::string::npos) << err_.str();
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  // 0 and 65536 lie just outside the range of ports, and `80x` starts like a number but does not
  // end like one. `init --port 80` has a good value but an option that init does not take.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"start"},
      {"init", "--config"},
      {"init", "--config="},
      {"init", "--port", "80"},
      {"serve", "--port", "0"},
      {"serve", "--port", "65536"},
      {"serve", "--port", "80x"},
      {"serve", "--listen"},
      {"passwd", "extra"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(Kestro(args), kUsage) << (args.empty() ? "(none)" : args.back());
    // A usage error writes nothing to the normal output, so a script that reads it gets no half
    // answer.
    EXPECT_TRUE(out_.str().empty());
  }
  EXPECT_FALSE(fs::exists(conf_.parent_path()));
}

TEST_F(CliTest, SettingValuesCannotBreakIntoNewLines) {
  ASSERT_EQ(InitCmd(), kOk) << err_.str();
  const std::string before = ReadAll(conf_);
  // If the newline went through, the rest of the value would be read as a setting of its own and
  // change the administrator's name.
  EXPECT_THROW(UpdateSetting(conf_, "site_title", "x\nadmin_user = intruder"), std::exception);
  EXPECT_EQ(ReadAll(conf_), before);
  Settings s;
  s.site_title = "x\radmin_user = intruder";
  // A carriage return is refused in the same way when a new file is written, and the check comes
  // before the file is created.
  EXPECT_THROW(WriteNewSettings(s, dir_ / "new.conf"), std::exception);
  EXPECT_FALSE(fs::exists(dir_ / "new.conf"));
}

TEST_F(CliTest, ASettingsUpdateThatCannotReplaceTheFileLeavesNothingBehind) {
  ASSERT_EQ(InitCmd(), kOk) << err_.str();
  const std::string before = ReadAll(conf_);
  // Lists the folder's file names, sorted because a directory iterator gives them in no fixed
  // order. A temporary file left behind would show up as one name more.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(conf_.parent_path()))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> files = names();
  {
    // The inner block ends the life of `locked` before the folder is compared and before TearDown
    // has to delete it.
    const testing::ImmutableFile locked(conf_);
    // Setting the attribute needs rights and a file system that not every machine offers, so the
    // test is skipped there and does not fail.
    if (!locked.set()) GTEST_SKIP() << "the immutable attribute cannot be set here";
    EXPECT_THROW(UpdateSetting(conf_, "site_title", "x"), std::exception);
  }
  EXPECT_EQ(names(), files);
  EXPECT_EQ(ReadAll(conf_), before);
}

// What `kestro` says of a file it could not read, create or write names the system's reason; a
// password change that fails leaves the settings file as it was.
TEST_F(CliTest, FailedFileOperationsNameTheSystemsReason) {
  const fs::path inst = conf_.parent_path();
  fs::create_directories(inst);
  // Kept outside the cases, since what a cause sets up has to last until the command has run. The
  // end of each pass releases both.
  std::unique_ptr<testing::SmallDisk> disk;
  std::unique_ptr<testing::ImmutableFile> locked;
  struct Case {
    const char* what;
    std::function<std::string()> cause;  // why it cannot be caused here, or empty
    std::vector<std::string> args;
    std::string said;  // the end of the message
  };
  const std::vector<std::string> passwd = {"passwd", "--config", conf_.string()};
  const char* share = std::getenv("KESTRO_SHARE");
  // Copied into a string, because the pointer from getenv may no longer be good once setenv has
  // changed the variable.
  const std::optional<std::string> saved_share =
      share ? std::optional<std::string>(share) : std::nullopt;
  // The causes are functions so that each one runs only when its turn comes, in a folder that the
  // pass before has emptied.
  const Case cases[] = {
      {"the disk is full",
       [&] {
         disk = std::make_unique<testing::SmallDisk>(inst, 2 * 1024 * 1024);
         if (!disk->mounted()) return disk->why_not();
         // Init runs while there is still room, because passwd needs settings to change; the disk
         // is filled only afterwards.
         if (InitCmd() != kOk) return "init failed: " + err_.str();
         disk->Fill();
         return std::string();
       },
       passwd, ".kestro.conf.new: cannot be written: No space left on device\n"},
      {"the settings folder is immutable",
       [&] {
         // The installation has to be complete before the folder is locked, as init could create
         // nothing in it after that.
         if (InitCmd() != kOk) return "init failed: " + err_.str();
         locked = std::make_unique<testing::ImmutableFile>(inst);
         return locked->set() ? "" : std::string("the immutable attribute cannot be set here");
       },
       passwd, ".kestro.conf.new: cannot be created: Operation not permitted\n"},
      {"the schema is missing",
       [&] {
         // Has the site folder but no schema, so init fails at reading the schema and not before
         // it.
         fs::create_directories(dir_ / "share" / "site");
         ::setenv("KESTRO_SHARE", (dir_ / "share").c_str(), 1);
         return std::string();
       },
       {"init", "--config", conf_.string()},
       "sqlite.sql: cannot be read: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A cause that cannot be had on this machine skips its own case only; GTEST_SKIP would leave
    // out the remaining ones too.
    if (const std::string why = c.cause(); !why.empty()) {
      std::cout << "[  SKIPPED ] " << c.what << ": " << why << "\n";
    } else {
      // In the case of the missing schema there is no settings file. Both reads then give an empty
      // text, so the comparison would notice settings written by the failed init.
      const std::string before = ReadAll(conf_);
      EXPECT_EQ(Kestro(c.args), kFailed);
      EXPECT_TRUE(err_.str().ends_with(c.said)) << err_.str();
      EXPECT_EQ(ReadAll(conf_), before);
    }
    // The order matters: the lock goes before the disk it may lie on, and both go before the
    // folder is emptied.
    locked.reset();
    disk.reset();
    fs::remove_all(inst);
    fs::create_directories(inst);
    // The variable belongs to the whole process, so it is put back for the cases and tests that
    // follow. One that was not set is removed again and not left empty.
    if (saved_share) {
      ::setenv("KESTRO_SHARE", saved_share->c_str(), 1);
    } else {
      ::unsetenv("KESTRO_SHARE");
    }
  }
}

// The port comes last in the string and only for engines reached over a network. An empty
// `db_port` leaves the part out, and with SQLite3 the port 5433 is dropped although the other
// server settings are still written.
TEST(CliSettings, TheDatabasePortGoesToServerEnginesOnly) {
  struct Case {
    const char* settings;
    const char* expected;
  };
  const Case cases[] = {
      {"odbc_driver = PostgreSQL ANSI\ndb_port = 5433\n",
       "Driver={PostgreSQL ANSI};Server=db;Uid=u;Pwd=p;Database=n;Port=5433"},
      {"odbc_driver = SQL Server\ndb_port = 1433\n",
       "Driver={SQL Server};Server=db;Uid=u;Pwd=p;Database=n;Port=1433"},
      {"odbc_driver = PostgreSQL ANSI\ndb_port =\n",
       "Driver={PostgreSQL ANSI};Server=db;Uid=u;Pwd=p;Database=n"},
      {"odbc_driver = SQLite3\ndb_port = 5433\n",
       "Driver={SQLite3};Server=db;Uid=u;Pwd=p;Database=n"},
  };
  for (const Case& c : cases) {
    // The four common lines are added after the case's own, so the cases differ in driver and port
    // alone.
    const std::string text =
        std::string(c.settings) + "db_host = db\ndb_login = u\ndb_password = p\ndb_name = n\n";
    EXPECT_EQ(DatabaseConnectionString(ParseSettings(text, "kestro.conf")), c.expected);
  }
}

// The string is kept between page views; a change of any part of it is seen.
TEST(CliSettings, TheConnectionStringFollowsEveryDatabaseSetting) {
  Settings s;
  s.odbc_driver = "PostgreSQL ANSI";
  std::string last = DatabaseConnectionString(s);
  // Goes through the settings by pointer to member and changes one at a time. The changes add up,
  // so each string is compared with the one just before it and not with the first.
  for (std::string Settings::*part :
       {&Settings::odbc_driver, &Settings::db_host, &Settings::db_port, &Settings::db_login,
        &Settings::db_password, &Settings::db_name}) {
    // The port gets a number because it has to stay a valid one. The other parts are made longer
    // by one letter, which changes them whatever they held, even when empty.
    s.*part = part == &Settings::db_port ? "5433" : s.*part + "x";
    const std::string next = DatabaseConnectionString(s);
    EXPECT_NE(next, last);
    // Asking again without a change has to give the same string, whether it was kept or built
    // anew.
    EXPECT_EQ(next, DatabaseConnectionString(s));
    last = next;
  }
}

TEST(CliPaths, ResolvedTakesRelativePathsFromTheSettingsFolder) {
  Settings s;
  s.file = "/srv/kestro/kestro.conf";
  s.log_folder = "/var/log/kestro";
  // `site_folder` and `db_name` keep their relative defaults and are taken from the folder of
  // `file`; `log_folder` is absolute and stays as it is.
  Settings r = Resolved(s);
  EXPECT_EQ(r.site_folder, fs::path("/srv/kestro/site"));
  EXPECT_EQ(r.log_folder, fs::path("/var/log/kestro"));
  EXPECT_EQ(r.db_name, "/srv/kestro/data/kestro.db");
  // With a server engine the same member holds a database name, so `kestro` must not become
  // `/srv/kestro/kestro`.
  s.odbc_driver = "PostgreSQL ANSI";
  s.db_name = "kestro";
  EXPECT_EQ(Resolved(s).db_name, "kestro") << "a server database name is not a path";
}

}  // namespace
}  // namespace kestro::cli
