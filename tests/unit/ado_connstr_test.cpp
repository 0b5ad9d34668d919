// Connection strings: the fixed shape parsed and built, brace quoting per driver, and no error
// text that quotes the string.
#include <gtest/gtest.h>

#include "platform/ado/ado.h"

namespace kestro::ado {
namespace {

// Checks connection strings in both directions and the choice of engine from a driver name.
// Parsing is tried on literal strings. Building is tried on separate parts, and each string built
// is parsed again, so that the two functions have to agree on quoting. A refusal arrives as a
// ScriptError, and its text is searched for the credentials that were passed in.
TEST(AdoConnectionStringTest, ParsesTheFixedShapeAndBraces) {
  // Inside braces a semicolon is plain text and `}}` stands for one brace, so `{p;w}}d}` gives
  // `p;w}d`. The spaces around ` uid = kestro ` belong to neither the name nor the value.
  const auto cs = ConnectionString::Parse(
      "Driver={PostgreSQL ANSI};Server=127.0.0.1; uid = kestro ;PWD={p;w}}d};"
      "Database=kestro_test;Port=5433;");
  EXPECT_EQ(cs.driver, "PostgreSQL ANSI");
  EXPECT_EQ(cs.server, "127.0.0.1");
  EXPECT_EQ(cs.uid, "kestro");
  EXPECT_EQ(cs.pwd, "p;w}d");
  EXPECT_EQ(cs.database, "kestro_test");
  // Port has no member of its own, so it is kept as a pair in `other`. The size is asserted first
  // because the next line reads element 0.
  ASSERT_EQ(cs.other.size(), 1u);
  EXPECT_EQ(cs.other[0], (std::pair<std::string, std::string>{"Port", "5433"}));

  // Names count in any letter case, and Password, User and DbName fill the same members as PWD,
  // uid and Database.
  const auto aliases = ConnectionString::Parse("DRIVER=SQLite3;Password=x;User=u;DbName=/d.db");
  EXPECT_EQ(aliases.driver, "SQLite3");
  EXPECT_EQ(aliases.pwd, "x");
  EXPECT_EQ(aliases.uid, "u");
  EXPECT_EQ(aliases.database, "/d.db");
}

TEST(AdoConnectionStringTest, TheDriverNameSelectsTheEngine) {
  const std::pair<const char*, EngineKind> cases[] = {
      {"SQLite3", EngineKind::SQLite},
      {"sqlite3", EngineKind::SQLite},
      {"SQLITE3", EngineKind::SQLite},
      // Another name is an ODBC driver, even SQLite's own.
      {"SQLite", EngineKind::OtherOdbc},
      {"SQLite3 ODBC Driver", EngineKind::OtherOdbc},
      {"PostgreSQL ANSI", EngineKind::PostgreSQL},
      {"PostgreSQL Unicode", EngineKind::PostgreSQL},
      {"psqlodbcw", EngineKind::PostgreSQL},
      {"SQL Server", EngineKind::SqlServer},
      {"FreeTDS", EngineKind::SqlServer},
      {"ODBC Driver 18 for SQL Server", EngineKind::SqlServer},
      {"MySQL ODBC 8.0", EngineKind::OtherOdbc},
  };
  for (const auto& [driver, engine] : cases)
    EXPECT_EQ(EngineOfDriver(driver), engine) << driver;
}

// The strings fail in different ways: a brace never closed, a part without an equals sign, text
// after a closing brace, the password given under two names, and an empty name.
TEST(AdoConnectionStringTest, MalformedStringsAreRefusedWithoutQuotingThem) {
  for (const char* s :
       {"Driver={SQLite3;Pwd=secret-1", "Driver=SQLite3;secret-1", "Driver={SQLite3}x;Pwd=secret-1",
        "Pwd=secret-1;Password=secret-2", "=secret-1"}) {
    try {
      ConnectionString::Parse(s);
      ADD_FAILURE() << "accepted: " << s;
    } catch (const ScriptError& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
}

struct BuildCase {
  // Only labels the failure messages; the driver name that decides the quoting is the one in
  // `parts`.
  const char* driver;
  ConnectionString parts;
  const char* built;  // nullptr: refused
};

TEST(AdoConnectionStringTest, BuildsBraceQuotingWhereTheDriverParsesIt) {
  auto parts = [](const char* driver, const char* server, const char* uid, const char* pwd,
                  const char* db) { return ConnectionString{driver, server, uid, pwd, db, {}}; };
  const BuildCase cases[] = {
      {"SQLite3", parts("SQLite3", "", "", "", "/srv/data/info.db"),
       "Driver={SQLite3};Server=;Uid=;Pwd=;Database=/srv/data/info.db"},
      {"SQLite3", parts("SQLite3", "", "", "", "/srv/a;b}c/info.db"),
       "Driver={SQLite3};Server=;Uid=;Pwd=;Database={/srv/a;b}}c/info.db}"},
      {"PostgreSQL", parts("PostgreSQL ANSI", "127.0.0.1", "kestro", "p;w}d", "info"),
       "Driver={PostgreSQL ANSI};Server=127.0.0.1;Uid=kestro;Pwd={p;w}}d};Database=info"},
      // psqlODBC reads the login and the database literally, braces included.
      {"PostgreSQL", parts("PostgreSQL ANSI", "127.0.0.1", "a;b", "pw", "info"), nullptr},
      {"PostgreSQL", parts("PostgreSQL ANSI", "127.0.0.1", "sa", "pw", "{info}"), nullptr},
      // FreeTDS unquotes ";" in every setting, but takes "}}" for two braces.
      {"FreeTDS", parts("FreeTDS", "db.local", "sa", " pw;", "my;db"),
       "Driver={FreeTDS};Server=db.local;Uid=sa;Pwd={ pw;};Database={my;db}"},
      {"SQL Server", parts("SQL Server", "db.local", "s;a", "pw", "info"),
       "Driver={SQL Server};Server=db.local;Uid={s;a};Pwd=pw;Database=info"},
      {"SQL Server", parts("SQL Server", "db.local", "sa", "p}w", "info"), nullptr},
      {"unknown driver", parts("Other ODBC", "h", "u", "p;w", "d"), nullptr},
  };
  for (const auto& c : cases) {
    // Refused cases leave the loop here, since comparing a string with the null `built` below
    // would be undefined.
    if (!c.built) {
      try {
        BuildConnectionString(c.parts);
        ADD_FAILURE() << "built for " << c.driver;
      } catch (const ScriptError& e) {
        EXPECT_EQ(e.number(), err::InvalidCall);
        const std::string text = e.what();
        // A refused case needs a login and a password that are not empty: an empty text is found
        // at position 0 of any message, and the check would fail.
        EXPECT_EQ(text.find(c.parts.uid), std::string::npos) << text;
        EXPECT_EQ(text.find(c.parts.pwd), std::string::npos) << text;
      }
      continue;
    }
    const std::string built = BuildConnectionString(c.parts);
    EXPECT_EQ(built, c.built) << c.driver;
    // The round trip shows that the quoting loses nothing: `{p;w}}d}` has to come back as `p;w}d`.
    const auto back = ConnectionString::Parse(built);
    EXPECT_EQ(back.pwd, c.parts.pwd) << c.driver;
    EXPECT_EQ(back.uid, c.parts.uid) << c.driver;
    EXPECT_EQ(back.database, c.parts.database) << c.driver;
  }
}

}  // namespace
}  // namespace kestro::ado
