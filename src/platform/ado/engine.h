// The engine interface behind Connection and Recordset: one open database session, SQLite through
// its C API or a server through unixODBC.
//
// An engine is used by one thread at a time (the request that took it from the pool). It runs
// statements with bound parameters and hands out cursors that read rows lazily. At most one cursor
// of an engine is live at a time: before the engine runs any other statement it suspends the live
// cursor (its rows left are read into memory when few, the statement is reset, so SQLite holds no
// read snapshot and a server connection has no pending result), and the cursor's owner reads on
// from memory or reopens it where it stood. Internal to the data-access
// layer; pages use ado.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/ado/dialect.h"
#include "platform/variant.h"

namespace kestro::ado {

// The kind of value a column holds, as the engine describes it.
enum class ValueKind { Any, Integer, Real, Text, Date, Boolean, Binary };

struct ColumnInfo {
  std::string name;
  ValueKind kind = ValueKind::Any;
  int sql_type = 0;  // the ODBC type the driver described (0 on SQLite)
};
using Columns = std::vector<ColumnInfo>;

// A parameter's value and, where the layer knows it, the kind of the column it goes to (an update's
// described type; Null needs a type on some servers).
struct BoundValue {
  Variant value;
  ValueKind kind = ValueKind::Any;
};
using BoundParams = std::vector<BoundValue>;

BoundParams ToBound(const Params& params);

class Engine;

// The rows of one executed statement, read one by one.
class Cursor {
 public:
  virtual ~Cursor() = default;
  // Shared, so a recordset keeps them without copying (SQLite caches them with the statement).
  virtual const std::shared_ptr<const Columns>& columns() const = 0;
  // The next row into `row` (resized to the column count); false at the end or once suspended.
  virtual bool Next(std::vector<Variant>& row) = 0;
  // True when the engine reset this cursor to run another statement.
  virtual bool suspended() const = 0;
  // Reads what is left of the statement into memory, up to a bound, and gives the statement back,
  // as the engine does before it runs another; nothing once given back.
  virtual void Suspend() = 0;
  // Once the statement reached its end with its last rows held in memory, how many of them are
  // left to read; nothing while it may have more to give.
  virtual std::optional<size_t> RowsLeftIfEnded() const = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // How statements are written for the engine, and what else differs between engines.
  virtual const Dialect& dialect() const = 0;

  // Runs a statement that returns no rows; gives the rows it changed.
  virtual int64_t Execute(std::string_view sql, const BoundParams& params) = 0;
  // Runs a statement that returns rows. The cursor must not outlive the engine.
  virtual std::unique_ptr<Cursor> Query(std::string_view sql, const BoundParams& params) = 0;
  // Runs several statements separated by ";" (schema scripts); no parameters.
  virtual void ExecuteScript(std::string_view script) = 0;

  // The id the last INSERT gave (SQLite); engines that return it from the INSERT itself give
  // nothing here.
  virtual std::optional<int64_t> LastInsertId() { return std::nullopt; }

  // Lets the reads that follow share one read transaction, which the embedded engine's file locks
  // then cost once rather than once a statement; the first statement that writes, Begin and Reset
  // end it, so a write is never held back. Engines without that cost do nothing.
  virtual void BeginReadSnapshot() {}

  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  // Makes the engine fit for the next request: suspends the live cursor and rolls back anything
  // left open. False when the engine is no longer usable.
  virtual bool Reset() = 0;
  // False once a failure showed that the session is gone (lost server, corrupt file, ...).
  virtual bool healthy() const = 0;
  // A local check, without a round trip, that the session may still work; the pool runs it at
  // every checkout.
  virtual bool Usable() { return healthy(); }
  // A round trip that shows an idle session still works; the pool runs it on engines idle for
  // long or given back before another engine was found broken.
  virtual bool Ping() = 0;

  // Suspends the live cursor, if any (another statement is about to run).
  void SuspendLive();
  // Closes the live cursor, if any, keeping none of its rows (the engine is reset or closed).
  void CloseLive();

  // Statements run since the last call (the pool counts them).
  uint64_t TakeStatementCount() { return std::exchange(statements_, 0); }

 protected:
  friend class LiveCursorBase;
  class LiveCursorBase* live_ = nullptr;
  uint64_t statements_ = 0;
};

// Base of the engines' cursors: registers itself as the engine's live cursor and is suspended by
// the engine before another statement runs. A suspended cursor first reads what is left of its
// statement into memory, up to kHeldRows rows: a statement that ends within them (a list of
// categories, a page of a list) is held whole and its owner reads on as if nothing happened, so a
// query nested in a loop over it never makes the layer run it again. A longer one is given back
// after those rows, and its owner reopens it where they end.
class LiveCursorBase : public Cursor {
 public:
  static constexpr size_t kHeldRows = 256;

  explicit LiveCursorBase(Engine& engine) : engine_(&engine) {
    engine.SuspendLive();
    engine.live_ = this;
  }
  ~LiveCursorBase() override { Detach(); }
  bool Next(std::vector<Variant>& row) final;
  // True once the rows held are read and the statement was given back before its end.
  bool suspended() const final { return released_ && !ended_ && next_held_ == held_.size(); }
  std::optional<size_t> RowsLeftIfEnded() const final {
    if (!ended_) return std::nullopt;
    return held_.size() - next_held_;
  }
  // Another statement is about to run on the engine.
  void Suspend() final;
  // Gives the statement back, keeping nothing (the cursor is done with, or the engine goes back
  // to the pool).
  void Close() {
    if (released_) return;
    released_ = true;
    Release();
    Detach();
  }

 protected:
  // The statement's next row; at its end (or on a failure, before raising) the engine's cursor
  // calls End().
  virtual bool Fetch(std::vector<Variant>& row) = 0;
  // Gives the statement back (reset, close the ODBC cursor); called once.
  virtual void Release() = 0;
  void End() {
    ended_ = true;
    Close();
  }

 private:
  void Detach() {
    if (engine_ && engine_->live_ == this) engine_->live_ = nullptr;
    engine_ = nullptr;
  }
  Engine* engine_;
  bool released_ = false;
  bool ended_ = false;  // the statement reached its end
  std::vector<std::vector<Variant>> held_;
  size_t next_held_ = 0;
};

inline bool LiveCursorBase::Next(std::vector<Variant>& row) {
  if (next_held_ < held_.size()) {
    row = std::move(held_[next_held_++]);
    if (next_held_ == held_.size()) {
      held_.clear();
      next_held_ = 0;
    }
    return true;
  }
  if (released_) return false;
  return Fetch(row);
}

inline void LiveCursorBase::Suspend() {
  if (released_) return;
  try {
    std::vector<Variant> row;
    while (held_.size() - next_held_ < kHeldRows && Fetch(row))
      held_.push_back(std::move(row));
  } catch (...) {
    // The owner meets the failure again when it reopens the statement after the rows held.
    ended_ = false;
  }
  Close();
}

inline void Engine::CloseLive() {
  if (live_) live_->Close();
}

inline void Engine::SuspendLive() {
  if (live_) live_->Suspend();
}

// ---- Engines ----

std::unique_ptr<Engine> OpenSqliteEngine(const ConnectionString& parts, const PoolOptions& options);
std::unique_ptr<Engine> OpenOdbcEngine(const ConnectionString& parts, const PoolOptions& options);
std::unique_ptr<Engine> OpenEngine(const ConnectionString& parts, const PoolOptions& options);
// Sets SQLite up before its first use in the process (the allocator statistics off); once.
void ConfigureSqliteOnce();

// ---- Shared helpers of the engines ----

// Hashes text keys so that a map of statements by their text is looked up with a string_view.
struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// 'YYYY-MM-DD hh:mm:ss', the form dates are written in.
std::string FormatDateTime(const DateTime& d);
// A date read from an engine's text ("YYYY-MM-DD[ hh:mm:ss[.fff]]" or "hh:mm:ss"); nothing when the
// text is not a date.
std::optional<DateTime> ParseDbDateTime(std::string_view s);

// Converts a value for a column of the given kind, as an assignment to a field does: raises a type
// mismatch (13) or an overflow (6) when the value does not fit the column.
Variant CoerceForColumn(const Variant& value, ValueKind kind);

// Raises a driver error with the message, after removing any secret the message might echo.
[[noreturn]] void RaiseDriverError(std::string message);
// Removes the password and the whole connection string from a driver's message.
std::string ScrubSecrets(std::string message, std::string_view password, std::string_view connstr);

}  // namespace kestro::ado
