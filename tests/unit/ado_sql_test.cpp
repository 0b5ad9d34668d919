// The data-access layer's reading of SQL text: the COUNT and window statements, the table and key
// of an updatable recordset, the function spelling table and the script splitter.
#include <gtest/gtest.h>

#include "platform/ado/engine.h"
#include "platform/ado/sql_text.h"

namespace kestro::ado {
namespace {

// Checks the functions that read and rewrite SQL text, without a database. Most tests run a table
// of statements through one function; those for counting, windows and keys first pass the text to
// sql::Analyze and hand its result on. The expected texts are compared to the letter, so the
// letter case and spaces of the input have to survive every rewrite.
constexpr const char* kPostList =
    "Select info.id,info.title,info.bid,info.sid,info.addtime,info.tuijian,bclass.title as "
    "btitle,sclass.title as stitle from info,bclass,sclass where info.sid=sclass.id and "
    "info.bid=bclass.id and info.bid<>22 order by info.id desc";

struct CountCase {
  const char* sql;
  const char* count;
  std::vector<size_t> params;  // indexes of the statement's parameters the COUNT keeps
};

// The select list is replaced and the text is cut where the outer ORDER BY starts, which is why
// the expected statements end in a space. What lies between the two cuts stays as written.
TEST(AdoSqlTest, CountRunsOverTheStatementsOwnFromAndWhere) {
  const CountCase cases[] = {
      {kPostList,
       "SELECT COUNT(*) from info,bclass,sclass where info.sid=sclass.id and info.bid=bclass.id "
       "and info.bid<>22 ",
       {}},
      // Keywords inside quotes, comments and parentheses are not clauses.
      {"Select 'from x' as a,\"order\" From Bclass Where title='order by' Order by \"order\"",
       "SELECT COUNT(*) From Bclass Where title='order by' ",
       {}},
      {"Select id -- from nowhere\nFrom info Where id in (Select Objid From GuestBook Order by "
       "id) Order by id",
       "SELECT COUNT(*) From info Where id in (Select Objid From GuestBook Order by id) ",
       {}},
      {"Select [order],(select count(*) from info where info.bid=Bclass.id) as n From Bclass",
       "SELECT COUNT(*) From Bclass",
       {}},
      // Placeholders of the select list and ORDER BY are dropped with them.
      {"Select ? as tag,id From info Where bid=? and sid=? Order by ?",
       "SELECT COUNT(*) From info Where bid=? and sid=? ",
       {1, 2}},
      // Statements whose rows are not those of FROM and WHERE are counted as derived tables.
      {"Select count(*) From info Where bid=?",
       "SELECT COUNT(*) FROM (Select count(*) From info Where bid=?) kestro_rows",
       {0}},
      {"Select bid From info Group by bid Order by bid",
       "SELECT COUNT(*) FROM (Select bid From info Group by bid ) kestro_rows",
       {}},
      {"Select distinct bid From info Order by bid",
       "SELECT COUNT(*) FROM (Select distinct bid From info ) kestro_rows",
       {}},
      {"Select id From info Order by id limit 5;",
       "SELECT COUNT(*) FROM (Select id From info Order by id limit 5) kestro_rows",
       {}},
  };
  // A derived table loses its outer ORDER BY too, as the order does not change the number of rows.
  // The exception is the case with `limit 5`, which keeps its order and loses only the closing
  // semicolon.
  for (const auto& c : cases) {
    const auto st = sql::Analyze(c.sql);
    const auto d = sql::CountStatement(st);
    EXPECT_EQ(d.sql, c.count) << c.sql;
    // Parameters are bound by position, so the indexes have to match the placeholders that are
    // left. Of the four in `Select ? as tag ... Where bid=? and sid=? Order by ?`, numbers 1 and 2
    // remain.
    EXPECT_EQ(d.params, c.params) << c.sql;
  }
}

TEST(AdoSqlTest, WindowFollowsTheDialect) {
  // The semicolon and the comment have to go before a window is added; otherwise the LIMIT would
  // land behind the end of the statement.
  const auto ordered = sql::Analyze("Select id From info Order by id desc; -- list\n");
  const auto unordered = sql::Analyze("Select id From info");
  const Dialect& sqlite = DialectOf(EngineKind::SQLite);
  const Dialect& postgresql = DialectOf(EngineKind::PostgreSQL);
  const Dialect& sqlserver = DialectOf(EngineKind::SqlServer);
  const Dialect& other = DialectOf(EngineKind::OtherOdbc);
  // The numbers as parameters: one prepared statement serves every window.
  EXPECT_EQ(sqlite.WindowStatement(ordered, 20, 40),
            "Select id From info Order by id desc LIMIT ? OFFSET ?");
  EXPECT_EQ(postgresql.WindowStatement(ordered, 20, 40),
            "Select id From info Order by id desc LIMIT ? OFFSET ?");
  // Starts with one parameter of the statement's own, lets the dialect add the window's and prints
  // the list. The window's values have to come last, because its placeholders stand at the end of
  // the text: limit 20 and offset 40 after `x` give `x,20,40,`.
  const auto bound = [](const Dialect& d, int64_t limit, int64_t offset) {
    BoundParams p{{Variant("x"), ValueKind::Text}};
    d.WindowParams(p, limit, offset);
    std::string out;
    for (const auto& v : p)
      out += (v.value.IsNull() ? std::string("Null") : CStr(v.value)) + ",";
    return out;
  };
  EXPECT_EQ(bound(sqlite, 20, 40), "x,20,40,");
  // SQLite reads a negative LIMIT as no limit, so -1 can be passed on as it is.
  EXPECT_EQ(bound(sqlite, -1, 7), "x,-1,7,");
  // PostgreSQL refuses a negative limit; a Null one is none.
  EXPECT_EQ(bound(postgresql, -1, 7), "x,Null,7,");
  // This dialect writes the numbers into the text, so it adds no parameters, and a limit of -1
  // leaves the LIMIT clause out altogether.
  EXPECT_EQ(other.WindowStatement(ordered, 20, 40),
            "Select id From info Order by id desc LIMIT 20 OFFSET 40");
  EXPECT_EQ(other.WindowStatement(ordered, -1, 7), "Select id From info Order by id desc OFFSET 7");
  EXPECT_EQ(bound(other, 20, 40), "x,");
  EXPECT_EQ(sqlserver.WindowStatement(ordered, 20, 40),
            "Select id From info Order by id desc OFFSET 40 ROWS FETCH NEXT 20 ROWS ONLY");
  // OFFSET needs an ORDER BY on SQL Server.
  EXPECT_EQ(sqlserver.WindowStatement(unordered, 5, 0),
            "Select id From info ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY");
  // A window is added at the end of the text, so a statement that already has a limit or a TOP, or
  // is really two statements, cannot take one.
  EXPECT_TRUE(ordered.windowable);
  EXPECT_FALSE(sql::Analyze("Select id From info limit 3").windowable);
  EXPECT_FALSE(sql::Analyze("Select top 3 id From info").windowable);
  EXPECT_FALSE(sql::Analyze("Select 1; Select 2").windowable);
}

// The first word decides, after spaces, comments and an opening parenthesis are passed over. It
// has to be a whole word, so `selection` does not count, and neither does a `select` inside a
// quoted value.
TEST(AdoSqlTest, StatementsThatReturnRows) {
  for (const char* s :
       {"Select * From config", "  select 1", "(Select 1) union (Select 2)", "-- note\nSELECT 1",
        "/* x */ With t as (select 1) select * from t", "PRAGMA table_info(info)"}) {
    EXPECT_TRUE(sql::ReturnsRows(s)) << s;
  }
  for (const char* s : {"Delete From shanghu Where id=1", "Update info set tuijian=2",
                        "Insert into Bclass (title) values('select')", "", "selection"}) {
    EXPECT_FALSE(sql::ReturnsRows(s)) << s;
  }
}

// At most one of `literal` and `param` is set: the key is either written in the statement or the
// index of the placeholder that carries it. Both are empty when the WHERE does not pin the id to
// one value.
struct KeyCase {
  const char* sql;
  std::optional<std::string> table;
  std::optional<int64_t> literal;
  std::optional<size_t> param;
};

// Table and key are judged separately. `From info,bclass Where info.id=1` yields the key 1 but no
// table, so a caller needs both answers before it may update a row. In `title=? and id = ?` the
// key is parameter 1, as counting starts at 0.
TEST(AdoSqlTest, UpdatableTableAndItsKey) {
  const KeyCase cases[] = {
      {"Select badwords From config Where id=1", "config", 1, std::nullopt},
      {"Select id,nums From bclass Where id=?", "bclass", std::nullopt, 0},
      {"Select * From info Where title=? and id = ?", "info", std::nullopt, 1},
      {"Select * From info i Where i.id=5 Order by id", "info", 5, std::nullopt},
      {"Select * From \"info\" Where [id]=7", "\"info\"", 7, std::nullopt},
      {"Select * From userinfo Where 1=2", "userinfo", std::nullopt, std::nullopt},
      {"Select * From info Where id=1 or id=2", "info", std::nullopt, std::nullopt},
      {"Select * From info Where bid=5", "info", std::nullopt, std::nullopt},
      {"Select * From info Where id<>5", "info", std::nullopt, std::nullopt},
      {"Select * From info Where id=5+1", "info", std::nullopt, std::nullopt},
      {"Select * From info,bclass Where info.id=1", std::nullopt, 1, std::nullopt},
      {"Select * From info join bclass on info.bid=bclass.id", std::nullopt, std::nullopt,
       std::nullopt},
      {"Select count(*) From info Where id=1", std::nullopt, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto st = sql::Analyze(c.sql);
    EXPECT_EQ(sql::SingleTable(st), c.table) << c.sql;
    const auto key = sql::KeyFromWhere(st);
    // No key at all and a key of the other kind both turn into nullopt here, which lets one table
    // column describe both.
    EXPECT_EQ(key ? key->literal : std::nullopt, c.literal) << c.sql;
    EXPECT_EQ(key ? key->param : std::nullopt, c.param) << c.sql;
  }
}

// Only a call is renamed, that is the bare word followed by a parenthesis, with or without a space
// between. SQL Server has LEN itself and gets the text back unchanged.
TEST(AdoSqlTest, LenIsSpelledLengthOutsideSqlServer) {
  const std::pair<const char*, const char*> cases[] = {
      {"Select * From Sclass Where bid=3 Order by len(title) asc",
       "Select * From Sclass Where bid=3 Order by length(title) asc"},
      {"Select LEN (title) From t", "Select length (title) From t"},
      // Quotes, other words and a column named len stay as written.
      {"Select 'len(x)', strlen(a), len, \"len\"(b) From t",
       "Select 'len(x)', strlen(a), len, \"len\"(b) From t"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(MapFunctionSpelling(in, EngineKind::SQLite), out);
    EXPECT_EQ(MapFunctionSpelling(in, EngineKind::PostgreSQL), out);
    EXPECT_EQ(MapFunctionSpelling(in, EngineKind::SqlServer), in);
  }
}

// The four parts are the table, the function, the insert and the select. The insert has no
// semicolon and is ended by the GO line, the dollar quotes keep the function body whole, and the
// doubled semicolon at the end adds no empty part.
TEST(AdoSqlTest, ScriptsSplitOnTopLevelSemicolons) {
  const char* script =
      "-- header; with a semicolon\n"
      "CREATE TABLE a (t text DEFAULT 'x;y');\n"
      "CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $$ BEGIN PERFORM 1; END $$;\n"
      "/* ; */ INSERT INTO a VALUES ('it''s;')\n"
      "GO\n"
      "SELECT \"a;b\" FROM a;;\n";
  const auto parts = sql::SplitScript(script);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_NE(parts[0].find("'x;y'"), std::string::npos);
  EXPECT_NE(parts[1].find("PERFORM 1; END $$"), std::string::npos);
  EXPECT_NE(parts[2].find("'it''s;'"), std::string::npos);
  EXPECT_NE(parts[3].find("\"a;b\""), std::string::npos);
  // Unterminated quotes and comments end at the end of the text rather than past it.
  EXPECT_EQ(sql::SplitScript("select 'open").size(), 1u);
  // The open comment gives no token, which leaves `select` alone. The open bracket gives one that
  // ends at 12, the length of the text.
  EXPECT_EQ(sql::Tokenize("select /* open").size(), 1u);
  EXPECT_EQ(sql::Tokenize("select [open").back().end, 12u);
}

}  // namespace
}  // namespace kestro::ado
