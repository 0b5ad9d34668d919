// Data access: connections, recordsets and the connection pool, in place of the platform's
// data-access objects.
//
// Two engines sit behind one interface, chosen by the driver name of the connection string
// ("Driver={NAME};Server=...;Uid=...;Pwd=...;Database=..."): "SQLite3" is SQLite through its C API
// (Database is the file path); any other name goes through unixODBC. Connections are pooled per
// connection string: Open takes an idle one or makes one, Close gives it back after rolling back
// anything left open; a connection that failed is dropped.
//
// Request values reach SQL only as bound parameters ("?" placeholders) or as integers the pages
// produced themselves. Every failure raises a ScriptError whose description is the driver's
// message; no message ever carries the connection string or a password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace kestro::ado {

enum CursorType : int {
  adOpenForwardOnly = 0,
  adOpenKeyset = 1,
  adOpenDynamic = 2,
  adOpenStatic = 3
};
enum LockType : int { adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3 };
// What AbsolutePage gives when the recordset stands on no row.
enum PositionEnum : int { adPosUnknown = -1, adPosBOF = -2, adPosEOF = -3 };

using Params = std::vector<Variant>;

class Engine;          // one open database session of either engine
class ConnectionPool;  // idle engines per connection string
struct PoolKey;        // a connection string as the pool knows it
struct SessionLink;    // a connection's open session as its recordsets see it

// Settings of the pool; the host makes one pool for the process and hands it to every request.
// (Fields are only ever added at the end: callers initialise the first ones by position.)
struct PoolOptions {
  size_t max_idle_per_key = 32;    // idle connections kept per connection string
  int busy_timeout_ms = 5000;      // SQLite: how long a statement waits for a lock
  size_t max_open_per_key = 64;    // connections open at once per connection string (0: no bound)
  int acquire_timeout_ms = 10000;  // how long Open waits when all connections are in use
  int login_timeout_s = 10;        // servers: how long a new connection may take
  int validate_after_idle_ms = 30000;  // an engine idle this long is checked before reuse
};

class ConnectionPool {
 public:
  explicit ConnectionPool(PoolOptions options = {});
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The pool's handle of a connection string, made at its first use and kept as long as the pool:
  // a checkout by it builds, copies and hashes nothing.
  const PoolKey& KeyOf(std::string_view connstr);
  // An engine for the connection string: an idle one, or a new one. Raises on failure.
  std::unique_ptr<Engine> Acquire(const PoolKey& key);
  // Gives an engine back; a broken one is dropped. Anything left open is rolled back first.
  void Release(const PoolKey& key, std::unique_ptr<Engine> engine);
  // Drops every idle connection (tests, shutdown).
  void Clear();
  size_t IdleCount() const;
  // Engines made since the pool was built (a pool that keeps what it is given back makes few).
  uint64_t OpenedCount() const;
  // Statements run on the engines given back since the pool was built (a page's statements are
  // counted once its connection is closed).
  uint64_t StatementCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "ADODB.CONNECTION": the request's connection.
class Connection : public Object {
 public:
  // `read_snapshot`: the reads after each Open share one snapshot until the first write (see
  // asp::Reads).
  explicit Connection(ConnectionPool& pool, bool read_snapshot = false);
  ~Connection() override;  // gives the engine back to the pool

  // Raises when already open, or with the driver's message when the connection fails.
  void Open(const std::string& connstr);
  bool IsOpen() const { return engine_ != nullptr; }
  // True when the open connection met a failure that ended its session (the server went away, the
  // database file failed); closing it then drops it rather than pooling it.
  bool broken() const;
  // Runs a statement that returns no rows; gives the number of rows it changed.
  int64_t Execute(const std::string& sql, const Params& params = {});
  // Runs a script of statements separated by ";" (a schema file); no parameters.
  void ExecuteScript(const std::string& script);
  // Gives the engine back to the pool, rolling back an open transaction; recordsets opened on
  // this connection can no longer read. Raises when not open.
  void Close();

  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();

  // The open engine; raises when the connection is closed.
  Engine& engine();

 private:
  friend class Recordset;
  void CloseQuietly() noexcept;

  ConnectionPool& pool_;
  const bool read_snapshot_;
  const PoolKey* key_ = nullptr;  // while open
  std::unique_ptr<Engine> engine_;
  std::shared_ptr<SessionLink> link_;
};

// A transaction scope: rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  void Commit();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  Connection& conn_;
  bool done_ = false;
};

// "Adodb.Recordset". A read-only recordset fetches in windows: RecordCount runs one COUNT, setting
// AbsolutePage moves the window, so memory does not grow with the table. An optimistic recordset of
// one table turns field assignments and Update into "UPDATE t SET ... WHERE id=?", and AddNew
// followed by Update into an INSERT.
class Recordset : public Object {
 public:
  Recordset();
  ~Recordset() override;

  // Opens `sql` on the connection. A statement that returns no rows (DELETE, UPDATE, INSERT) is run
  // and leaves the recordset closed.
  void Open(const std::string& sql, Connection& conn, int cursor_type = adOpenForwardOnly,
            int lock_type = adLockReadOnly, const Params& params = {});
  bool IsOpen() const;
  void Close();

  // BOF and EOF (named Bof and Eof: <cstdio> owns the macro EOF).
  bool Bof() const;
  bool Eof() const;
  void MoveNext();

  // A field of the current row by name, case-insensitively: integers, doubles, text, dates or Null.
  // Raises when there is no current row or no such field.
  Variant Field(std::string_view name) const;
  Variant operator[](std::string_view name) const { return Field(name); }
  std::vector<std::string> FieldNames() const;

  // Optimistic recordsets only.
  void SetField(std::string_view name, const Variant& value);
  void AddNew();
  void Update();  // raises when the row to update is gone

  // Paging. RecordCount runs one COUNT (for every cursor type) and keeps it, unless the statement
  // ended within the rows read or held in memory (256 at most), which then give it; PageSize starts
  // at 10 and is kept across Close and Open; SetAbsolutePage below 1 raises (BadArgument), beyond
  // the last page leaves the recordset at EOF; AbsolutePage gives adPosEOF at EOF.
  int64_t RecordCount();
  void SetPageSize(int64_t rows);
  int64_t PageSize() const;
  int64_t PageCount();
  void SetAbsolutePage(int64_t page);
  int64_t AbsolutePage() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Error numbers the layer raises (descriptions come from the driver, or from the layer itself).
namespace errors {
inline constexpr int32_t Driver = -2147467259;       // a failing open, statement or fetch
inline constexpr int32_t NoCurrentRecord = 3021;     // field access at BOF or EOF
inline constexpr int32_t FieldNotFound = 3265;       // no field of that name
inline constexpr int32_t RowNotFound = -2147217864;  // an update that touched no row
inline constexpr int32_t NotAllowed = 3219;          // an operation the recordset does not allow
inline constexpr int32_t Closed = 3704;              // use of a closed connection or recordset
inline constexpr int32_t AlreadyOpen = 3705;         // Open on an open connection or recordset
inline constexpr int32_t BadArgument = 3001;         // a page number or page size out of range
}  // namespace errors

// The database engine a driver name selects: "SQLite3" in any letter case is the embedded engine;
// a name that speaks of PostgreSQL or of SQL Server (FreeTDS) is that server through unixODBC;
// any other name is some other ODBC driver. The one rule: the settings, the host and the layer
// all ask it.
enum class EngineKind { SQLite, PostgreSQL, SqlServer, OtherOdbc };
EngineKind EngineOfDriver(std::string_view driver);

// SQL Server's spelling of functions, mapped for the engine (len -> length).
std::string MapFunctionSpelling(std::string_view sql, EngineKind engine);

// The parts of a connection string in the fixed shape; values may be brace-quoted ("{a;b}}c}" is
// "a;b}c"). Keys compare case-insensitively; Uid, Pwd, Database and Server also answer to User,
// Password, DbName and Host. Other settings (Port=5433, ...) are kept in order and passed on.
struct ConnectionString {
  std::string driver, server, uid, pwd, database;
  std::vector<std::pair<std::string, std::string>> other;
  // Raises on a malformed string or a setting named twice; the message never quotes the string.
  static ConnectionString Parse(std::string_view s);
};
// Builds "Driver={NAME};Server=...;Uid=...;Pwd=...;Database=..." (then the other settings),
// brace-quoting a value that holds ";" or "}" (or starts with "{" or a blank) where the driver
// parses that. A value the driver cannot take is refused (error 5), naming the setting only.
std::string BuildConnectionString(const ConnectionString& parts);
// Whether the engine's driver can be given the value for the setting ("server", "uid", "pwd",
// "database" or another key): every value for SQLite; for PostgreSQL's driver, which reads the
// others literally, a ";" or "}" only in Pwd; for SQL Server drivers (FreeTDS), ";" but never "}"
// (it keeps a doubled "}" as two); for other drivers neither. A setting that fails this is
// refused.
bool DriverTakesValue(EngineKind engine, std::string_view key, std::string_view value);

}  // namespace kestro::ado
