// The visitors' sessions: random ids, idle time-out, a bounded store, one request at a time.
//
// A session is found by the id its cookie carries. It ends when it has been idle for longer than
// its own Session.Timeout (minutes, measured on an injectable clock so tests can move time), or
// when the store is full and it is the oldest idle one. Sessions whose cookie never came back (a
// visitor without cookies, a load generator) are dropped before those of returning visitors, so a
// flood of new visitors cannot push a signed-in administrator out while others remain.
//
// A request holds its session through a Lease, which locks the session for the request: two
// requests of one session run one after the other, as the old host ran them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/asp.h"

namespace kestro::host {

// 32 lower-case hex digits of 128 bits from the kernel's secure source (getrandom).
std::string NewSessionId();
// True for a text shaped like NewSessionId's result.
bool IsSessionIdShape(std::string_view id);

class SessionStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` defaults to the steady clock.
  explicit SessionStore(size_t max_sessions, Clock clock = {});
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

 private:
  struct Entry;

 public:
  // One request's hold on a session: locked while the lease lives. A new session enters the store
  // when its lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    asp::Session& session();
    const std::string& id() const { return id_; }
    bool is_new() const { return is_new_; }

   private:
    friend class SessionStore;
    Lease(SessionStore& store, std::shared_ptr<Entry> entry, std::string id, bool is_new);
    SessionStore* store_;
    std::shared_ptr<Entry> entry_;
    std::unique_lock<std::mutex> lock_;
    std::string id_;
    bool is_new_;
  };

  // The first of `ids` that names a live session, locked for the request; otherwise a new session.
  Lease Acquire(const std::vector<std::string>& ids);

  // A copy of one value of a session, under its lock; nullopt when there is no such live session.
  std::optional<Variant> Get(std::string_view id, std::string_view key);
  bool Contains(std::string_view id);
  size_t size() const;
  // Drops every session idle past its time-out.
  void Sweep();

 private:
  struct Entry {
    asp::Session session;
    std::mutex request_lock;  // held by the request that uses the session
    // Guarded by the store's mutex:
    std::chrono::steady_clock::time_point last_used;
    int timeout_minutes = 20;
    int busy = 0;           // leases out, running or waiting
    bool returned = false;  // the cookie came back at least once
    std::list<std::string>::iterator order;
  };
  using Map = std::unordered_map<std::string, std::shared_ptr<Entry>>;

  void Return(const std::string& id, const std::shared_ptr<Entry>& entry, bool is_new);
  bool Expired(const Entry& e, std::chrono::steady_clock::time_point now) const;
  void EraseLocked(Map::iterator it);
  // Drops the oldest idle sessions, never `keep` (the one just stored), until the bound holds.
  void EvictLocked(const std::string& keep);
  std::chrono::steady_clock::time_point Now() const;

  const size_t max_sessions_;
  const Clock clock_;
  mutable std::mutex mutex_;
  Map entries_;
  // Ids by last use, most recent first: sessions whose cookie never came back, and the others.
  std::list<std::string> fresh_;
  std::list<std::string> returning_;
};

}  // namespace kestro::host
