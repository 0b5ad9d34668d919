// The database fixture of the data-access tests: the same cases run on a fresh SQLite file and on
// the PostgreSQL server named by KESTRO_PG_CONNSTR (skipped when it is unset), each with the site's
// schema and configuration row. On PostgreSQL every test gets a schema of its own, dropped at the
// end, so tests may run in parallel beside other users of the database.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/ado/ado.h"

namespace kestro::ado::testing {

inline std::string ReadSource(const std::string& relative) {
  const char* env = std::getenv("KESTRO_SOURCE_DIR");
  const std::filesystem::path root = env && *env ? env : KESTRO_SOURCE_DIR;
  std::ifstream in(root / relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The PostgreSQL connection string for the tests, or "" when none is configured.
inline std::string PgConnectionString() {
  for (const char* name : {"KESTRO_PG_CONNSTR", "KESTRO_PG_ODBC"}) {
    if (const char* v = std::getenv(name); v && *v) return v;
  }
  return {};
}

class DbTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (IsPg()) {
      base_ = PgConnectionString();
      if (base_.empty()) GTEST_SKIP() << "KESTRO_PG_CONNSTR is not set";
      std::random_device rd;
      schema_ = "ado_test_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
      {
        Connection admin(pool_);
        admin.Open(base_);
        admin.Execute("CREATE SCHEMA " + schema_);
      }
      // Every connection of this test works in its own schema.
      auto parts = ConnectionString::Parse(base_);
      parts.other.emplace_back("ConnSettings", "SET search_path TO " + schema_);
      connstr_ = BuildConnectionString(parts);
      auto c = Open();
      c->ExecuteScript(ReadSource("db/postgresql.sql"));
      c->ExecuteScript(ReadSource("db/config-row.sql"));
    } else {
      char pattern[] = "/tmp/kestro-ado-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir_ = pattern;
      ConnectionString parts;
      parts.driver = "SQLite3";
      parts.database = (dir_ / "test.db").string();
      connstr_ = BuildConnectionString(parts);
      // Connections never create a database; an empty file is an empty one.
      std::ofstream(parts.database).flush();
      auto c = Open();
      c->ExecuteScript(ReadSource("db/sqlite.sql"));
      c->ExecuteScript(ReadSource("db/config-row.sql"));
    }
  }

  void TearDown() override {
    pool_.Clear();
    if (!schema_.empty()) {
      try {
        Connection admin(pool_);
        admin.Open(base_);
        admin.Execute("DROP SCHEMA " + schema_ + " CASCADE");
      } catch (const std::exception& e) {
        ADD_FAILURE() << "could not drop " << schema_ << ": " << e.what();
      }
      pool_.Clear();
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  bool IsPg() const { return GetParam() == "postgresql"; }

  std::unique_ptr<Connection> Open() {
    auto c = std::make_unique<Connection>(pool_);
    c->Open(connstr_);
    return c;
  }

  int64_t Exec(const std::string& sql, const Params& params = {}) {
    return Open()->Execute(sql, params);
  }

  // The first field of the first row, Empty when there is no row.
  Variant Scalar(const std::string& sql, const Params& params = {}) {
    auto c = Open();
    Recordset rs;
    rs.Open(sql, *c, adOpenKeyset, adLockReadOnly, params);
    if (rs.Eof()) return Variant();
    return rs.Field(rs.FieldNames().at(0));
  }

  // Moves the identities past rows inserted with their ids given (PostgreSQL).
  void SyncIds() {
    if (IsPg()) Scalar("SELECT kestro_sync_ids()");
  }

  ConnectionPool pool_;
  std::string connstr_;
  std::string base_;
  std::string schema_;
  std::filesystem::path dir_;
};

// The server sessions behind `n` connections of the pool, opened at once and given back, so that
// the pool now holds them idle.
inline std::vector<int64_t> PooledSessions(ConnectionPool& pool, const std::string& connstr,
                                           int n) {
  std::vector<std::unique_ptr<Connection>> held;
  std::vector<int64_t> pids;
  for (int i = 0; i < n; ++i) {
    held.push_back(std::make_unique<Connection>(pool));
    held.back()->Open(connstr);
    Recordset rs;
    rs.Open("Select pg_backend_pid() As pid", *held.back(), adOpenForwardOnly, adLockReadOnly);
    pids.push_back(static_cast<int64_t>(CDbl(rs.Field("pid"))));
  }
  return pids;
}

// Ends those sessions as a server restart would, from a connection of a pool of its own, and
// waits until they are gone. Only this test's sessions: others may share the server.
inline void EndSessions(const std::string& connstr, const std::vector<int64_t>& pids) {
  ConnectionPool admin_pool;
  Connection admin(admin_pool);
  admin.Open(connstr);
  for (int64_t pid : pids) {
    admin.Execute("Select pg_terminate_backend(?, 5000)", {Variant::FromInt64(pid)});
    Recordset rs;
    rs.Open("Select count(*) As n From pg_stat_activity Where pid=?", admin, adOpenForwardOnly,
            adLockReadOnly, {Variant::FromInt64(pid)});
    ASSERT_EQ(CDbl(rs.Field("n")), 0) << "session " << pid << " did not end";
  }
}

// The number of the script error `f` raises; 0 when it raises none.
template <class F>
int32_t ErrorNumberOf(F&& f) {
  try {
    f();
  } catch (const ScriptError& e) {
    return e.number();
  }
  return 0;
}

inline std::string EngineName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

}  // namespace kestro::ado::testing
