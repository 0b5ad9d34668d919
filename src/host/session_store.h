// The visitors' sessions: random ids, idle time-out, a bounded store, one request at a time.
//
// A session is found by the id its cookie carries. It ends when it has been idle for longer than
// its own Session.Timeout (minutes, measured on an injectable clock so tests can move time), or
// when the store is full and it is the one chosen to make room.
//
// What the store does under pressure, so that nobody can lock the administrators out by filling
// it:
// - A new session that holds no value when its first request ends (or only values that read as
//   nothing, Empty or empty text) is not kept, and no cookie is sent for it: a page view that
//   stores nothing, such as the public page emptying the upload key, costs the store nothing.
// - Sessions stand in four ranks, by what they hold: a signed-in administrator's; one holding a
//   sign-in code (a sign-in under way); a returning visitor's (the cookie came back); a fresh one.
//   Room is made from the lowest rank first and, within a rank, from the session idle longest. A
//   signed-in administrator's session is never dropped to make room.
// - Each client address has a share of the store (a tenth unless told otherwise). While an address
//   holds more than its share, room is made from that address's own sessions first, so one client
//   pushes out only itself; everyone behind one address (a proxy in front) still shares the whole
//   store.
//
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
#include <set>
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

// The session keys the store ranks by: the signed-in administrator, and the sign-in code.
inline constexpr std::string_view kSignedInKey = "adminuser";
inline constexpr std::string_view kSignInCodeKey = "GetCode";

class SessionStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` defaults to the steady clock; `per_address` 0 gives each address a tenth of the store.
  explicit SessionStore(size_t max_sessions, Clock clock = {}, size_t per_address = 0);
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
  // of the client at `address`.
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
  struct Address {
    size_t count = 0;
    std::array<Order, kRanks> by_rank;
  };
  struct Entry {
    asp::Session session;
    std::mutex request_lock;  // held by the request that uses the session
    // Moves to a new id so far; changed by the request holding request_lock, under the store's
    // mutex too.
    std::atomic<uint64_t> renewals{0};
    // Guarded by the store's mutex:
    std::string id;
    std::string address;
    Address* home = nullptr;  // set once the session is stored
    std::chrono::steady_clock::time_point last_used;
    int timeout_minutes = 20;
    int busy = 0;  // leases out, running or waiting
    bool returned = false;
    Rank rank = kFresh;
    Order::iterator order, address_order;  // its place in by_rank_ and in its address's
  };
  using Map = std::unordered_map<std::string, std::shared_ptr<Entry>>;

  std::optional<Lease> AcquireWith(const std::vector<std::string>& ids, std::string_view address,
                                   bool wait);
  std::optional<std::string> Return(Lease& lease);
  bool Expired(const Entry& e, std::chrono::steady_clock::time_point now) const;
  // Stores a new session; false (nothing changed) when its id is taken.
  bool InsertLocked(const std::shared_ptr<Entry>& entry, Rank rank);
  // Moves a stored session to the front of `rank`'s order.
  void MoveLocked(Entry& e, Rank rank);
  void EraseLocked(Map::iterator it);
  // Drops sessions, never `keep` (the one just stored), until the bound holds.
  void EvictLocked(const Entry& keep);
  // The session to drop from `address`'s own, or from all when null; null when none may go.
  Entry* VictimLocked(const Address* address, const Entry& keep) const;
  std::chrono::steady_clock::time_point Now() const;

  const size_t max_sessions_;
  const size_t per_address_;
  const Clock clock_;
  mutable std::mutex mutex_;
  Map entries_;
  std::array<Order, kRanks> by_rank_;
  std::map<std::string, Address, std::less<>> addresses_;
  std::set<Address*> over_share_;  // addresses holding more than their share
};

}  // namespace kestro::host
