// The server engine: any ODBC driver through unixODBC (PostgreSQL's, FreeTDS for SQL Server).
//
// Parameters are bound with their own types (integers as integers: PostgreSQL refuses an integer
// column compared with a text parameter); text travels as UTF-8 (SQL_C_CHAR) to PostgreSQL and as
// UTF-16 (SQL_C_WCHAR) to SQL Server, whose non-Unicode parameter types would lose Chinese text.
// Values come back typed from each column's described type.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/ado/engine.h"
#include "platform/ado/sql_text.h"
#include "platform/text.h"

namespace kestro::ado {
namespace {

// A result "with info" counts as success. ReadChars depends on this, since a piece cut to fit its
// buffer is reported that way. SQL_NO_DATA does not count, which ends the loops over
// SQLMoreResults.
bool Ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Whether a SQLSTATE says the session is gone: a connection exception (class 08), or PostgreSQL's
// shutdown and crash states 57P01 to 57P03, which its driver reports for the first statement after
// a server restart.
bool EndsSession(std::string_view state) {
  return state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

struct Diagnostics {
  std::string state;  // SQLSTATE of the first record
  std::string message;
};

// Joins up to five records into one message. It must run before the handle is freed or used for
// another ODBC call, since either discards the records.
Diagnostics Diagnose(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostics d;
  for (SQLSMALLINT i = 1; i <= 5; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!Ok(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len))) break;
    if (d.state.empty()) d.state = reinterpret_cast<char*>(state);
    std::string m(reinterpret_cast<char*>(text));
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ' || m.back() == ';'))
      m.pop_back();
    if (m.empty()) continue;
    if (!d.message.empty()) d.message += "; ";
    d.message += m;
  }
  return d;
}

// An exact number without decimals counts as Integer: NUMERIC(10,0) gives Integer, NUMERIC(10,2)
// gives Real. A type not listed gives Any, which OdbcCursor::Read fetches as text.
ValueKind KindOfSqlType(SQLSMALLINT t, SQLSMALLINT digits) {
  switch (t) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return ValueKind::Integer;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return digits == 0 ? ValueKind::Integer : ValueKind::Real;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ValueKind::Real;
    case SQL_BIT:
      return ValueKind::Boolean;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
      return ValueKind::Date;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ValueKind::Binary;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return ValueKind::Text;
    default:
      return ValueKind::Any;
  }
}

// Storage for bound parameter values; the addresses stay put until the statement ran.
struct ParamSlot {
  int64_t integer = 0;
  double real = 0;
  std::string text;
  std::u16string wide;
  SQLLEN indicator = 0;
};

class OdbcEngine;

// A statement prepared on a connection and kept for its next run, with the columns its result was
// described as (null until it returned rows once).
struct Prepared {
  SQLHSTMT stmt;
  std::shared_ptr<const Columns> columns;
};

// Whether a column's values are read as numbers (SQL_C_SBIGINT or SQL_C_DOUBLE) rather than as
// text: exact decimals come as text, which keeps their digits.
bool ReadsAsNumber(const ColumnInfo& c) {
  const bool numeric_text = c.sql_type == SQL_NUMERIC || c.sql_type == SQL_DECIMAL;
  return !numeric_text && (c.kind == ValueKind::Integer || c.kind == ValueKind::Boolean ||
                           c.kind == ValueKind::Real);
}

// A number column's value as the driver gave it (as SQL_C_DOUBLE for real columns, as
// SQL_C_SBIGINT for the others) with its length indicator.
Variant NumberValue(const ColumnInfo& c, int64_t integer, double real, SQLLEN indicator) {
  if (indicator == SQL_NULL_DATA) return Variant::Null();
  if (c.kind == ValueKind::Real) return Variant(real);
  if (c.kind == ValueKind::Boolean) return Variant(integer != 0);
  return Variant::FromInt64(integer);
}

class OdbcCursor final : public LiveCursorBase {
 public:
  OdbcCursor(OdbcEngine& engine, SQLHSTMT stmt, std::shared_ptr<const Columns> columns);
  ~OdbcCursor() override { Close(); }
  const std::shared_ptr<const Columns>& columns() const override { return columns_; }

 protected:
  bool Fetch(std::vector<Variant>& row) override;
  void Release() override;

 private:
  // A number column's buffer, which each fetch fills.
  struct BoundNumber {
    int64_t integer = 0;
    double real = 0;
    SQLLEN indicator = 0;
  };

  // Binds the number columns where the engine lets them be; on any refusal, none.
  void BindNumbers();
  Variant Read(size_t i);
  Variant ReadBound(size_t i) const;
  // Text or bytes of a column, fetched in pieces; false for Null.
  bool ReadChars(SQLUSMALLINT col, SQLSMALLINT ctype, std::string& out);

  OdbcEngine& engine_;
  SQLHSTMT stmt_;
  std::shared_ptr<const Columns> columns_;
  // By column, when the numbers are bound (empty otherwise); never resized once bound, since the
  // statement holds the addresses until Release unbinds them.
  std::vector<BoundNumber> bound_;
};

class OdbcEngine final : public Engine {
 public:
  OdbcEngine(SQLHENV env, SQLHDBC dbc, const Dialect& dialect)
      : env_(env), dbc_(dbc), dialect_(dialect) {}
  ~OdbcEngine() override {
    CloseLive();
    FreePrepared();
    if (!autocommit_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  const Dialect& dialect() const override { return dialect_; }
  // Whether cursors bind their number columns: the dialect asks for it and the driver reads the
  // other columns with SQLGetData whatever their place.
  bool binds_numbers() const { return binds_numbers_; }
  void set_binds_numbers(bool on) { binds_numbers_ = dialect_.binds_numbers && on; }

  int64_t Execute(std::string_view sql_text, const BoundParams& params) override {
    SuspendLive();
    SQLHSTMT stmt = Run(sql_text, params);
    SQLLEN rows = 0;
    if (stmt == SQL_NULL_HSTMT) return 0;
    SQLRowCount(stmt, &rows);
    while (Ok(SQLMoreResults(stmt))) {
    }
    Done(stmt);
    return rows > 0 ? rows : 0;
  }

  std::unique_ptr<Cursor> Query(std::string_view sql_text, const BoundParams& params) override {
    SuspendLive();
    Prepared* kept = nullptr;
    SQLHSTMT stmt = Run(sql_text, params, &kept);
    if (stmt == SQL_NULL_HSTMT) RaiseDriverError("The statement returned no rows.");
    if (kept && kept->columns) return std::make_unique<OdbcCursor>(*this, stmt, kept->columns);
    // Skip the row counts a batch may give before its rows.
    SQLSMALLINT count = 0;
    while (Ok(SQLNumResultCols(stmt, &count)) && count == 0) {
      if (!Ok(SQLMoreResults(stmt))) break;
    }
    Columns columns;
    for (SQLSMALLINT i = 1; i <= count; ++i) {
      SQLCHAR name[256] = {};
      SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!Ok(SQLDescribeCol(stmt, i, name, sizeof name, &name_len, &type, &size, &digits,
                             &nullable))) {
        Fail(SQL_HANDLE_STMT, stmt, true);
      }
      columns.push_back({reinterpret_cast<char*>(name), KindOfSqlType(type, digits), type});
    }
    auto described = std::make_shared<const Columns>(std::move(columns));
    // A prepared statement's result keeps its shape: the server refuses to run it once its
    // tables changed so that it would not, and a failed statement is prepared afresh.
    if (kept && count > 0) kept->columns = described;
    return std::make_unique<OdbcCursor>(*this, stmt, std::move(described));
  }

  void ExecuteScript(std::string_view script) override {
    // Each statement runs on its own. The first failure raises and stops the script, and the
    // statements before it stay in effect unless a transaction is open around them.
    for (const std::string& statement : sql::SplitScript(script))
      Execute(statement, {});
  }

  void Begin() override {
    SuspendLive();
    if (!autocommit_) RaiseDriverError("A transaction is already open.");
    // ODBC has no call that begins a transaction: with autocommit off, the next statement starts
    // one, and End finishes it.
    SetAutocommit(false);
  }
  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override { End(SQL_ROLLBACK); }
  bool InTransaction() const override { return !autocommit_; }

  bool Reset() override {
    CloseLive();
    if (!autocommit_) {
      try {
        End(SQL_ROLLBACK);
      } catch (const ScriptError&) {
        healthy_ = false;
      }
    }
    return healthy_ && !Dead();
  }
  bool healthy() const override { return healthy_; }
  bool Usable() override { return !Dead(); }
  bool Ping() override {
    if (!healthy_ || Dead()) return false;
    try {
      auto cursor = Query("SELECT 1", {});
      std::vector<Variant> row;
      return cursor->Next(row);
    } catch (const ScriptError&) {
      return false;
    }
  }

  // Gives back a statement whose results were read: closed and kept for its next run where the
  // engine reuses prepared statements, freed otherwise.
  void Done(SQLHSTMT stmt) {
    if (dialect_.reuses_prepared) {
      SQLFreeStmt(stmt, SQL_CLOSE);
    } else {
      FreeStatement(stmt);
    }
  }

  // Frees a statement that failed; it is prepared afresh next time.
  void Discard(SQLHSTMT stmt) {
    std::erase_if(prepared_, [&](const auto& entry) { return entry.second.stmt == stmt; });
    FreeStatement(stmt);
  }

  [[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE handle, bool free_stmt) {
    Diagnostics d = Diagnose(type, handle);
    if (free_stmt) Discard(handle);
    FailWith(d);
  }
  // Takes diagnostics already read, so a cursor can suspend itself, which frees its statement,
  // before this raises. The SQLSTATE is tried first; Dead() then catches a loss that shows only in
  // the driver's connection attribute.
  [[noreturn]] void FailWith(const Diagnostics& d) {
    if (EndsSession(d.state) || Dead()) healthy_ = false;
    RaiseDriverError(d.message);
  }

  void SetUp() {
    if (!dialect_.session_setup.empty()) Execute(dialect_.session_setup, {});
  }

 private:
  // Asks the driver for what it already knows about the connection. A driver that cannot answer
  // leaves the state as it is. healthy_ never turns true again, so after one fatal failure this
  // keeps returning true.
  bool Dead() {
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (Ok(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
        dead == SQL_CD_TRUE) {
      healthy_ = false;
    }
    return !healthy_;
  }

  void SetAutocommit(bool on) {
    const SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(
                                               on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                           SQL_IS_UINTEGER);
    if (!Ok(rc)) Fail(SQL_HANDLE_DBC, dbc_, false);
    // Changed only after the driver accepted the setting, so that it mirrors the session: Begin,
    // End, InTransaction and the destructor all decide by it.
    autocommit_ = on;
  }

  // Ends the transaction, then returns to autocommit. If SQLEndTran fails, autocommit_ stays
  // false, so InTransaction still says true and Reset or the destructor tries a rollback later.
  void End(SQLSMALLINT how) {
    SuspendLive();
    if (autocommit_) RaiseDriverError("No transaction is open.");
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
    if (!Ok(rc)) Fail(SQL_HANDLE_DBC, dbc_, false);
    SetAutocommit(true);
  }

  // The statement handle for the text: its prepared one (`kept`), prepared now when new, where
  // the engine reuses them; else a fresh handle that runs the text directly (`kept` null). The
  // caller suspended the live cursor, so no handle is in use.
  SQLHSTMT HandleFor(std::string_view sql_text, Prepared*& kept) {
    kept = nullptr;
    if (dialect_.reuses_prepared) {
      if (auto it = prepared_.find(sql_text); it != prepared_.end()) {
        kept = &it->second;
        return kept->stmt;
      }
      if (prepared_.size() >= kMaxPrepared) FreePrepared();
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) Fail(SQL_HANDLE_DBC, dbc_, false);
    if (!dialect_.reuses_prepared) return stmt;
    const std::string text = dialect_.MapFunctions(sql_text);
    if (!Ok(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                       SQL_NTS))) {
      Diagnostics d = Diagnose(SQL_HANDLE_STMT, stmt);
      FreeStatement(stmt);
      FailWith(d);
    }
    kept = &prepared_.emplace(std::string(sql_text), Prepared{stmt, nullptr}).first->second;
    return stmt;
  }

  void FreePrepared() {
    for (auto& [text, entry] : prepared_)
      FreeStatement(entry.stmt);
    prepared_.clear();
  }

  // Every statement handle ends here. It is closed before it is freed: the PostgreSQL driver
  // keeps the result of a prepared statement's failed execution (about 340 bytes each time) unless
  // the statement is closed first, and freeing alone never gives it back.
  static void FreeStatement(SQLHSTMT stmt) {
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }

  // Executes the statement with its parameters; the statement handle, or SQL_NULL_HSTMT when the
  // statement affected nothing and has no result (SQL_NO_DATA). `kept`, when given, is set to the
  // statement's kept entry (null when it is not kept).
  SQLHSTMT Run(std::string_view sql_text, const BoundParams& params, Prepared** kept = nullptr,
               bool again = false) {
    ++statements_;
    Prepared* entry = nullptr;
    SQLHSTMT stmt = HandleFor(sql_text, entry);
    const bool prepared = entry != nullptr;
    // A prepared handle still holds the bindings of its last run, whose values are gone; the
    // driver reads bound values only when the statement runs.
    if (prepared) SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    std::vector<ParamSlot> slots(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      if (!BindParam(stmt, static_cast<SQLUSMALLINT>(i + 1), params[i], slots[i])) {
        Fail(SQL_HANDLE_STMT, stmt, true);
      }
    }
    SQLRETURN rc;
    if (prepared) {
      rc = SQLExecute(stmt);
    } else {
      const std::string text = dialect_.MapFunctions(sql_text);
      rc =
          SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
    }
    if (rc == SQL_NO_DATA) {
      Done(stmt);
      return SQL_NULL_HSTMT;
    }
    if (!Ok(rc)) {
      Diagnostics d = Diagnose(SQL_HANDLE_STMT, stmt);
      Discard(stmt);
      // PostgreSQL refuses a kept statement once a change of its tables (a column added) changed
      // the shape of its result. Outside a transaction, which the refusal would have ended, it
      // runs once more, prepared afresh, as it would have run had it not been kept.
      if (prepared && !again && autocommit_ && d.state == "0A000") {
        return Run(sql_text, params, kept, true);
      }
      FailWith(d);
    }
    if (kept) *kept = entry;
    return stmt;
  }

  bool BindParam(SQLHSTMT stmt, SQLUSMALLINT n, const BoundValue& p, ParamSlot& slot) {
    const Variant& v = p.value;
    const bool wide = dialect_.wide_text;
    auto bind = [&](SQLSMALLINT ctype, SQLSMALLINT sqltype, SQLULEN size, SQLPOINTER data,
                    SQLLEN buffer) {
      return Ok(SQLBindParameter(stmt, n, SQL_PARAM_INPUT, ctype, sqltype, size, 0, data, buffer,
                                 &slot.indicator));
    };
    auto bind_integer = [&](int64_t value) {
      slot.integer = value;
      const bool small = value >= INT32_MIN && value <= INT32_MAX;
      return bind(SQL_C_SBIGINT, small ? SQL_INTEGER : SQL_BIGINT, 0, &slot.integer, 0);
    };
    auto bind_text = [&](std::string text) {
      if (wide) {
        slot.wide = ToUtf16(text);
        slot.indicator = static_cast<SQLLEN>(slot.wide.size() * sizeof(char16_t));
        const SQLULEN units = std::max<SQLULEN>(slot.wide.size(), 1);
        return bind(SQL_C_WCHAR, units > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, units,
                    slot.wide.data(), slot.indicator);
      }
      slot.text = std::move(text);
      slot.indicator = static_cast<SQLLEN>(slot.text.size());
      const SQLULEN size = std::max<SQLULEN>(slot.text.size(), 1);
      return bind(SQL_C_CHAR, SQL_VARCHAR, size, slot.text.data(), slot.indicator);
    };
    switch (v.type()) {
      case Variant::Type::Empty:
      case Variant::Type::Null: {
        slot.indicator = SQL_NULL_DATA;
        SQLSMALLINT type = wide ? SQL_WVARCHAR : SQL_VARCHAR;
        if (p.kind == ValueKind::Integer || p.kind == ValueKind::Boolean) type = SQL_INTEGER;
        if (p.kind == ValueKind::Real) type = SQL_DOUBLE;
        if (p.kind == ValueKind::Binary) type = SQL_VARBINARY;
        return bind(SQL_C_CHAR, type, 1, nullptr, 0);
      }
      case Variant::Type::Boolean:
        return bind_integer(IsTrue(v) ? -1 : 0);
      case Variant::Type::Integer:
      case Variant::Type::Long:
        return bind_integer(static_cast<int64_t>(v.number()));
      case Variant::Type::Double:
        if (p.kind == ValueKind::Integer) return bind_integer(static_cast<int64_t>(v.number()));
        slot.real = v.number();
        return bind(SQL_C_DOUBLE, SQL_DOUBLE, 0, &slot.real, 0);
      case Variant::Type::Date:
        return bind_text(FormatDateTime(v.date()));
      case Variant::Type::String:
        return bind_text(v.str());
      default:
        Raise(err::TypeMismatch);
    }
  }

  SQLHENV env_;
  SQLHDBC dbc_;
  const Dialect& dialect_;
  // Prepared statements by their text, where the engine reuses them.
  static constexpr size_t kMaxPrepared = 128;
  std::unordered_map<std::string, Prepared, TransparentHash, std::equal_to<>> prepared_;
  bool autocommit_ = true;
  bool healthy_ = true;
  bool binds_numbers_ = false;
};

void OdbcCursor::Release() {
  // The handle outlives this cursor's buffers: the next run of its statement must not fill them.
  if (!bound_.empty()) SQLFreeStmt(stmt_, SQL_UNBIND);
  engine_.Done(stmt_);
}

OdbcCursor::OdbcCursor(OdbcEngine& engine, SQLHSTMT stmt, std::shared_ptr<const Columns> columns)
    : LiveCursorBase(engine), engine_(engine), stmt_(stmt), columns_(std::move(columns)) {
  if (engine_.binds_numbers()) BindNumbers();
}

// Reading a number through SQLGetData cost several times its conversion, in the driver manager
// and the driver, once per value; a bound column is filled by the row's fetch.
void OdbcCursor::BindNumbers() {
  const Columns& columns = *columns_;
  bool any = false;
  for (const ColumnInfo& c : columns)
    any = any || ReadsAsNumber(c);
  if (!any) return;
  bound_.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!ReadsAsNumber(columns[i])) continue;
    BoundNumber& b = bound_[i];
    const bool real = columns[i].kind == ValueKind::Real;
    const SQLRETURN rc = real ? SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_C_DOUBLE,
                                           &b.real, 0, &b.indicator)
                              : SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_C_SBIGINT,
                                           &b.integer, 0, &b.indicator);
    if (!Ok(rc)) {
      SQLFreeStmt(stmt_, SQL_UNBIND);
      bound_.clear();
      return;
    }
  }
}

Variant OdbcCursor::ReadBound(size_t i) const {
  const BoundNumber& b = bound_[i];
  return NumberValue((*columns_)[i], b.integer, b.real, b.indicator);
}

bool OdbcCursor::Fetch(std::vector<Variant>& row) {
  const SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) {
    End();
    return false;
  }
  if (!Ok(rc)) {
    Diagnostics d = Diagnose(SQL_HANDLE_STMT, stmt_);
    End();
    engine_.FailWith(d);
  }
  row.resize(columns_->size());
  for (size_t i = 0; i < columns_->size(); ++i)
    row[i] = !bound_.empty() && ReadsAsNumber((*columns_)[i]) ? ReadBound(i) : Read(i);
  return true;
}

bool OdbcCursor::ReadChars(SQLUSMALLINT col, SQLSMALLINT ctype, std::string& out) {
  out.clear();
  const size_t terminator = ctype == SQL_C_CHAR ? 1 : ctype == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 0;
  char buf[4096];
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(stmt_, col, ctype, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    if (!Ok(rc)) {
      Diagnostics d = Diagnose(SQL_HANDLE_STMT, stmt_);
      End();
      engine_.FailWith(d);
    }
    if (ind == SQL_NULL_DATA) return false;
    const size_t room = sizeof buf - terminator;
    const size_t got =
        (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) ? room : static_cast<size_t>(ind);
    out.append(buf, got);
    if (rc == SQL_SUCCESS) break;
  }
  return true;
}

Variant OdbcCursor::Read(size_t i) {
  const ColumnInfo& c = (*columns_)[i];
  const auto col = static_cast<SQLUSMALLINT>(i + 1);
  SQLLEN ind = 0;
  auto fail = [&] {
    Diagnostics d = Diagnose(SQL_HANDLE_STMT, stmt_);
    End();
    engine_.FailWith(d);
  };
  if (ReadsAsNumber(c)) {
    int64_t integer = 0;
    double real = 0;
    const SQLRETURN rc = c.kind == ValueKind::Real
                             ? SQLGetData(stmt_, col, SQL_C_DOUBLE, &real, 0, &ind)
                             : SQLGetData(stmt_, col, SQL_C_SBIGINT, &integer, 0, &ind);
    if (!Ok(rc)) fail();
    return NumberValue(c, integer, real, ind);
  }
  const bool numeric_text = c.sql_type == SQL_NUMERIC || c.sql_type == SQL_DECIMAL;
  std::string text;
  const bool wide = engine_.dialect().wide_text && c.kind != ValueKind::Binary;
  const SQLSMALLINT ctype = c.kind == ValueKind::Binary ? SQL_C_BINARY
                            : wide                      ? SQL_C_WCHAR
                                                        : SQL_C_CHAR;
  if (!ReadChars(col, ctype, text)) return Variant::Null();
  if (wide) {
    std::u16string units(text.size() / 2, u'\0');
    std::memcpy(units.data(), text.data(), units.size() * 2);
    text = ToUtf8(units);
  }
  if (numeric_text) {
    // Exact numbers: whole ones as integers, the others as doubles.
    char* end = nullptr;
    errno = 0;
    const long long whole = std::strtoll(text.c_str(), &end, 10);
    if (end && *end == '\0' && errno == 0 && !text.empty()) return Variant::FromInt64(whole);
    const double d = std::strtod(text.c_str(), &end);
    if (end && *end == '\0' && !text.empty()) return Variant(d);
    return Variant(text);
  }
  if (c.kind == ValueKind::Date) {
    // Drivers may report a date expression as text; what does not read as a date stays text.
    if (auto d = ParseDbDateTime(text)) return Variant(*d);
  }
  return Variant(std::move(text));
}

}  // namespace

std::unique_ptr<Engine> OpenOdbcEngine(const ConnectionString& given, const PoolOptions& options) {
  ConnectionString parts = given;
  const Dialect& dialect = DialectOf(EngineOfDriver(parts.driver));
  for (const auto& [key, value] : dialect.default_settings) {
    bool named = false;
    for (const auto& [k, v] : parts.other)
      named = named || EqualsIgnoreCase(k, key);
    if (!named) parts.other.emplace_back(key, value);
  }
  const std::string connstr =
      BuildConnectionString(parts) + (dialect.ends_connection_string ? ";" : "");

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    RaiseDriverError("The ODBC driver manager could not start.");
  }
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    RaiseDriverError("The ODBC driver manager could not make a connection.");
  }
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(options.login_timeout_s)),
                    SQL_IS_UINTEGER);
  const SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connstr.c_str())),
                       SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) {
    // The driver's message, never the connection string or the password it holds.
    std::string message = ScrubSecrets(Diagnose(SQL_HANDLE_DBC, dbc).message, parts.pwd, connstr);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    RaiseDriverError(message.empty() ? "The database connection could not be opened." : message);
  }
  auto engine = std::make_unique<OdbcEngine>(env, dbc, dialect);
  SQLUINTEGER getdata = 0;
  if (Ok(SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &getdata, sizeof getdata, nullptr)))
    engine->set_binds_numbers((getdata & SQL_GD_ANY_COLUMN) != 0);
  engine->SetUp();
  engine->TakeStatementCount();  // the engine's own, not a page's
  return engine;
}

std::unique_ptr<Engine> OpenEngine(const ConnectionString& parts, const PoolOptions& options) {
  if (EngineOfDriver(parts.driver) == EngineKind::SQLite) return OpenSqliteEngine(parts, options);
  return OpenOdbcEngine(parts, options);
}

}  // namespace kestro::ado
