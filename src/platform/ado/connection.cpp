// "ADODB.CONNECTION": a request's connection, holding one pooled engine while open, and the
// transaction scope.
#include "platform/ado/engine.h"
#include "platform/ado/session.h"

namespace kestro::ado {

// Borrows an engine from the pool in Open and gives it back in Close or the destructor, with the
// calls between forwarded through engine(), which raises when nothing is open. The engine, its
// pool key and the session link are set and cleared together. Transaction begins on construction
// and rolls back on destruction unless Commit succeeded.
Connection::Connection(ConnectionPool& pool, bool read_snapshot)
    : pool_(pool), read_snapshot_(read_snapshot) {}

Connection::~Connection() {
  CloseQuietly();
}

void Connection::Open(const std::string& connstr) {
  if (engine_) Raise(errors::AlreadyOpen, "The connection is already open.");
  const PoolKey& key = pool_.KeyOf(connstr);
  engine_ = pool_.Acquire(key);
  // Only the address is kept, so the pool's key must outlive the open connection; Release needs
  // it.
  key_ = &key;
  link_ = std::make_shared<SessionLink>(SessionLink{engine_.get()});
  if (read_snapshot_) engine_->BeginReadSnapshot();
}

bool Connection::broken() const {
  return engine_ && !engine_->healthy();
}

int64_t Connection::Execute(const std::string& sql, const Params& params) {
  return engine().Execute(sql, ToBound(params));
}

void Connection::ExecuteScript(const std::string& script) {
  engine().ExecuteScript(script);
}

void Connection::Close() {
  if (!engine_) Raise(errors::Closed, "The connection is closed.");
  CloseQuietly();
}

void Connection::CloseQuietly() noexcept {
  // The link is cleared before the engine goes back, so other holders of it no longer see an
  // engine that another request may take.
  if (link_) link_->engine = nullptr;
  link_.reset();
  if (engine_) pool_.Release(*key_, std::move(engine_));
  engine_.reset();
  key_ = nullptr;
}

void Connection::BeginTrans() {
  engine().Begin();
}
void Connection::CommitTrans() {
  engine().Commit();
}
void Connection::RollbackTrans() {
  engine().Rollback();
}

Engine& Connection::engine() {
  if (!engine_) Raise(errors::Closed, "The connection is closed.");
  return *engine_;
}

Transaction::Transaction(Connection& conn) : conn_(conn) {
  conn_.BeginTrans();
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    if (conn_.IsOpen()) conn_.RollbackTrans();
  } catch (const std::exception&) {
    // The connection failed or was given back; the pool rolls back what is left.
  }
}

void Transaction::Commit() {
  conn_.CommitTrans();
  // Set only once the commit returns, so a commit that raises still leads to a rollback.
  done_ = true;
}

}  // namespace kestro::ado
