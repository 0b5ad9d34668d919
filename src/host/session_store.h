// The visitors' sessions: random ids, idle time-out, a bounded store, one request at a time.
//
// A session is found by the id its cookie carries. It ends when it has been idle for longer than
// its own Session.Timeout (minutes, measured on an injectable clock so tests can move time), or
// when the store is full and it is the one chosen to make room.
//
// What the store does under pressure, so that nobody can lock the administrators out by filling
// it:
// - A new session that holds no value when its first request ends (or only values that read as
//   nothing, Empty or empty text) is not kept, no cookie is sent for it and no id is drawn for it:
//   a page view that stores nothing, such as the public page emptying the upload key, costs the
//   store nothing.
// - Sessions stand in four ranks, by what they hold: a signed-in administrator's; one holding a
//   sign-in code (a sign-in under way); a returning visitor's (the cookie came back); a fresh one.
//   A signed-in administrator's session is never dropped to make room; every other one may be.
// - Room is made from the client that holds the most sessions that may be dropped, and from its
//   own sessions the lowest-ranked, then the one idle longest. A client is an IPv4 address or an
//   IPv6 /64 (ClientKey). So a flood from a few clients pushes out only its own sessions, and a
//   client holding one session loses it only once every client holds no more than one. Everyone
//   behind one address (a proxy in front) is one client, and shares what that client holds in the
//   order above. Among clients that hold equally many, the lowest-ranked, longest-idle session goes
//   first.

// A request holds its session through a Lease, which locks the session for the request: two
// requests of one session run one after the other, as the old host ran them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/session_keys.h"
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
  // One request's hold on a session: locked while the lease lives.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();  // Release(), when not called before
    asp::Session& session();
    // The session's id; empty for a new session until Release keeps it.
    const std::string& id() const { return id_; }
    bool is_new() const { return is_new_; }
    // Puts the session back and unlocks it: a new session enters the store if it holds anything,
    // and one whose page asked for a new id moves to it. Returns the id the browser must be given
    // now (a new session's that was kept, or a renewed one's); nullopt when its cookie stays.
    std::optional<std::string> Release();

   private:
    friend class SessionStore;
    Lease(SessionStore& store, std::shared_ptr<Entry> entry, std::unique_lock<std::mutex> lock,
          std::string id, bool is_new);
    SessionStore* store_;
    std::shared_ptr<Entry> entry_;
    std::unique_lock<std::mutex> lock_;
    std::string id_;
    bool is_new_;
  };

  // The first of `ids` that names a live session, locked for the request; otherwise a new session
  // of the client at the peer address `address`.
  Lease Acquire(const std::vector<std::string>& ids, std::string_view address = {});
  // The same without waiting: nullopt when that session is held by another request now.
  std::optional<Lease> TryAcquire(const std::vector<std::string>& ids,
                                  std::string_view address = {});

  // A copy of one value of a session, under its lock; nullopt when there is no such live session.
  std::optional<Variant> Get(std::string_view id, std::string_view key);
  bool Contains(std::string_view id);
  // Whether the first of `ids` that names a live session is a signed-in administrator's, as its
  // last request left it. Takes no session lock, so it never waits for a running request.
  bool SignedIn(const std::vector<std::string>& ids) const;
  size_t size() const;
  // Drops every session idle past its time-out.
  void Sweep();

 private:
  // The ranks, lowest first: room is made from the lowest.
  enum Rank { kFresh, kReturning, kSigningIn, kSignedIn, kRanks };
  using Order = std::list<Entry*>;  // most recently used first
  struct Client;
  // Clients by how many sessions they hold that may be dropped (only those holding some), each
  // count's clients most recently changed first.
  using Buckets = std::map<size_t, std::list<Client*>>;
  struct Client {
    size_t count = 0;      // sessions stored
    size_t droppable = 0;  // of them, all but signed-in administrators'
    std::array<Order, kRanks> by_rank;
    // Its place among the clients: `node`, in the bucket of `bucketed` (0: in `spare`, no
    // bucket), so moving between buckets never allocates.
    size_t bucketed = 0;
    std::list<Client*> spare;
    std::list<Client*>::iterator node;
  };
  struct Entry {
    asp::Session session;
    std::mutex request_lock;  // held by the request that uses the session
    // Moves to a new id so far; changed by the request holding request_lock, under the store's
    // mutex too.
    std::atomic<uint64_t> renewals{0};
    std::string address;  // the peer address of its first request
    // Guarded by the store's mutex:
    std::string id;
    std::string client;      // the key of `home`
    Client* home = nullptr;  // set once the session is stored
    std::chrono::steady_clock::time_point last_used;
    int timeout_minutes = 20;
    int busy = 0;  // leases out, running or waiting
    bool returned = false;
    Rank rank = kFresh;
    Order::iterator order, client_order;  // its place in by_rank_ and in its client's
  };
  using Map = std::unordered_map<std::string, std::shared_ptr<Entry>>;

  std::optional<Lease> AcquireWith(const std::vector<std::string>& ids, std::string_view address,
                                   bool wait);
  std::optional<std::string> Return(Lease& lease);
  bool Expired(const Entry& e, std::chrono::steady_clock::time_point now) const;
  // Stores a new session under its id, which no other session has.
  void InsertLocked(const std::shared_ptr<Entry>& entry, Rank rank);
  // Moves a stored session to the front of `rank`'s order.
  void MoveLocked(Entry& e, Rank rank);
  void EraseLocked(Map::iterator it);
  // Puts `client` in the bucket of its droppable count.
  void RebucketLocked(Client& client) noexcept;
  // Drops sessions, never `keep` (the one just stored), until the bound holds.
  void EvictLocked(const Entry& keep);
  // The session to drop next; null when none may go.
  Entry* VictimLocked(const Entry& keep) const;
  // `client`'s own lowest-ranked, longest-idle session that may go; null when none may.
  static Entry* OwnVictim(const Client& client, const Entry& keep);
  std::chrono::steady_clock::time_point Now() const;

  const size_t max_sessions_;
  const Clock clock_;
  mutable std::mutex mutex_;
  Map entries_;
  std::array<Order, kRanks> by_rank_;
  std::map<std::string, Client, std::less<>> clients_;
  Buckets buckets_;
};

}  // namespace kestro::host
