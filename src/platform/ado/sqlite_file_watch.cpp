// The watcher of SQLite databases' files (see sqlite_file_watch.h): one inotify descriptor for the
// process, read by one thread, and the watches of the database files by their folder's watch.
// Process-wide because a folder's watch is: the kernel gives one per folder and descriptor.
#include "platform/ado/sqlite_file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace kestro::ado {

namespace {

constexpr uint32_t kFolderEvents = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::atomic<uint64_t> notices{0};

// Whether a name in the folder is the database's file or one of its companions.
bool Concerns(std::string_view changed, std::string_view database) {
  if (!changed.starts_with(database)) return false;
  const std::string_view rest = changed.substr(database.size());
  return rest.empty() || rest == "-wal" || rest == "-shm" || rest == "-journal";
}

}  // namespace

class SqliteFileWatcher {
 public:
  static SqliteFileWatcher& Get() {
    // Never destroyed: its thread runs as long as the process, and engines closed during static
    // destruction still leave it.
    static SqliteFileWatcher* watcher = new SqliteFileWatcher;
    return *watcher;
  }

  bool Add(SqliteFileWatch& w) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return false;
    const int wd = inotify_add_watch(fd_, w.folder_.c_str(), kFolderEvents);
    if (wd < 0) return false;
    w.wd_ = wd;
    folders_[wd].push_back(&w);
    Start();
    return true;
  }

  void Remove(SqliteFileWatch& w) {
    std::lock_guard lock(mu_);
    auto it = folders_.find(w.wd_);
    if (it == folders_.end()) return;
    std::erase(it->second, &w);
    if (it->second.empty()) {
      folders_.erase(it);
      // The folder may be gone already, its watch with it.
      inotify_rm_watch(fd_, w.wd_);
    }
  }

  // Counts what the kernel holds now.
  void Flush() {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) Drain();
  }

 private:
  SqliteFileWatcher() : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}

  // The thread begins with the first watch; the caller holds the lock.
  void Start() {
    if (started_) return;
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
      std::lock_guard lock(mu_);
      if (!Drain()) break;
    }
    // The descriptor failed: nothing is watched from here on.
    std::lock_guard lock(mu_);
    for (auto& [wd, watches] : folders_)
      for (SqliteFileWatch* w : watches)
        w->reliable_.store(false, std::memory_order_release);
  }

  // Reads and counts every notice queued; false when the descriptor failed. The notices are read
  // under the lock, so that one who holds it knows that every notice queued before is counted.
  // The caller holds the lock.
  bool Drain() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0) return errno == EAGAIN || errno == EINTR;
      if (got == 0) return false;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        Dispatch(*e);
      }
      notices.fetch_add(1, std::memory_order_release);
    }
  }

  // The caller holds the lock.
  void Dispatch(const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      // Notices were lost: every database may have changed.
      for (auto& [wd, watches] : folders_)
        for (SqliteFileWatch* w : watches)
          w->changes_.fetch_add(1, std::memory_order_release);
      return;
    }
    auto it = folders_.find(e.wd);
    if (it == folders_.end()) return;
    const bool folder_gone = e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED);
    const std::string_view name = e.len ? std::string_view(e.name) : std::string_view();
    for (SqliteFileWatch* w : it->second) {
      if (folder_gone) {
        w->reliable_.store(false, std::memory_order_release);
        w->changes_.fetch_add(1, std::memory_order_release);
      } else if (Concerns(name, w->name_)) {
        w->changes_.fetch_add(1, std::memory_order_release);
      }
    }
  }

  std::mutex mu_;
  const int fd_;
  bool started_ = false;
  std::map<int, std::vector<SqliteFileWatch*>> folders_;  // by the folder's watch
};

std::shared_ptr<SqliteFileWatch> SqliteFileWatch::For(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return nullptr;
  std::shared_ptr<SqliteFileWatch> w(
      new SqliteFileWatch(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)));
  if (!SqliteFileWatcher::Get().Add(*w)) return nullptr;
  return w;
}

SqliteFileWatch::~SqliteFileWatch() {
  if (wd_ >= 0) SqliteFileWatcher::Get().Remove(*this);
}

uint64_t SqliteFileWatch::Notices() {
  return notices.load(std::memory_order_acquire);
}

void SqliteFileWatch::Flush() {
  SqliteFileWatcher::Get().Flush();
}

}  // namespace kestro::ado
