// The session store: ids, leases, idle time-out, ranks and the bound.
#include "host/session_store.h"

#include "host/client_key.h"
#include "host/secure_random.h"

namespace kestro::host {

std::string NewSessionId() {
  unsigned char bytes[16];
  FillSecureRandom(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

bool IsSessionIdShape(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

bool HoldsText(const asp::Session& session, std::string_view key) {
  const Variant v = session.Get(key);
  return !v.IsEmpty() && !v.IsNull() && !(v.IsString() && v.str().empty());
}

}  // namespace

// ---- Lease ----

SessionStore::Lease::Lease(SessionStore& store, std::shared_ptr<Entry> entry,
                           std::unique_lock<std::mutex> lock, std::string id, bool is_new)
    : store_(&store),
      entry_(std::move(entry)),
      lock_(std::move(lock)),
      id_(std::move(id)),
      is_new_(is_new) {}

SessionStore::Lease::Lease(Lease&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      entry_(std::move(other.entry_)),
      lock_(std::move(other.lock_)),
      id_(std::move(other.id_)),
      is_new_(other.is_new_) {}

SessionStore::Lease::~Lease() {
  try {
    Release();
  } catch (...) {
    // Out of memory while putting the session back: it is lost, the store stays whole.
  }
}

asp::Session& SessionStore::Lease::session() {
  return entry_->session;
}

std::optional<std::string> SessionStore::Lease::Release() {
  if (!store_) return std::nullopt;
  SessionStore* store = std::exchange(store_, nullptr);
  std::optional<std::string> given = store->Return(*this);
  lock_.unlock();
  return given;
}

// ---- Store ----

SessionStore::SessionStore(size_t max_sessions, Clock clock)
    : max_sessions_(max_sessions < 1 ? 1 : max_sessions), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point SessionStore::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool SessionStore::Expired(const Entry& e, std::chrono::steady_clock::time_point now) const {
  return e.busy == 0 && now - e.last_used > std::chrono::minutes(e.timeout_minutes);
}

SessionStore::Lease SessionStore::Acquire(const std::vector<std::string>& ids,
                                          std::string_view address) {
  return *AcquireWith(ids, address, true);
}

std::optional<SessionStore::Lease> SessionStore::TryAcquire(const std::vector<std::string>& ids,
                                                            std::string_view address) {
  return AcquireWith(ids, address, false);
}

std::optional<SessionStore::Lease> SessionStore::AcquireWith(const std::vector<std::string>& ids,
                                                             std::string_view address, bool wait) {
  for (const std::string& candidate : ids) {
    std::shared_ptr<Entry> found;
    uint64_t renewals = 0;
    {
      std::lock_guard guard(mutex_);
      auto it = entries_.find(candidate);
      if (it == entries_.end()) continue;
      if (Expired(*it->second, Now())) {
        EraseLocked(it);
        continue;
      }
      found = it->second;
      ++found->busy;  // keeps it from eviction and expiry while the lease waits and runs
      renewals = found->renewals.load(std::memory_order_relaxed);
    }
    // The session's own lock is taken outside the store's, so a long request never holds the
    // store.
    std::unique_lock request(found->request_lock, std::defer_lock);
    if (wait) {
      request.lock();
    } else if (!request.try_lock()) {
      std::lock_guard guard(mutex_);
      --found->busy;
      return std::nullopt;
    }
    // While this lease holds it busy, only a renewal by the request before this one can take the
    // session from its id, and that request counted it under the lock just taken.
    if (found->renewals.load(std::memory_order_relaxed) == renewals)
      return Lease(*this, std::move(found), std::move(request), candidate, false);
    // The session moved to a new id: the old one names nothing now.
    std::lock_guard guard(mutex_);
    --found->busy;
  }
  auto entry = std::make_shared<Entry>();
  entry->address = std::string(address);
  std::unique_lock request(entry->request_lock);
  // Its id is drawn only if it is kept (Return): most new sessions store nothing.
  return Lease(*this, std::move(entry), std::move(request), std::string(), true);
}

std::optional<std::string> SessionStore::Return(Lease& lease) {
  Entry& e = *lease.entry_;
  // The session's values are read under its request lock, which the lease still holds.
  const Rank held = HoldsText(e.session, kSignedInKey)     ? kSignedIn
                    : HoldsText(e.session, kSignInCodeKey) ? kSigningIn
                                                           : kFresh;
  const bool renew = e.session.TakeIdRenewal();
  const bool holds_values = e.session.HasValues();
  const int timeout = e.session.Timeout();
  // A new session that is kept gets its id and client now, before the store's lock is taken (a
  // new session is given a fresh id in any case, so a renewal asks nothing more of it).
  const bool keep_new = lease.is_new_ && holds_values;
  std::string fresh_id = keep_new ? NewSessionId() : std::string();
  std::string client = keep_new ? ClientKey(e.address) : std::string();

  std::lock_guard guard(mutex_);
  e.last_used = Now();
  e.timeout_minutes = timeout;
  if (lease.is_new_) {
    if (!keep_new) return std::nullopt;
    // 128 random bits never collide in practice.
    while (entries_.count(fresh_id))
      fresh_id = NewSessionId();
    e.id = std::move(fresh_id);
    e.client = std::move(client);
    lease.id_ = e.id;
    InsertLocked(lease.entry_, held);
    EvictLocked(e);
    return e.id;
  }
  --e.busy;
  auto it = entries_.find(lease.id_);
  if (it == entries_.end() || it->second != lease.entry_) return std::nullopt;
  e.returned = true;
  std::optional<std::string> given;
  if (renew) {
    try {
      std::string id = NewSessionId();
      while (entries_.count(id))
        id = NewSessionId();
      given = id;
      entries_.emplace(id, lease.entry_);  // may rehash: `it` is stale from here on
      e.id = std::move(id);
      e.renewals.fetch_add(1, std::memory_order_relaxed);
    } catch (...) {
      // Out of memory: the session must not go on under the id it had before its renewal.
      EraseLocked(entries_.find(lease.id_));
      throw;
    }
    entries_.erase(lease.id_);
  }
  MoveLocked(e, held != kFresh ? held : kReturning);
  return given;
}

void SessionStore::InsertLocked(const std::shared_ptr<Entry>& entry, Rank rank) {
  Entry& e = *entry;
  // Everything that allocates comes before the store changes, so running out of memory here
  // leaves it as it was.
  Order node{&e}, client_node{&e};
  auto [place, added] = clients_.try_emplace(e.client);
  Client& home = place->second;
  try {
    if (added) home.node = home.spare.insert(home.spare.end(), &home);
    entries_.emplace(e.id, entry);
  } catch (...) {
    if (added) clients_.erase(place);
    throw;
  }
  e.home = &home;
  e.rank = rank;
  by_rank_[rank].splice(by_rank_[rank].begin(), node);
  e.order = by_rank_[rank].begin();
  home.by_rank[rank].splice(home.by_rank[rank].begin(), client_node);
  e.client_order = home.by_rank[rank].begin();
  ++home.count;
  if (rank != kSignedIn) {
    ++home.droppable;
    RebucketLocked(home);
  }
}

void SessionStore::MoveLocked(Entry& e, Rank rank) {
  by_rank_[rank].splice(by_rank_[rank].begin(), by_rank_[e.rank], e.order);
  Client& home = *e.home;
  home.by_rank[rank].splice(home.by_rank[rank].begin(), home.by_rank[e.rank], e.client_order);
  const bool was_droppable = e.rank != kSignedIn, droppable = rank != kSignedIn;
  e.rank = rank;
  if (was_droppable == droppable) return;
  droppable ? ++home.droppable : --home.droppable;
  RebucketLocked(home);
}

void SessionStore::EraseLocked(Map::iterator it) {
  Entry& e = *it->second;
  by_rank_[e.rank].erase(e.order);
  Client& home = *e.home;
  home.by_rank[e.rank].erase(e.client_order);
  --home.count;
  if (e.rank != kSignedIn) {
    --home.droppable;
    RebucketLocked(home);
  }
  // With no session left it holds none that may be dropped, so it is in no bucket now.
  if (home.count == 0) clients_.erase(e.client);
  entries_.erase(it);
}

void SessionStore::RebucketLocked(Client& client) noexcept {
  if (client.bucketed == client.droppable) return;
  // The node that stands for the client: in its bucket, or spare.
  std::list<Client*>* from = &client.spare;
  Buckets::iterator old = buckets_.end();
  if (client.bucketed != 0) {
    old = buckets_.find(client.bucketed);
    from = &old->second;
  }
  std::list<Client*>* to = &client.spare;
  if (client.droppable != 0) {
    try {
      to = &buckets_.try_emplace(client.droppable).first->second;
    } catch (...) {
      // Out of memory for a bucket: the client keeps its place until its count changes again,
      // ranked by the count it had.
      return;
    }
  }
  to->splice(to->begin(), *from, client.node);
  client.bucketed = client.droppable;
  if (old != buckets_.end() && old->second.empty()) buckets_.erase(old);
}

SessionStore::Entry* SessionStore::OwnVictim(const Client& client, const Entry& keep) {
  // A signed-in administrator's session is never among them.
  for (int rank = kFresh; rank < kSignedIn; ++rank) {
    for (auto o = client.by_rank[rank].rbegin(); o != client.by_rank[rank].rend(); ++o) {
      Entry* e = *o;
      if (e != &keep && e->busy == 0) return e;
    }
  }
  return nullptr;
}

SessionStore::Entry* SessionStore::VictimLocked(const Entry& keep) const {
  if (buckets_.empty()) return nullptr;
  // Among the clients that hold the most, the store's own order picks: a look at its
  // lowest-ranked, longest-idle end usually finds one of theirs at once (and when every client
  // holds one session, it is exactly the store's order). Only a few are looked at, so that
  // sessions of smaller clients at that end cannot make the choice slow.
  const size_t most = buckets_.rbegin()->first;
  int looked = 0;
  for (int rank = kFresh; rank < kSignedIn && looked < 64; ++rank) {
    for (auto o = by_rank_[rank].rbegin(); o != by_rank_[rank].rend() && looked < 64;
         ++o, ++looked) {
      Entry* e = *o;
      if (e != &keep && e->busy == 0 && e->home->bucketed == most) return e;
    }
  }
  // Otherwise the client longest at the top count; failing that (every session it may lose is in
  // use), the next.
  for (auto bucket = buckets_.rbegin(); bucket != buckets_.rend(); ++bucket) {
    for (auto c = bucket->second.rbegin(); c != bucket->second.rend(); ++c)
      if (Entry* e = OwnVictim(**c, keep)) return e;
  }
  return nullptr;
}

void SessionStore::EvictLocked(const Entry& keep) {
  while (entries_.size() > max_sessions_) {
    Entry* victim = VictimLocked(keep);
    if (!victim) return;  // every other session is in use or signed in: the excess waits
    EraseLocked(entries_.find(victim->id));
  }
}

std::optional<Variant> SessionStore::Get(std::string_view id, std::string_view key) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(std::string(id));
    if (it == entries_.end() || Expired(*it->second, Now())) return std::nullopt;
    entry = it->second;
  }
  std::lock_guard request(entry->request_lock);
  return entry->session.Get(key);
}

bool SessionStore::Contains(std::string_view id) {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(std::string(id));
  return it != entries_.end() && !Expired(*it->second, Now());
}

bool SessionStore::SignedIn(const std::vector<std::string>& ids) const {
  std::lock_guard guard(mutex_);
  for (const std::string& id : ids) {
    auto it = entries_.find(id);
    if (it != entries_.end() && !Expired(*it->second, Now())) return it->second->rank == kSignedIn;
  }
  return false;
}

size_t SessionStore::size() const {
  std::lock_guard guard(mutex_);
  return entries_.size();
}

void SessionStore::Sweep() {
  std::lock_guard guard(mutex_);
  const auto now = Now();
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (Expired(*it->second, now)) EraseLocked(it);
    it = next;
  }
}

}  // namespace kestro::host
