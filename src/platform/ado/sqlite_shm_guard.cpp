// The SIGBUS guard of SQLite's shared-memory files (see sqlite_shm_guard.h).
//
// Everything the handler does is async-signal-safe: system calls (open, read, close, statx, mmap,
// mremap, munmap, sigaction), a spin lock on an atomic flag and plain loops. It finds the mapping
// of the faulting address in /proc/self/maps, since SQLite does not tell where it maps its files.
// It never opens the -shm file itself: closing any descriptor of a file drops every POSIX lock
// the process holds on it, and SQLite's locks on that file keep other processes in step.
// The state here is process-wide because a signal disposition is.
#include "platform/ado/sqlite_shm_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

namespace kestro::ado {
namespace {

struct sigaction previous_action;
size_t page_size = 4096;
std::atomic<uint64_t> repairs{0};
std::atomic_flag busy = ATOMIC_FLAG_INIT;

// Pages already repaired: a thread that faulted on one before another thread repaired it only has
// to run its store again. A ring, since only the latest matter.
constexpr size_t kRemembered = 256;
uintptr_t repaired_pages[kRemembered];
size_t next_remembered = 0;

struct Mapping {
  uintptr_t start = 0, end = 0;
  uint64_t offset = 0;
  bool shared = false;
  char path[4096];  // empty for anonymous memory
};

bool HexAt(const char*& p, uint64_t& out) {
  out = 0;
  const char* begin = p;
  for (;; ++p) {
    const char c = *p;
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    out = out * 16 + static_cast<uint64_t>(digit);
  }
  return p != begin;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool ParseLine(const char* line, Mapping& m) {
  const char* p = line;
  uint64_t v;
  if (!HexAt(p, v) || *p++ != '-') return false;
  m.start = v;
  if (!HexAt(p, v) || *p++ != ' ') return false;
  m.end = v;
  if (p[0] == 0 || p[1] == 0 || p[2] == 0 || p[3] == 0) return false;
  m.shared = p[3] == 's';
  p += 4;
  if (*p++ != ' ' || !HexAt(p, v)) return false;
  m.offset = v;
  for (int field = 0; field < 2; ++field) {  // device and inode
    while (*p == ' ')
      ++p;
    while (*p && *p != ' ')
      ++p;
  }
  while (*p == ' ')
    ++p;
  size_t n = 0;
  while (p[n] && n + 1 < sizeof m.path) {
    m.path[n] = p[n];
    ++n;
  }
  m.path[n] = 0;
  return true;
}

// The mapping that holds `address`; false when none does or the list cannot be read.
bool FindMapping(uintptr_t address, Mapping& out) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  char line[4096 + 128];
  size_t used = 0;
  bool found = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !found; ++i) {
      if (buffer[i] != '\n') {
        if (used + 1 < sizeof line) line[used++] = buffer[i];
        continue;
      }
      line[used] = 0;
      used = 0;
      if (ParseLine(line, out) && address >= out.start && address < out.end) found = true;
    }
    if (found) break;
  }
  ::close(fd);
  return found;
}

bool EndsWith(const char* s, const char* tail) {
  size_t n = 0, t = 0;
  while (s[n])
    ++n;
  while (tail[t])
    ++t;
  if (t > n) return false;
  for (size_t i = 0; i < t; ++i)
    if (s[n - t + i] != tail[i]) return false;
  return true;
}

bool Remembered(uintptr_t page) {
  for (uintptr_t p : repaired_pages)
    if (p == page) return true;
  return false;
}

// Puts a private copy of the page in place of the file's; true when the store can run again.
bool Repair(uintptr_t address) {
  const uintptr_t page = address & ~(static_cast<uintptr_t>(page_size) - 1);
  Mapping m;
  if (!FindMapping(page, m)) return false;
  if (!m.shared) return m.path[0] == 0 && Remembered(page);
  if (!EndsWith(m.path, "-shm")) return false;
  struct statx st {};
  if (::statx(AT_FDCWD, m.path, 0, STATX_SIZE, &st) != 0) return false;
  void* copy =
      ::mmap(nullptr, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) return false;
  // A page the file still holds reads as before (only a store faults); a page cut off the file's
  // end cannot be read either, and its copy stays zero.
  const uint64_t at = m.offset + (page - m.start);
  const char* from = reinterpret_cast<const char*>(page);
  for (size_t i = 0; i < page_size && at + i < st.stx_size; ++i)
    static_cast<char*>(copy)[i] = from[i];
  if (::mremap(copy, page_size, page_size, MREMAP_MAYMOVE | MREMAP_FIXED,
               reinterpret_cast<void*>(page)) == MAP_FAILED) {
    ::munmap(copy, page_size);
    return false;
  }
  repaired_pages[next_remembered] = page;
  next_remembered = (next_remembered + 1) % kRemembered;
  repairs.fetch_add(1);
  return true;
}

void OnBusError(int, siginfo_t* info, void*) {
  const int saved_errno = errno;
  while (busy.test_and_set(std::memory_order_acquire)) {
  }
  const bool repaired = Repair(reinterpret_cast<uintptr_t>(info->si_addr));
  busy.clear(std::memory_order_release);
  errno = saved_errno;
  if (repaired) return;
  // Not a fault of ours: the disposition from before takes it when the instruction runs again.
  ::sigaction(SIGBUS, &previous_action, nullptr);
}

}  // namespace

void InstallShmFaultGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    page_size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_action);
  });
}

uint64_t ShmFaultRepairs() {
  return repairs.load();
}

}  // namespace kestro::ado
