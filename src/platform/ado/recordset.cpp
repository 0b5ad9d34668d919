// "Adodb.Recordset": rows read in windows, paging by COUNT and window, and the optimistic updates
// of a one-table recordset.
//
// The recordset never holds more than the current row and the engine's current window: SQLite
// steps its statement lazily; a server is asked for windows (LIMIT/OFFSET, or OFFSET ... FETCH on
// SQL Server) that grow from 32 rows to 1024, since its driver buffers what a statement returns.
// Setting AbsolutePage asks for a window of one page. When another statement runs on the same
// connection, the engine suspends this recordset's statement and the recordset reopens it where it
// stood.
#include <algorithm>
#include <cctype>

#include "platform/ado/engine.h"
#include "platform/ado/session.h"
#include "platform/ado/sql_text.h"

namespace kestro::ado {
namespace {

// Each full window doubles the next one on a server: 32, 64, 128 and so on, capped at
// kMaxServerWindow.
constexpr int64_t kFirstServerWindow = 32;
constexpr int64_t kMaxServerWindow = 1024;

// Field names compare without regard to ASCII case (every page reads fields by name).
inline char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
// Bytes outside A-Z must match exactly, so accented letters in different case count as different
// names.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

[[noreturn]] void RaiseClosed() {
  Raise(errors::Closed, "The recordset is closed.");
}

}  // namespace

struct Recordset::State {
  int64_t page_size = 10;  // kept across Close and Open, as a property of the object

  bool open = false;
  std::shared_ptr<SessionLink> link;
  const Dialect* dialect = &DialectOf(EngineKind::SQLite);
  std::string sql;
  BoundParams params;
  bool updatable = false;
  std::optional<sql::Statement> analysis;  // of `sql`, made when first needed
  std::shared_ptr<const Columns> columns = Empty();

  // Reading: the engine's cursor covers the rows from next_offset up to window_end (-1: all).
  std::unique_ptr<Cursor> cursor;
  int64_t next_offset = 0;
  int64_t window_end = -1;
  int64_t window_size = -1;
  bool exhausted = false;

  std::vector<Variant> row;
  int64_t row_index = -1;  // of the current row in the result; -1 for a row added here
  // `empty` records that the result had no rows, so that running off the end of a non-empty result
  // sets `eof` alone, while an empty one shows both `bof` and `eof`.
  bool bof = true, eof = true, empty = true;
  std::optional<int64_t> count;

  enum class Mode { None, Edit, Add } mode = Mode::None;
  // Assigned values, converted for their columns; one per column of an updatable recordset.
  std::vector<std::optional<Variant>> pending;

  void Reset() {
    open = false;
    cursor.reset();
    link.reset();
    sql.clear();
    params.clear();
    analysis.reset();
    columns = Empty();
    row.clear();
    pending.clear();
    count.reset();
    mode = Mode::None;
    next_offset = 0;
    window_end = window_size = row_index = -1;
    exhausted = false;
    bof = eof = empty = true;
  }

  // Shared by every closed recordset without a count of owners: copying a counted pointer to one
  // object from every thread made each recordset's construction and reset contend for its count.
  static const std::shared_ptr<const Columns>& Empty() {
    static const Columns none;
    static const std::shared_ptr<const Columns> unowned(std::shared_ptr<const Columns>(), &none);
    return unowned;
  }

  void RequireOpen() const {
    if (!open) RaiseClosed();
  }

  // The link is shared with the connection, so its engine can be gone while this recordset still
  // counts as open; hence both tests on every use.
  Engine& engine() {
    RequireOpen();
    if (!link || !link->engine) Raise(errors::Closed, "The recordset's connection is closed.");
    return *link->engine;
  }

  // Analysis is put off until a window, count or update needs it; a plain forward read on SQLite
  // gets by without it.
  const sql::Statement& st() {
    if (!analysis) analysis = sql::Analyze(sql);
    return *analysis;
  }

  // With duplicate names, as from a join, the first column wins.
  std::optional<size_t> Find(std::string_view name) const {
    const Columns& cols = *columns;
    for (size_t i = 0; i < cols.size(); ++i) {
      if (SameName(cols[i].name, name)) return i;
    }
    return std::nullopt;
  }

  size_t IndexOf(std::string_view name) const {
    if (auto i = Find(name)) return *i;
    Raise(errors::FieldNotFound, "No field named " + std::string(name) + ".");
  }

  // Opens the engine's cursor for the rows from next_offset to window_end.
  void OpenCursor() {
    Engine& e = engine();
    cursor.reset();
    if (next_offset == 0 && window_end < 0) {
      cursor = e.Query(sql, params);
      return;
    }
    if (!st().windowable) {
      // A statement with its own limit is read whole; earlier rows are stepped over.
      window_end = -1;
      cursor = e.Query(sql, params);
      std::vector<Variant> skip;
      for (int64_t i = 0; i < next_offset; ++i) {
        if (!cursor->Next(skip)) {
          cursor.reset();
          exhausted = true;
          return;
        }
      }
      return;
    }
    const int64_t limit = window_end < 0 ? -1 : window_end - next_offset;
    const std::string windowed = dialect->WindowStatement(st(), limit, next_offset);
    if (dialect->window_params) {
      BoundParams p = params;
      dialect->WindowParams(p, limit, next_offset);
      cursor = e.Query(windowed, p);
    } else {
      cursor = e.Query(windowed, params);
    }
  }

  bool NextRow(std::vector<Variant>& out) {
    while (!exhausted) {
      if (!cursor || cursor->suspended()) {
        OpenCursor();
        if (exhausted) return false;
      }
      if (cursor->Next(out)) {
        ++next_offset;
        return true;
      }
      cursor.reset();
      if (window_end < 0 || next_offset < window_end) {
        exhausted = true;
        if (!count) count = next_offset;
        return false;
      }
      // The window was full: the next one, larger on a server.
      window_size = dialect->reads_in_windows ? std::min(window_size * 2, kMaxServerWindow) : -1;
      window_end = window_size < 0 ? -1 : next_offset + window_size;
    }
    return false;
  }

  // next_offset already points past the row just read, hence the -1. At the end `row` is cleared,
  // so Field must test the flags before indexing it.
  void Advance() {
    if (NextRow(row)) {
      row_index = next_offset - 1;
      bof = eof = false;
    } else {
      row.clear();
      eof = true;
      bof = empty;
    }
  }

  // The count when the rows show it: the statement ended within the rows read or held in memory.
  // The statement is suspended first, as running the COUNT would do, which holds its next rows
  // (all of a short list) in memory.
  std::optional<int64_t> CountFromRows() {
    if (!cursor) return std::nullopt;
    engine();  // raises, as the COUNT would, once the connection is closed
    cursor->Suspend();
    const auto left = cursor->RowsLeftIfEnded();
    if (!left) return std::nullopt;
    const int64_t end = next_offset + static_cast<int64_t>(*left);
    if (window_end >= 0 && end >= window_end) return std::nullopt;  // the next window may have more
    return end;
  }

  // Stands on the row at `offset`, reading a window of `size` rows from there.
  void Seek(int64_t offset, int64_t size) {
    cursor.reset();
    next_offset = offset;
    exhausted = count && offset >= *count;
    window_size = dialect->reads_in_windows ? size : -1;
    window_end = offset + size;
    Advance();
  }

  // The id comes from the row as read, not from `pending`, so assigning a new id still finds the
  // row under its old one. Without an id column, the key is taken from the statement's WHERE,
  // either as a literal or as the index of a bound parameter.
  BoundValue Key() {
    if (auto i = Find("id")) {
      if (row.empty() || row[*i].IsNull()) {
        Raise(errors::RowNotFound, "The row to update has no id.");
      }
      return {CoerceForColumn(row[*i], ValueKind::Integer), ValueKind::Integer};
    }
    if (auto k = sql::KeyFromWhere(st())) {
      if (k->literal) return {Variant::FromInt64(*k->literal), ValueKind::Integer};
      if (k->param && *k->param < params.size()) {
        return {CoerceForColumn(params[*k->param].value, ValueKind::Integer), ValueKind::Integer};
      }
    }
    Raise(errors::NotAllowed, "The recordset names no id to update the row by.");
  }

  void FinishEdit() {
    mode = Mode::None;
    pending.assign(columns->size(), std::nullopt);
  }

  // Placeholders are positional, so values are bound in the order the columns are written, with
  // the key last. The current row takes the new values only after the statement has changed a row;
  // on failure it keeps the old ones.
  void UpdateRow(const std::string& table, const std::vector<size_t>& changed) {
    if (changed.empty()) return;
    const BoundValue key = Key();
    std::string q = "UPDATE " + table + " SET ";
    BoundParams p;
    for (size_t n = 0; n < changed.size(); ++n) {
      const size_t k = changed[n];
      if (n) q += ',';
      q += sql::QuoteName((*columns)[k].name) + "=?";
      p.push_back({*pending[k], (*columns)[k].kind});
    }
    q += " WHERE id=?";
    p.push_back(key);
    if (engine().Execute(q, p) == 0) {
      Raise(errors::RowNotFound, "The row to update no longer exists.");
    }
    for (size_t k : changed)
      row[k] = *pending[k];
  }

  void InsertRow(const std::string& table, const std::vector<size_t>& changed) {
    Engine& e = engine();
    std::string names, marks;
    BoundParams p;
    for (size_t n = 0; n < changed.size(); ++n) {
      const size_t k = changed[n];
      if (n) names += ',', marks += ',';
      names += sql::QuoteName((*columns)[k].name);
      marks += '?';
      p.push_back({*pending[k], (*columns)[k].kind});
    }
    const auto id_column = Find("id");
    const bool want_id = id_column && !pending[*id_column];
    const std::string q = dialect->InsertStatement(table, names, marks, want_id);
    std::optional<int64_t> new_id;
    if (want_id && dialect->new_id != Dialect::NewId::Afterwards) {
      auto c = e.Query(q, p);
      std::vector<Variant> r;
      if (c->Next(r) && !r.empty() && r[0].IsNumber()) {
        new_id = static_cast<int64_t>(r[0].number());
      }
    } else {
      e.Execute(q, p);
      if (want_id) new_id = e.LastInsertId();
    }
    row.assign(columns->size(), Variant::Null());
    for (size_t k : changed)
      row[k] = *pending[k];
    if (id_column && !want_id && row[*id_column].IsNumber()) {
      new_id = static_cast<int64_t>(row[*id_column].number());
    }
    if (new_id) Refresh(table, *new_id);
    bof = eof = empty = false;
    row_index = -1;
    count.reset();
  }

  // Reads the new row back, so fields the database filled (id, defaults) can be read. The insert
  // itself succeeded; a failure here leaves the assigned values only.
  void Refresh(const std::string& table, int64_t id) {
    if (auto i = Find("id")) row[*i] = Variant::FromInt64(id);
    try {
      auto c = engine().Query("SELECT * FROM " + table + " WHERE id=?",
                              {{Variant::FromInt64(id), ValueKind::Integer}});
      std::vector<Variant> r;
      if (!c->Next(r)) return;
      const Columns& got = *c->columns();
      // Columns are matched by name because SELECT * may return more columns, or another order,
      // than the recordset's own statement; those it lacks are ignored.
      for (size_t g = 0; g < got.size() && g < r.size(); ++g) {
        if (auto k = Find(got[g].name)) row[*k] = r[g];
      }
    } catch (const ScriptError&) {
    }
  }
};

Recordset::Recordset() : state_(std::make_unique<State>()) {}

Recordset::~Recordset() {
  state_->Reset();
}

void Recordset::Open(const std::string& sql_text, Connection& conn, int cursor_type, int lock_type,
                     const Params& params) {
  State& s = *state_;
  if (s.open) Raise(errors::AlreadyOpen, "The recordset is already open.");
  (void)cursor_type;  // keyset, static and forward-only cursors are all read the same way
  Engine& e = conn.engine();
  if (!sql::ReturnsRows(sql_text)) {
    e.Execute(sql_text, ToBound(params));
    return;
  }
  s.Reset();
  s.link = conn.link_;
  s.dialect = &e.dialect();
  s.sql = sql_text;
  s.params = ToBound(params);
  s.updatable = lock_type != adLockReadOnly;
  s.open = true;
  try {
    if (s.dialect->reads_in_windows) {
      s.window_size = kFirstServerWindow;
      s.window_end = s.st().windowable ? kFirstServerWindow : -1;
    } else {
      s.window_end = s.window_size = -1;
    }
    s.OpenCursor();
    s.columns = s.cursor->columns();
    if (s.updatable) s.pending.assign(s.columns->size(), std::nullopt);
    s.Advance();
    s.empty = s.bof = s.eof;
  } catch (...) {
    s.Reset();
    throw;
  }
}

bool Recordset::IsOpen() const {
  return state_->open;
}

// Assigned values not yet passed to Update are discarded, not written.
void Recordset::Close() {
  if (!state_->open) RaiseClosed();
  state_->Reset();
}

bool Recordset::Bof() const {
  state_->RequireOpen();
  return state_->bof;
}

bool Recordset::Eof() const {
  state_->RequireOpen();
  return state_->eof;
}

void Recordset::MoveNext() {
  State& s = *state_;
  s.RequireOpen();
  if (s.eof)
    Raise(errors::NoCurrentRecord, "There is no current row: the recordset is at its end.");
  // Unsaved changes are written first; if that raises, the recordset stays on its row.
  if (s.mode != State::Mode::None) Update();
  s.Advance();
}

Variant Recordset::Field(std::string_view name) const {
  const State& s = *state_;
  s.RequireOpen();
  const size_t i = s.IndexOf(name);
  // A row being added is readable before Update even at the end of the result; unassigned fields
  // read as Null.
  if (s.mode == State::Mode::Add) return s.pending[i] ? *s.pending[i] : Variant::Null();
  if (s.bof || s.eof) {
    Raise(errors::NoCurrentRecord, "There is no current row (BOF or EOF).");
  }
  if (s.mode == State::Mode::Edit && s.pending[i]) return *s.pending[i];
  return s.row[i];
}

std::vector<std::string> Recordset::FieldNames() const {
  state_->RequireOpen();
  std::vector<std::string> names;
  for (const auto& c : *state_->columns)
    names.push_back(c.name);
  return names;
}

void Recordset::SetField(std::string_view name, const Variant& value) {
  State& s = *state_;
  s.RequireOpen();
  if (!s.updatable) Raise(errors::NotAllowed, "The recordset is read-only.");
  const size_t i = s.IndexOf(name);
  if (s.mode == State::Mode::None) {
    if (s.bof || s.eof) Raise(errors::NoCurrentRecord, "There is no current row (BOF or EOF).");
    s.mode = State::Mode::Edit;
  }
  // Converting at assignment raises a bad value here rather than in Update, and lets Field return
  // the converted value.
  s.pending[i] = CoerceForColumn(value, (*s.columns)[i].kind);
}

void Recordset::AddNew() {
  State& s = *state_;
  s.RequireOpen();
  if (!s.updatable) Raise(errors::NotAllowed, "The recordset is read-only.");
  if (s.mode != State::Mode::None) Update();
  s.mode = State::Mode::Add;
  s.pending.assign(s.columns->size(), std::nullopt);
}

// Writes just the assigned columns. That the statement has a single table is checked here, so
// SetField and AddNew succeed on a join and the error appears at this point.
void Recordset::Update() {
  State& s = *state_;
  s.RequireOpen();
  if (!s.updatable) Raise(errors::NotAllowed, "The recordset is read-only.");
  if (s.mode == State::Mode::None) return;
  const auto mode = s.mode;
  std::vector<size_t> changed;
  for (size_t i = 0; i < s.pending.size(); ++i) {
    if (s.pending[i]) changed.push_back(i);
  }
  try {
    const auto table = sql::SingleTable(s.st());
    if (!table) Raise(errors::NotAllowed, "Only a recordset of one table can be updated.");
    if (mode == State::Mode::Edit) {
      s.UpdateRow(*table, changed);
    } else {
      s.InsertRow(*table, changed);
    }
  } catch (...) {
    // A failed update is not retried by the next move or Close.
    s.FinishEdit();
    throw;
  }
  s.FinishEdit();
}

int64_t Recordset::RecordCount() {
  State& s = *state_;
  s.RequireOpen();
  if (!s.count) s.count = s.CountFromRows();
  if (!s.count) {
    Engine& e = s.engine();
    const sql::Derived d = s.dialect->CountStatement(s.st());
    BoundParams p;
    for (size_t i : d.params) {
      if (i < s.params.size()) p.push_back(s.params[i]);
    }
    auto c = e.Query(d.sql, p);
    std::vector<Variant> r;
    s.count = c->Next(r) && !r.empty() && r[0].IsNumber() ? static_cast<int64_t>(r[0].number()) : 0;
  }
  return *s.count;
}

void Recordset::SetPageSize(int64_t rows) {
  if (rows < 1) Raise(errors::BadArgument, "The page size must be at least 1.");
  state_->page_size = rows;
}

int64_t Recordset::PageSize() const {
  return state_->page_size;
}

int64_t Recordset::PageCount() {
  const int64_t n = RecordCount();
  // Rounds up: 25 rows at 10 per page give 34 / 10 = 3, and no rows give 0. SetPageSize keeps the
  // divisor at 1 or more.
  return (n + state_->page_size - 1) / state_->page_size;
}

void Recordset::SetAbsolutePage(int64_t page) {
  State& s = *state_;
  s.RequireOpen();
  if (page < 1) Raise(errors::BadArgument, "The page number must be at least 1.");
  if (s.mode != State::Mode::None) Update();
  const int64_t offset = (page - 1) * s.page_size;
  // Page 3 at 10 rows starts at offset 20; if that row is already current, nothing is read again.
  if (!s.bof && !s.eof && s.row_index == offset) return;
  s.Seek(offset, s.page_size);
}

int64_t Recordset::AbsolutePage() const {
  const State& s = *state_;
  s.RequireOpen();
  // Tested before `bof`, so an empty recordset, where both are set, reports adPosEOF.
  if (s.eof) return adPosEOF;
  if (s.bof) return adPosBOF;
  if (s.row_index < 0) return adPosUnknown;
  return s.row_index / s.page_size + 1;
}

}  // namespace kestro::ado
