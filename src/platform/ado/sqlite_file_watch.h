// Notices of changes to a SQLite database's files, so that the engine checks the files only when
// something happened to them rather than with system calls at every checkout. Internal to the
// data-access layer.
//
// One watcher for the process (the kernel's file notifications, read by a thread of its own)
// watches the folder of every database in use and counts, per engine, what happened to its
// file, its -wal or its -shm: removed, renamed, replaced, created, its attributes or permissions
// changed (chmod, chattr). An engine notes the count when it checks the files and checks them
// again once the count moved. The kernel queues a notice before the call that caused it returns;
// the watcher's thread counts it a few microseconds later.
//
// Where the system gives no notifications (none left, or the folder cannot be watched), or once
// the folder itself is removed or moved, the watch says so and the engine checks at every
// checkout as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kestro::ado {

class SqliteFileWatch {
 public:
  // A watch of the database file at `path` (an absolute path, as SQLite names it), one per
  // engine; nullptr when the folder cannot be watched.
  static std::shared_ptr<SqliteFileWatch> For(const std::string& path);
  ~SqliteFileWatch();
  SqliteFileWatch(const SqliteFileWatch&) = delete;
  SqliteFileWatch& operator=(const SqliteFileWatch&) = delete;

  // Changes seen to the database's files since the watch began; when `reliable()` is false
  // nothing can be concluded from it.
  uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  bool reliable() const { return reliable_.load(std::memory_order_acquire); }

  // Batches of notices counted since the process started, for every database.
  static uint64_t Notices();
  // Counts at once the notices the kernel has queued, as the watcher's thread does a few
  // microseconds later (tests, right after making a fault).
  static void Flush();

 private:
  friend class SqliteFileWatcher;
  SqliteFileWatch(std::string folder, std::string name) : folder_(folder), name_(name) {}

  const std::string folder_, name_;  // the database file's folder and its name in it
  int wd_ = -1;                      // the folder's watch
  std::atomic<uint64_t> changes_{0};
  std::atomic<bool> reliable_{true};
};

}  // namespace kestro::ado
