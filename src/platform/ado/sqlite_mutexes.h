// SQLite's mutexes as adaptive ones: a thread that finds one taken spins for a moment before it
// sleeps in the kernel. Internal to the data-access layer.
#pragma once

#include <sqlite3.h>

namespace kestro::ado {

// The methods to hand SQLite (SQLITE_CONFIG_MUTEX) before it starts.
const sqlite3_mutex_methods* AdaptiveSqliteMutexes();

}  // namespace kestro::ado
