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
// produced themselves. Every failure raises a ScriptError whose description is the driver's message;
// no message ever carries the connection string or a password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace kestro::ado {

enum CursorType : int { adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3 };
enum LockType : int { adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3 };

using Params = std::vector<Variant>;

class Engine;          // one open database session of either engine
class ConnectionPool;  // idle engines per connection string

// Settings of the pool; the host makes one pool for the process and hands it to every request.
struct PoolOptions {
  size_t max_idle_per_key = 32;  // idle connections kept per connection string
  int busy_timeout_ms = 5000;    // SQLite: how long a statement waits for a lock
};

class ConnectionPool {
 public:
  explicit ConnectionPool(PoolOptions options = {});
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An engine for the connection string: an idle one, or a new one. Raises on failure.
  std::unique_ptr<Engine> Acquire(const std::string& connstr);
  // Gives an engine back; a broken one is dropped. Anything left open is rolled back first.
  void Release(const std::string& connstr, std::unique_ptr<Engine> engine);
  // Drops every idle connection (tests, shutdown).
  void Clear();
  size_t IdleCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "ADODB.CONNECTION": the request's connection.
class Connection : public Object {
 public:
  explicit Connection(ConnectionPool& pool);
  ~Connection() override;  // gives the engine back to the pool

  void Open(const std::string& connstr);
  bool IsOpen() const { return engine_ != nullptr; }
  // Runs a statement that returns no rows; gives the number of rows it changed.
  int64_t Execute(const std::string& sql, const Params& params = {});
  void Close();

  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();

  // The open engine; raises when the connection is closed.
  Engine& engine();

 private:
  ConnectionPool& pool_;
  std::string connstr_;
  std::unique_ptr<Engine> engine_;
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

  // Paging.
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
}  // namespace errors

// SQL Server's spelling of functions, mapped for the other engines (len -> length).
std::string MapFunctionSpelling(std::string_view sql, std::string_view driver);

// The parts of a connection string in the fixed shape; values may be brace-quoted.
struct ConnectionString {
  std::string driver, server, uid, pwd, database;
  static ConnectionString Parse(std::string_view s);  // raises on a malformed string
};
// Builds the fixed shape, brace-quoting a value that holds ";" or "}" where the driver parses that.
std::string BuildConnectionString(const ConnectionString& parts);

}  // namespace kestro::ado
