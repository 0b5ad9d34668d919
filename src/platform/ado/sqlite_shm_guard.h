// Keeps the process alive when SQLite's shared-memory file stops taking writes while a statement
// runs. Internal to the data-access layer.
//
// In WAL mode every connection maps the database's "-shm" file (MAP_SHARED) and keeps the WAL
// index in that memory with plain stores. Once the file can no longer take a write (made
// immutable, or cut short by another program), the kernel answers the next store into a page it
// cannot make writable with SIGBUS: SQLite cannot turn that into an error, and the process ends.
// The SQLite engine checks the file before it opens or hands out a connection, which covers a fault
// that comes between requests; this guard covers one that comes while a statement runs.
//
// The guard repairs that fault only: a SIGBUS at an address inside a shared mapping of a file whose
// name ends in "-shm". It puts a private copy of the page in its place (what the page held, swapped
// in with one mremap, so no thread sees it half made), counts the repair and lets the store run
// again, into the copy. From then on this process's view of the index is its own; the
// engine therefore gives up every connection made before the repair and opens none until those are
// closed, after which SQLite rebuilds the index from the WAL file. Any other SIGBUS goes to the
// disposition that was there before the guard (by default the end of the process).
#pragma once

#include <cstdint>

namespace kestro::ado {

// Installs the guard's SIGBUS handler; once per process, before any SQLite connection opens.
void InstallShmFaultGuard();

// The pages repaired since the process started.
uint64_t ShmFaultRepairs();

}  // namespace kestro::ado
