// SQLite's mutexes on adaptive POSIX mutexes.
//
// Every connection of the process to one database file shares SQLite's lock on the file's WAL
// index, taken at each read transaction's start and end, and SQLite's main lock, taken as each
// statement of a connection in autocommit ends. They are held for well under a microsecond. On
// the default mutexes, a thread that found one taken went to sleep in the kernel at once, and on
// several cores the threads of a busy pool fell into step behind each other there: a read of the
// configuration row on 8 threads spent a third more time per read than on one. An adaptive mutex
// spins a little first, which a lock held that briefly almost always outlasts.
#include "platform/ado/sqlite_mutexes.h"

#include <pthread.h>

#include <array>
#include <cstdlib>

// SQLite declares the type and leaves its content to the implementation.
struct sqlite3_mutex {
  pthread_mutex_t mutex;
};

namespace kestro::ado {
namespace {

void Init(sqlite3_mutex& m, int type) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, type);
  pthread_mutex_init(&m.mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

// SQLite's static mutexes, by their number from SQLITE_MUTEX_STATIC_MAIN on (SQLite 3.40 has 12;
// room is left for more). They are never recursive.
constexpr int kFirstStatic = SQLITE_MUTEX_STATIC_MAIN;
constexpr int kStatics = 32;
std::array<sqlite3_mutex, kStatics> statics;

int MutexInit() {
  for (sqlite3_mutex& m : statics)
    Init(m, PTHREAD_MUTEX_ADAPTIVE_NP);
  return SQLITE_OK;
}

int MutexEnd() {
  return SQLITE_OK;
}

sqlite3_mutex* MutexAlloc(int id) {
  if (id == SQLITE_MUTEX_FAST || id == SQLITE_MUTEX_RECURSIVE) {
    // Not sqlite3_malloc: SQLite allocates its first mutexes while it starts, and that would
    // start it again. The C heap, since SQLite frees its start-up mutex with free().
    auto* m = static_cast<sqlite3_mutex*>(std::malloc(sizeof(sqlite3_mutex)));
    if (!m) return nullptr;
    Init(*m, id == SQLITE_MUTEX_RECURSIVE ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ADAPTIVE_NP);
    return m;
  }
  if (id < kFirstStatic || id - kFirstStatic >= kStatics) return nullptr;
  return &statics[static_cast<size_t>(id - kFirstStatic)];
}

void MutexFree(sqlite3_mutex* m) {
  // Only the ones MutexAlloc made are ever given back.
  pthread_mutex_destroy(&m->mutex);
  std::free(m);
}

void MutexEnter(sqlite3_mutex* m) {
  pthread_mutex_lock(&m->mutex);
}

int MutexTry(sqlite3_mutex* m) {
  return pthread_mutex_trylock(&m->mutex) == 0 ? SQLITE_OK : SQLITE_BUSY;
}

void MutexLeave(sqlite3_mutex* m) {
  pthread_mutex_unlock(&m->mutex);
}

// Asked only by SQLite's own assertions, which a release library leaves out.
int MutexHeld(sqlite3_mutex*) {
  return 1;
}
int MutexNotheld(sqlite3_mutex*) {
  return 1;
}

constexpr sqlite3_mutex_methods kMethods{MutexInit, MutexEnd,   MutexAlloc, MutexFree,   MutexEnter,
                                         MutexTry,  MutexLeave, MutexHeld,  MutexNotheld};

}  // namespace

const sqlite3_mutex_methods* AdaptiveSqliteMutexes() {
  return &kMethods;
}

}  // namespace kestro::ado
