// The embedded engine: SQLite through its C API.
//
// Each connection is used by one thread at a time (SQLITE_OPEN_NOMUTEX), runs in WAL mode with a
// busy timeout, and keeps its prepared statements by SQL text, so a page's statements are
// compiled once per connection. The allocator statistics are switched off before SQLite starts:
// with them on, their global lock makes eight threads slower than one.
//
// The engine never creates a database: a missing file is a failure to connect (only `kestro init`
// makes one). A connection is given up when the file under it changes: a failure of the file or
// its journal (I/O, read-only, disk full, corrupt), the database file removed or replaced, or its
// shared-memory file no longer writable. SQLite keeps such a state for the connection's life (a
// WAL it once found read-only stays read-only), so only a new connection sees the fault cleared.
// The files are looked at when a connection opens, after a failure, and when the kernel's file
// notifications say something happened to them (sqlite_file_watch.h): not at every checkout.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/ado/engine.h"
#include "platform/ado/sql_text.h"
#include "platform/ado/sqlite_file_watch.h"
#include "platform/ado/sqlite_mutexes.h"
#include "platform/ado/sqlite_shm_guard.h"

namespace kestro::ado {

void ConfigureSqliteOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each fails harmlessly (SQLITE_MISUSE) when SQLite was started before us.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_MUTEX, AdaptiveSqliteMutexes());
    sqlite3_initialize();
    InstallShmFaultGuard();
  });
}

namespace {

constexpr size_t kMaxCachedStatements = 128;

ValueKind KindOfDeclared(const char* decl) {
  if (!decl) return ValueKind::Any;
  std::string d(decl);
  for (char& c : d)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  if (has("DATE") || has("TIME")) return ValueKind::Date;
  if (has("INT")) return ValueKind::Integer;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return ValueKind::Text;
  if (has("REAL") || has("FLOA") || has("DOUB")) return ValueKind::Real;
  if (has("BOOL")) return ValueKind::Boolean;
  if (has("BLOB")) return ValueKind::Binary;
  return ValueKind::Any;
}

// Failures after which the connection is not used again.
bool IsFatal(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_FULL:
      return true;
    default:
      return false;
  }
}

bool Immutable(const struct statx& st) {
  return (st.stx_attributes_mask & STATX_ATTR_IMMUTABLE) &&
         (st.stx_attributes & STATX_ATTR_IMMUTABLE);
}

// Whether the shared-memory file beside a WAL database can take writes: an immutable one makes
// the next store into its mapping end the process (see sqlite_shm_guard.h). A file not made yet
// can.
bool ShmWritable(const std::string& database) {
  struct statx st {};
  const std::string shm = database + "-shm";
  if (::statx(AT_FDCWD, shm.c_str(), 0, STATX_BASIC_STATS, &st) != 0) return errno == ENOENT;
  return !Immutable(st);
}

// The SQLite engines alive, by the count of shared-memory repairs when each opened. After a repair
// this process's WAL index differs from the file's, so no engine opens until every engine opened
// before it has closed; SQLite then rebuilds the index from the WAL. Process-wide, as the repairs.
class EngineCensus {
 public:
  // The repair count the new engine belongs to; false while an engine from before the latest
  // repair is alive.
  bool Enter(uint64_t& generation) {
    std::lock_guard lock(mu_);
    generation = ShmFaultRepairs();
    for (const auto& [g, n] : alive_)
      if (g < generation && n > 0) return false;
    ++alive_[generation];
    return true;
  }
  void Leave(uint64_t generation) {
    std::lock_guard lock(mu_);
    if (--alive_[generation] == 0) alive_.erase(generation);
  }

 private:
  std::mutex mu_;
  std::map<uint64_t, int> alive_;
};

EngineCensus& Census() {
  // Never destroyed: a pool that outlives static destruction still closes its engines.
  static EngineCensus* census = new EngineCensus;
  return *census;
}

class SqliteEngine;

class SqliteCursor final : public LiveCursorBase {
 public:
  SqliteCursor(SqliteEngine& engine, sqlite3_stmt* stmt, std::shared_ptr<const Columns> columns);
  ~SqliteCursor() override { Close(); }
  const std::shared_ptr<const Columns>& columns() const override { return columns_; }
  // Takes the statement's first step. SQLite prepares a statement again at that step when the
  // schema changed since it was prepared, so only then are its columns known for certain: a
  // table that gained or lost a column since is described again here, before anyone reads them.
  void Start();

 protected:
  bool Fetch(std::vector<Variant>& row) override;
  void Release() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  SqliteEngine& engine_;
  sqlite3_stmt* stmt_;
  std::shared_ptr<const Columns> columns_;
  int first_step_ = -1;  // the first step's result, until Fetch hands it out
};

class SqliteEngine final : public Engine {
 public:
  SqliteEngine(sqlite3* db, std::string path, uint64_t generation)
      : db_(db), path_(std::move(path)), generation_(generation) {}
  ~SqliteEngine() override {
    CloseLive();
    for (auto& [sql, entry] : cache_)
      sqlite3_finalize(entry.stmt);
    for (sqlite3_stmt* stmt : control_)
      sqlite3_finalize(stmt);
    // The last connection to close checkpoints the WAL, which writes the shared memory; with that
    // file no longer writable the checkpoint waits for a later connection.
    if (!ShmWritable(path_) || generation_ != ShmFaultRepairs())
      sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db_);
    for (int fd : {db_fd_, shm_fd_})
      if (fd >= 0) ::close(fd);
    Census().Leave(generation_);
  }

  const Dialect& dialect() const override { return DialectOf(EngineKind::SQLite); }

  int64_t Execute(std::string_view sql_text, const BoundParams& params) override {
    SuspendLive();
    ++statements_;
    Entry* entry = Prepare(sql_text);
    if (!entry) {
      EndReadSnapshot();
      return ExecuteSeveral(sql_text, params);
    }
    sqlite3_stmt* stmt = entry->stmt;
    if (!sqlite3_stmt_readonly(stmt)) EndReadSnapshot();
    Bind(stmt, params);
    const int64_t before = sqlite3_total_changes64(db_);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    Finish(stmt);
    if (rc != SQLITE_DONE) Fail(rc);
    return sqlite3_total_changes64(db_) != before ? sqlite3_changes64(db_) : 0;
  }

  std::unique_ptr<Cursor> Query(std::string_view sql_text, const BoundParams& params) override {
    SuspendLive();
    ++statements_;
    Entry* entry = Prepare(sql_text);
    if (!entry) RaiseDriverError("A query must be a single statement.");
    if (!sqlite3_stmt_readonly(entry->stmt)) EndReadSnapshot();
    Bind(entry->stmt, params);
    auto cursor = std::make_unique<SqliteCursor>(*this, entry->stmt, entry->columns);
    cursor->Start();
    return cursor;
  }

  // The columns of the cached statement, described again when SQLite has prepared it afresh
  // since they were read (a schema change), so that later runs are handed the new ones.
  std::shared_ptr<const Columns> CurrentColumns(sqlite3_stmt* stmt) {
    for (auto& [text, entry] : cache_) {
      if (entry.stmt != stmt) continue;
      const int reprepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
      if (reprepared != entry.reprepared) {
        entry.columns = Describe(stmt);
        entry.reprepared = reprepared;
      }
      return entry.columns;
    }
    return Describe(stmt);
  }

  void ExecuteScript(std::string_view script) override {
    SuspendLive();
    ++statements_;
    EndReadSnapshot();
    std::string text(script);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      std::string m = message ? message : sqlite3_errstr(rc);
      sqlite3_free(message);
      if (IsFatal(rc)) healthy_ = false;
      RaiseDriverError(m);
    }
  }

  std::optional<int64_t> LastInsertId() override { return sqlite3_last_insert_rowid(db_); }

  // A deferred transaction that no statement has written in: its first read takes the file's
  // locks and the rest share them.
  void BeginReadSnapshot() override {
    if (InTransaction()) return;
    SuspendLive();
    if (Control(kBegin) == SQLITE_OK) read_snapshot_ = true;
  }

  // BEGIN IMMEDIATE takes the write lock at once (waiting under the busy timeout), so two
  // transactions cannot deadlock upgrading their read locks.
  void Begin() override {
    SuspendLive();
    EndReadSnapshot();
    Execute("BEGIN IMMEDIATE", {});
  }
  void Commit() override { Execute("COMMIT", {}); }
  void Rollback() override { Execute("ROLLBACK", {}); }
  bool InTransaction() const override { return sqlite3_get_autocommit(db_) == 0; }

  bool Reset() override {
    CloseLive();
    read_snapshot_ = false;
    if (InTransaction() && Control(kRollback) != SQLITE_OK) healthy_ = false;
    return healthy_;
  }
  bool healthy() const override { return healthy_; }
  // No round trip on SQLite: the file checks are the whole test. They look at the files only once
  // the watch saw something happen to them (or at every checkout without a watch).
  bool Usable() override {
    if (!healthy_) return false;
    if (generation_ != ShmFaultRepairs()) return healthy_ = false;
    if (watch_ && watch_->reliable()) {
      const uint64_t changes = watch_->changes();
      if (changes == seen_changes_) return true;
      seen_changes_ = changes;
    }
    if (!FilesSound() || (wal_read_only_ && WalWritable())) healthy_ = false;
    return healthy_;
  }

  // Opens the engine's own descriptor of the database file, which the checkout checks look at (a
  // path lookup per checkout makes every thread contend for the same directory entries), and notes
  // whether SQLite found the WAL read-only when it opened it: such a connection reads but never
  // writes again, so it is given up once the WAL can be written. The engine's descriptors are
  // O_PATH: closing any other descriptor of a file drops every POSIX lock the process holds on it,
  // SQLite's included.
  void WatchFiles() {
    // Watched first, so that a change from here on is seen whatever the checks below find.
    watch_ = SqliteFileWatch::For(path_);
    if (watch_) seen_changes_ = watch_->changes();
    db_fd_ = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
    if (db_fd_ < 0) RaiseDriverError("The database file cannot be opened (" + path_ + ").");
    wal_read_only_ = !WalWritable();
    if (!FilesSound()) healthy_ = false;
  }
  bool Ping() override { return Usable(); }

  [[noreturn]] void Fail(int rc) {
    if (IsFatal(rc)) healthy_ = false;
    RaiseDriverError(sqlite3_errmsg(db_));
  }

 private:
  // Ends the read snapshot before a statement that may write, so the write commits on its own as
  // it would without one. The caller has suspended the live cursor.
  void EndReadSnapshot() {
    if (!read_snapshot_) return;
    read_snapshot_ = false;
    if (InTransaction() && Control(kCommit) != SQLITE_OK) Control(kRollback);
  }

  // The statements that begin and end the transactions the engine opens on its own, prepared once
  // per connection: every request that reads in one snapshot runs two of them, and parsing their
  // text each time cost more than the reads. A result code; the caller decides what a failure
  // means.
  enum ControlStatement { kBegin, kCommit, kRollback, kControlStatements };
  int Control(ControlStatement which) {
    static constexpr const char* kText[kControlStatements] = {"BEGIN", "COMMIT", "ROLLBACK"};
    sqlite3_stmt*& stmt = control_[which];
    if (!stmt) {
      const int rc =
          sqlite3_prepare_v3(db_, kText[which], -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
      if (rc != SQLITE_OK) return rc;
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  struct Entry {
    sqlite3_stmt* stmt;
    std::shared_ptr<const Columns> columns;
    int reprepared;  // SQLite's count of preparing it again, when the columns were read
  };

  static std::shared_ptr<const Columns> Describe(sqlite3_stmt* stmt) {
    auto columns = std::make_shared<Columns>();
    const int n = sqlite3_column_count(stmt);
    columns->reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      columns->push_back({name ? name : "", KindOfDeclared(sqlite3_column_decltype(stmt, i)), 0});
    }
    return columns;
  }

  // The cached statement for the text, prepared on first use; nullptr when the text holds more
  // than one statement (those are not cached).
  Entry* Prepare(std::string_view sql_text) {
    if (auto it = cache_.find(sql_text); it != cache_.end()) return &it->second;
    const std::string mapped = dialect().MapFunctions(sql_text);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_, mapped.c_str(), static_cast<int>(mapped.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) Fail(rc);
    if (!stmt) RaiseDriverError("The statement is empty.");
    if (tail && !sql::Tokenize(tail).empty()) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (cache_.size() >= kMaxCachedStatements) {
      for (auto& [text, entry] : cache_)
        sqlite3_finalize(entry.stmt);
      cache_.clear();
    }
    auto [it, inserted] = cache_.emplace(
        std::string(sql_text),
        Entry{stmt, Describe(stmt), sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0)});
    return &it->second;
  }

  void Bind(sqlite3_stmt* stmt, const BoundParams& params) {
    const int count = sqlite3_bind_parameter_count(stmt);
    if (static_cast<size_t>(count) != params.size()) {
      sqlite3_clear_bindings(stmt);
      RaiseDriverError("The statement has " + std::to_string(count) + " parameters; " +
                       std::to_string(params.size()) + " were given.");
    }
    for (int i = 0; i < count; ++i) {
      const BoundValue& p = params[i];
      const Variant& v = p.value;
      int rc = SQLITE_OK;
      switch (v.type()) {
        case Variant::Type::Empty:
        case Variant::Type::Null:
          rc = sqlite3_bind_null(stmt, i + 1);
          break;
        case Variant::Type::Boolean:
          rc = sqlite3_bind_int64(stmt, i + 1, IsTrue(v) ? -1 : 0);
          break;
        case Variant::Type::Integer:
        case Variant::Type::Long:
          rc = sqlite3_bind_int64(stmt, i + 1, static_cast<int64_t>(v.number()));
          break;
        case Variant::Type::Double:
          if (p.kind == ValueKind::Integer) {
            rc = sqlite3_bind_int64(stmt, i + 1, static_cast<int64_t>(v.number()));
          } else {
            rc = sqlite3_bind_double(stmt, i + 1, v.number());
          }
          break;
        case Variant::Type::Date: {
          const std::string text = FormatDateTime(v.date());
          rc = sqlite3_bind_text(stmt, i + 1, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT);
          break;
        }
        case Variant::Type::String:
          rc = sqlite3_bind_text(stmt, i + 1, v.str().data(), static_cast<int>(v.str().size()),
                                 SQLITE_TRANSIENT);
          break;
        default:
          sqlite3_clear_bindings(stmt);
          Raise(err::TypeMismatch);
      }
      if (rc != SQLITE_OK) Fail(rc);
    }
  }

  void Finish(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }

  // A text of several statements (a page's batch): each runs in turn, taking its share of the
  // parameters; the changes of the last one are reported.
  int64_t ExecuteSeveral(std::string_view sql_text, const BoundParams& params) {
    const std::string mapped = dialect().MapFunctions(sql_text);
    const char* p = mapped.c_str();
    const char* end = p + mapped.size();
    size_t used = 0;
    int64_t changes = 0;
    while (p < end) {
      sqlite3_stmt* stmt = nullptr;
      const char* tail = nullptr;
      int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
      if (rc != SQLITE_OK) Fail(rc);
      p = tail;
      if (!stmt) continue;
      std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, sqlite3_finalize);
      const int count = sqlite3_bind_parameter_count(stmt);
      if (used + count > params.size()) RaiseDriverError("Too few parameters for the statement.");
      BoundParams part(params.begin() + used, params.begin() + used + count);
      used += count;
      Bind(stmt, part);
      const int64_t before = sqlite3_total_changes64(db_);
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) Fail(rc);
      changes = sqlite3_total_changes64(db_) != before ? sqlite3_changes64(db_) : 0;
    }
    if (used != params.size()) RaiseDriverError("Too many parameters for the statement.");
    return changes;
  }

  // Whether a connection opening the WAL now could open it for writing (as SQLite tries first).
  bool WalWritable() const {
    const std::string wal = path_ + "-wal";
    return ::access(wal.c_str(), W_OK) == 0 || errno == ENOENT;
  }

  // False when the database file was removed or replaced since the connection opened it (what is
  // written then goes into a file nobody will open again), or when its shared-memory file became
  // immutable.
  bool FilesSound() {
    struct stat db {};
    if (::fstat(db_fd_, &db) != 0 || db.st_nlink == 0) return false;
    // SQLite makes the shared-memory file at the first read in WAL mode; it stays while any
    // connection is open.
    if (shm_fd_ < 0) shm_fd_ = ::open((path_ + "-shm").c_str(), O_PATH | O_CLOEXEC);
    struct statx shm {};
    return shm_fd_ < 0 || ::statx(shm_fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &shm) != 0 ||
           !Immutable(shm);
  }

  sqlite3* db_;
  const std::string path_;
  const uint64_t generation_;  // repairs of shared memory when it opened
  bool healthy_ = true;
  bool wal_read_only_ = false;
  bool read_snapshot_ = false;    // in a read transaction of BeginReadSnapshot, nothing written yet
  int db_fd_ = -1, shm_fd_ = -1;  // the engine's own O_PATH descriptors
  std::shared_ptr<SqliteFileWatch> watch_;  // nullptr: the files are checked at every checkout
  uint64_t seen_changes_ = 0;               // the watch's count when the files were checked
  std::unordered_map<std::string, Entry, TransparentHash, std::equal_to<>> cache_;
  sqlite3_stmt* control_[kControlStatements] = {};  // prepared on first use
};

SqliteCursor::SqliteCursor(SqliteEngine& engine, sqlite3_stmt* stmt,
                           std::shared_ptr<const Columns> columns)
    : LiveCursorBase(engine), engine_(engine), stmt_(stmt), columns_(std::move(columns)) {}

void SqliteCursor::Start() {
  const int before = sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_REPREPARE, 0);
  first_step_ = sqlite3_step(stmt_);
  if (first_step_ != SQLITE_ROW && first_step_ != SQLITE_DONE) {
    const int rc = first_step_;
    first_step_ = -1;
    End();
    engine_.Fail(rc);
  }
  if (sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_REPREPARE, 0) != before)
    columns_ = engine_.CurrentColumns(stmt_);
}

bool SqliteCursor::Fetch(std::vector<Variant>& row) {
  int rc = first_step_;
  first_step_ = -1;
  if (rc < 0) rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) {
    End();
    return false;
  }
  if (rc != SQLITE_ROW) {
    End();
    engine_.Fail(rc);
  }
  const Columns& cols = *columns_;
  row.resize(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    const int c = static_cast<int>(i);
    switch (sqlite3_column_type(stmt_, c)) {
      case SQLITE_INTEGER:
        row[i] = Variant::FromInt64(sqlite3_column_int64(stmt_, c));
        break;
      case SQLITE_FLOAT:
        row[i] = Variant(sqlite3_column_double(stmt_, c));
        break;
      case SQLITE_NULL:
        row[i] = Variant::Null();
        break;
      default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, c)));
        if (cols[i].kind == ValueKind::Date) {
          if (auto d = ParseDbDateTime(text)) {
            row[i] = Variant(*d);
            break;
          }
        }
        row[i] = Variant(text);
      }
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<Engine> OpenSqliteEngine(const ConnectionString& parts,
                                         const PoolOptions& options) {
  ConfigureSqliteOnce();
  if (parts.database.empty()) RaiseDriverError("No database file is named (Database=).");
  if (!ShmWritable(parts.database))
    RaiseDriverError("The database's shared-memory file (-shm) cannot be written.");
  uint64_t generation = 0;
  if (!Census().Enter(generation))
    RaiseDriverError("The database's shared-memory file failed; its connections are being closed.");
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE: a missing file fails here rather than becoming an empty database.
  const int rc = sqlite3_open_v2(parts.database.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    Census().Leave(generation);
    RaiseDriverError(message + " (" + parts.database + ")");
  }
  const char* path = sqlite3_db_filename(db, "main");
  auto engine =
      std::make_unique<SqliteEngine>(db, path && *path ? path : parts.database, generation);
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  // Readers never wait for the writer in WAL mode; the pragma also proves the file is a database.
  engine->ExecuteScript("PRAGMA journal_mode=WAL");
  engine->WatchFiles();
  engine->TakeStatementCount();  // the engine's own, not a page's
  return engine;
}

}  // namespace kestro::ado
