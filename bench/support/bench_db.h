// Databases for the benchmarks: the site's SQLite schema with the configuration row and a number of
// posts over 30 big and 300 small categories, built once into the build folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestro::bench {

// Where the benchmarks keep their databases (created when missing).
std::filesystem::path DataDir();

// The database with `posts` posts, built on first use (a temporary file renamed when complete) and
// again whenever db/sqlite.sql or db/config-row.sql has changed since.
std::filesystem::path PostsDatabase(int64_t posts);

// "Driver={SQLite3};...;Database=PATH".
std::string SqliteConnectionString(const std::filesystem::path& db);

// Peak resident memory of this process so far, in kilobytes (VmHWM).
int64_t PeakResidentKb();

}  // namespace kestro::bench
