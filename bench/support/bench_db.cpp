// Building the benchmark databases through SQLite's C API: the schema files of db/, then posts in
// one transaction with the journal off (a half-built file is never renamed into place). A built
// file is named after the schema it was built with, so a changed schema (a new index) is measured
// at once instead of an old file being reused.
#include "support/bench_db.h"

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/ado/ado.h"

namespace kestro::bench {
namespace {

constexpr int kBigCategories = 30;
constexpr int kSmallPerBig = 10;  // 300 small categories

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::filesystem::path(KESTRO_SOURCE_DIR) / relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), "exec");
}

// FNV-1a: a name for the schema's text that stays the same from one build to the next.
std::string SchemaTag(const std::string& schema) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : schema) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
  return std::string(tag, 8);
}

void Build(const std::filesystem::path& path, int64_t posts) {
  // A pool first: it sets SQLite up before anything else opens a connection.
  ado::ConnectionPool setup;
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  Check(db, sqlite3_open(path.c_str(), &db), "open");
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
  Exec(db, ReadSource("db/sqlite.sql"));
  Exec(db, ReadSource("db/config-row.sql"));
  Exec(db, "BEGIN");
  for (int b = 1; b <= kBigCategories; ++b) {
    Exec(db, "INSERT INTO Bclass (id,title,type,\"order\",nums) VALUES (" + std::to_string(b) +
                 ",'大类" + std::to_string(b) + "',1," + std::to_string(b) + ",0)");
    for (int s = 1; s <= kSmallPerBig; ++s) {
      const int sid = (b - 1) * kSmallPerBig + s;
      Exec(db, "INSERT INTO Sclass (id,title,bid,Editor,type,nums) VALUES (" + std::to_string(sid) +
                   ",'小类" + std::to_string(sid) + "'," + std::to_string(b) + ",1,1,0)");
    }
  }
  sqlite3_stmt* ins = nullptr;
  Check(db,
        sqlite3_prepare_v2(db,
                           "INSERT INTO info (id,title,bid,sid,addtime,tuijian,content,address,"
                           "email,tel) VALUES (?,?,?,?,?,?,?,?,?,?)",
                           -1, &ins, nullptr),
        "prepare");
  std::mt19937_64 rng(20240501);
  const std::string content =
      "房屋出租，两室一厅，精装修，家电齐全，拎包入住，近地铁站，交通便利，周边配套成熟。";
  for (int64_t id = 1; id <= posts; ++id) {
    const int bid = static_cast<int>(rng() % kBigCategories) + 1;
    const int sid = (bid - 1) * kSmallPerBig + static_cast<int>(rng() % kSmallPerBig) + 1;
    const std::string title = "信息标题第" + std::to_string(id) + "条";
    char when[32];
    std::snprintf(when, sizeof when, "2024-%02d-%02d %02d:%02d:%02d", int(id % 12) + 1,
                  int(id % 28) + 1, int(id % 24), int(id % 60), int((id * 7) % 60));
    sqlite3_bind_int64(ins, 1, id);
    sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 3, bid);
    sqlite3_bind_int(ins, 4, sid);
    sqlite3_bind_text(ins, 5, when, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 6, rng() % 10 == 0 ? 2 : 1);
    sqlite3_bind_text(ins, 7, content.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 8, "海淀区中关村大街1号", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 9, "someone@example.com", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 10, "010-12345678", -1, SQLITE_STATIC);
    Check(db, sqlite3_step(ins), "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  Exec(db, "PRAGMA journal_mode=WAL");
  sqlite3_close(db);
}

}  // namespace

std::filesystem::path DataDir() {
  std::filesystem::path dir = KESTRO_BENCH_DATA_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path PostsDatabase(int64_t posts) {
  const std::string stem = "posts-" + std::to_string(posts) + "-";
  const std::string name =
      stem + SchemaTag(ReadSource("db/sqlite.sql") + ReadSource("db/config-row.sql")) + ".db";
  const auto path = DataDir() / name;
  if (std::filesystem::exists(path)) return path;
  // Files of the same size built with an earlier schema are only in the way (hundreds of MB each).
  for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
    const std::string old = entry.path().filename().string();
    if (old.starts_with(stem) && old.ends_with(".db")) std::filesystem::remove(entry.path());
  }
  std::cerr << "building " << path << " (" << posts << " posts)..." << std::endl;
  auto tmp = path;
  tmp += ".building";
  Build(tmp, posts);
  std::filesystem::rename(tmp, path);
  return path;
}

std::string SqliteConnectionString(const std::filesystem::path& db) {
  ado::ConnectionString parts;
  parts.driver = "SQLite3";
  parts.database = db.string();
  return ado::BuildConnectionString(parts);
}

int64_t PeakResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

}  // namespace kestro::bench
