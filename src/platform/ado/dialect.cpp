// The engines' traits (see dialect.h), and the one rule that turns a driver name into an engine.
#include "platform/ado/dialect.h"

#include "platform/ado/engine.h"
#include "platform/ado/sql_text.h"
#include "platform/text.h"

namespace kestro::ado {
namespace {

// Holds one constant traits object per engine and writes the SQL that depends on them. A driver
// name goes through EngineOfDriver to an engine value, and DialectOf turns that into a shared
// object whose methods branch on its traits rather than on the engine, save for one case in
// WindowParams. WindowStatement and WindowParams work as a pair: the first writes the markers and
// the second appends their values in the same order.
constexpr Dialect::Spelling kLengthSpelling[] = {{"len", "length"}};
constexpr Dialect::Spelling kFreeTdsSettings[] = {{"ClientCharset", "UTF-8"}};

constexpr Dialect kSqlite{
    .engine = EngineKind::SQLite,
    .window = Dialect::Window::LimitOffset,
    .window_params = true,
    .reads_in_windows = false,
    .new_id = Dialect::NewId::Afterwards,
    .spellings = kLengthSpelling,
    .wide_text = false,
    .session_setup = {},
    .reuses_prepared = true,
    .binds_numbers = false,
    .braces = Dialect::Braces::Any,
    .default_settings = {},
    .ends_connection_string = false,
};

// Shares SQLite's window clause and function spelling, but reads in windows and gets a new id from
// the INSERT itself, so an INSERT that wants the id returns a row.
constexpr Dialect kPostgreSql{
    .engine = EngineKind::PostgreSQL,
    .window = Dialect::Window::LimitOffset,
    .window_params = true,
    .reads_in_windows = true,
    .new_id = Dialect::NewId::Returning,
    .spellings = kLengthSpelling,
    .wide_text = false,
    .session_setup = {},
    .reuses_prepared = true,
    .binds_numbers = true,
    .braces = Dialect::Braces::PasswordOnly,
    .default_settings = {},
    .ends_connection_string = false,
};

// Statements write the column "order" in double quotes, which SQL Server reads as a name only
// with QUOTED_IDENTIFIER on. Its statements are run as written each time: the prepared form has
// not been tried against a server here.
constexpr Dialect kSqlServer{
    .engine = EngineKind::SqlServer,
    .window = Dialect::Window::OffsetFetch,
    .window_params = false,
    .reads_in_windows = true,
    .new_id = Dialect::NewId::Output,
    .spellings = {},
    .wide_text = true,
    .session_setup = "SET QUOTED_IDENTIFIER ON",
    .reuses_prepared = false,
    .binds_numbers = false,
    .braces = Dialect::Braces::NoClosingBrace,
    .default_settings = kFreeTdsSettings,
    .ends_connection_string = true,
};

// Another ODBC driver: the common forms, and nothing brace-quoted, since how it parses braces is
// not known.
constexpr Dialect kOtherOdbc{
    .engine = EngineKind::OtherOdbc,
    .window = Dialect::Window::LimitOffset,
    .window_params = false,
    .reads_in_windows = true,
    .new_id = Dialect::NewId::Afterwards,
    .spellings = kLengthSpelling,
    .wide_text = false,
    .session_setup = {},
    .reuses_prepared = false,
    .binds_numbers = false,
    .braces = Dialect::Braces::None,
    .default_settings = {},
    .ends_connection_string = false,
};

}  // namespace

// Checks run from the most specific: SQLite needs the exact name sqlite3, so a longer name that
// merely contains it is treated as an ODBC driver. The others match anywhere in the name, so
// FreeTDS gives SQL Server and PostgreSQL Unicode gives PostgreSQL.
EngineKind EngineOfDriver(std::string_view driver) {
  auto names = [&](std::string_view what) { return InStrIgnoreCase(driver, what) != 0; };
  if (EqualsIgnoreCase(driver, "sqlite3")) return EngineKind::SQLite;
  if (names("sql server") || names("tds")) return EngineKind::SqlServer;
  if (names("postgres") || names("psql")) return EngineKind::PostgreSQL;
  return EngineKind::OtherOdbc;
}

// The objects are constants with static lifetime, so the reference may be kept. A value outside
// the listed cases gets the cautious ODBC traits.
const Dialect& DialectOf(EngineKind engine) {
  switch (engine) {
    case EngineKind::SQLite:
      return kSqlite;
    case EngineKind::PostgreSQL:
      return kPostgreSql;
    case EngineKind::SqlServer:
      return kSqlServer;
    case EngineKind::OtherOdbc:
      break;
  }
  return kOtherOdbc;
}

std::string Dialect::WindowStatement(const sql::Statement& st, int64_t limit,
                                     int64_t offset) const {
  // Text past end_offset is dropped, so that the clause joins directly onto the statement.
  std::string s(st.text.substr(0, st.end_offset));
  switch (window) {
    case Window::LimitOffset:
      if (window_params) {
        s += " LIMIT ? OFFSET ?";
      } else {
        // With limit 20 and offset 40 this writes LIMIT 20 OFFSET 40; a negative limit leaves only
        // the OFFSET. The marker form above keeps its LIMIT in both cases and leaves "no limit" to
        // the bound value.
        if (limit >= 0) s += " LIMIT " + std::to_string(limit);
        s += " OFFSET " + std::to_string(offset);
      }
      break;
    case Window::OffsetFetch:
      if (st.order == sql::Statement::npos) s += " ORDER BY (SELECT NULL)";
      s += window_params ? std::string(" OFFSET ? ROWS")
                         : " OFFSET " + std::to_string(offset) + " ROWS";
      if (window_params) {
        s += " FETCH NEXT ? ROWS ONLY";
      } else if (limit >= 0) {
        s += " FETCH NEXT " + std::to_string(limit) + " ROWS ONLY";
      }
      break;
  }
  return s;
}

// Call this after the statement's own parameters are in the list, because the window's markers
// stand last in the text. It adds nothing when the numbers were written into the text.
void Dialect::WindowParams(BoundParams& params, int64_t limit, int64_t offset) const {
  if (!window_params) return;
  // SQLite reads a negative limit as none; PostgreSQL reads a Null one so.
  const Variant rows =
      limit >= 0 || engine == EngineKind::SQLite ? Variant::FromInt64(limit) : Variant::Null();
  const BoundValue n{rows, ValueKind::Integer},
      from{Variant::FromInt64(offset), ValueKind::Integer};
  // Markers bind by position, and OFFSET comes first in this form but second in the LIMIT form.
  if (window == Window::OffsetFetch) {
    params.push_back(from);
    params.push_back(n);
  } else {
    params.push_back(n);
    params.push_back(from);
  }
}

sql::Derived Dialect::CountStatement(const sql::Statement& st) const {
  return sql::CountStatement(st);
}

// The id clause sits where each engine's grammar wants it. For table t, names a, b and marks ?, ?,
// SQL Server gets INSERT INTO t (a, b) OUTPUT INSERTED.id VALUES (?, ?), and PostgreSQL gets
// INSERT INTO t (a, b) VALUES (?, ?) RETURNING id. Both expect the key column to be called id.
// With NewId::Afterwards, want_id changes nothing.
std::string Dialect::InsertStatement(std::string_view table, std::string_view names,
                                     std::string_view marks, bool want_id) const {
  std::string q = "INSERT INTO ";
  q += table;
  const bool defaults = names.empty();
  const std::string values =
      defaults ? std::string(" DEFAULT VALUES") : " VALUES (" + std::string(marks) + ")";
  if (!defaults) q += " (" + std::string(names) + ")";
  if (want_id && new_id == NewId::Output) q += " OUTPUT INSERTED.id";
  q += values;
  if (want_id && new_id == NewId::Returning) q += " RETURNING id";
  return q;
}

std::string Dialect::MapFunctions(std::string_view sql_text) const {
  if (spellings.empty()) return std::string(sql_text);
  const auto tokens = sql::Tokenize(sql_text);
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto& t = tokens[i];
    // A word counts as a function only when an opening parenthesis is the next token, so LEN(name)
    // becomes length(name) while a column called len is left alone.
    if (t.kind != sql::Token::Word || tokens[i + 1].kind != sql::Token::Open) continue;
    for (const auto& [from, to] : spellings) {
      if (!EqualsIgnoreCase(sql_text.substr(t.begin, t.end - t.begin), from)) continue;
      out.append(sql_text.substr(copied, t.begin - copied));
      out.append(to);
      copied = t.end;
      break;
    }
  }
  // A replacement leaves copied at the end of a word, which is above zero, so zero means nothing
  // was replaced.
  if (copied == 0) return std::string(sql_text);
  out.append(sql_text.substr(copied));
  return out;
}

// DriverTakesValue asks this only for values that need braces; plain ones pass without it. For a;b
// as the server name, SQL Server's traits say yes and PostgreSQL's say no.
bool Dialect::TakesValue(std::string_view key, std::string_view value) const {
  const bool brace = value.find('}') != std::string_view::npos;
  switch (braces) {
    case Braces::Any:
      return true;
    case Braces::NoClosingBrace:
      return !brace;
    case Braces::PasswordOnly: {
      // psqlODBC unquotes the password (and ConnSettings) only; it reads the other settings
      // literally, braces included.
      return EqualsIgnoreCase(key, "pwd") || EqualsIgnoreCase(key, "password") ||
             EqualsIgnoreCase(key, "connsettings");
    }
    case Braces::None:
      return false;
  }
  return false;
}

std::string MapFunctionSpelling(std::string_view sql_text, EngineKind engine) {
  return DialectOf(engine).MapFunctions(sql_text);
}

}  // namespace kestro::ado
