// What differs between the database engines, held in one small traits object per engine and chosen
// in one place (DialectOf) from the engine value: how a statement is windowed and counted, how an
// INSERT gives its new id, how functions are spelled, how text travels, what a new session runs
// first and which values its connection string can carry. A new engine is one more object here.
// Internal to the data-access layer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ado/ado.h"

namespace kestro::ado {

namespace sql {
struct Statement;
struct Derived;
}  // namespace sql

struct BoundValue;

struct Dialect {
  using Spelling = std::pair<std::string_view, std::string_view>;  // SQL Server's, this engine's

  EngineKind engine;
  // The window clause after the statement: "LIMIT n OFFSET m", or "OFFSET m ROWS FETCH NEXT n
  // ROWS ONLY", which needs an ORDER BY.
  enum class Window { LimitOffset, OffsetFetch } window;
  // The window's numbers go as two bound parameters, so one prepared statement serves every
  // window of a statement; otherwise they are written into the text.
  bool window_params;
  // A server's driver buffers what a statement returns, so a recordset asks for windows that grow;
  // SQLite steps its statement lazily and is read to the end.
  bool reads_in_windows;
  // How an INSERT gives the new row's id: asked afterwards, or returned by the INSERT itself.
  enum class NewId { Afterwards, Returning, Output } new_id;
  // The functions whose spelling differs from SQL Server's, in which the pages write them.
  std::span<const Spelling> spellings;
  // Text parameters and columns travel as UTF-16 (SQL_C_WCHAR): the engine's non-Unicode
  // parameter types would lose Chinese text. Otherwise UTF-8.
  bool wide_text;
  // What a new session runs before its first statement (empty: nothing).
  std::string_view session_setup;
  // A statement text run again on a session is prepared once and reused.
  bool reuses_prepared;
  // A result's number columns are bound to buffers that each row's fetch fills, where the driver
  // lets the other columns be read with SQLGetData in any order; otherwise every value is read
  // with SQLGetData.
  bool binds_numbers;
  // Which values holding ";" or "}" (or a leading "{" or blank) the driver can take brace-quoted:
  // any; only the password (and ConnSettings); any without "}" (FreeTDS keeps "}}" as two); none.
  enum class Braces { Any, PasswordOnly, NoClosingBrace, None } braces;
  // Settings a connection string gets when it does not name them.
  std::span<const Spelling> default_settings;
  // The driver keeps the closing brace of a braced value that ends the string: end it with ";".
  bool ends_connection_string;

  // The statement limited to `limit` rows from `offset` (limit < 0: all the rest); with
  // window_params, WindowParams gives the values to bind after the statement's own.
  std::string WindowStatement(const sql::Statement& st, int64_t limit, int64_t offset) const;
  void WindowParams(std::vector<BoundValue>& params, int64_t limit, int64_t offset) const;
  // The COUNT of the statement's rows (see sql::CountStatement).
  sql::Derived CountStatement(const sql::Statement& st) const;
  // "INSERT INTO table (names) VALUES (marks)", made to return the new id when `want_id` and the
  // engine returns it from the INSERT; `names` empty inserts the defaults.
  std::string InsertStatement(std::string_view table, std::string_view names,
                              std::string_view marks, bool want_id) const;
  // SQL Server's spelling of functions mapped to this engine's.
  std::string MapFunctions(std::string_view sql_text) const;
  // Whether the connection string can carry the value for the setting.
  bool TakesValue(std::string_view key, std::string_view value) const;
};

// The traits of an engine; the one place where an engine value picks its dialect.
const Dialect& DialectOf(EngineKind engine);

}  // namespace kestro::ado
