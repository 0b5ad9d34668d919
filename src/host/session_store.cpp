// The session store: ids, leases, idle time-out and the bound.
#include "host/session_store.h"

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

// ---- Lease ----

SessionStore::Lease::Lease(SessionStore& store, std::shared_ptr<Entry> entry, std::string id,
                           bool is_new)
    : store_(&store),
      entry_(std::move(entry)),
      lock_(entry_->request_lock),
      id_(std::move(id)),
      is_new_(is_new) {}

SessionStore::Lease::Lease(Lease&& other) noexcept
    : store_(other.store_),
      entry_(std::move(other.entry_)),
      lock_(std::move(other.lock_)),
      id_(std::move(other.id_)),
      is_new_(other.is_new_) {
  other.store_ = nullptr;
}

SessionStore::Lease::~Lease() {
  if (store_) store_->Return(id_, entry_, is_new_);
}

asp::Session& SessionStore::Lease::session() {
  return entry_->session;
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

void SessionStore::EraseLocked(Map::iterator it) {
  Entry& e = *it->second;
  (e.returned ? returning_ : fresh_).erase(e.order);
  entries_.erase(it);
}

SessionStore::Lease SessionStore::Acquire(const std::vector<std::string>& ids) {
  std::shared_ptr<Entry> found;
  std::string id;
  {
    std::lock_guard guard(mutex_);
    const auto now = Now();
    for (const std::string& candidate : ids) {
      auto it = entries_.find(candidate);
      if (it == entries_.end()) continue;
      if (Expired(*it->second, now)) {
        EraseLocked(it);
        continue;
      }
      found = it->second;
      ++found->busy;  // keeps it from eviction and expiry while the lease waits and runs
      id = candidate;
      break;
    }
  }
  // The session's own lock is taken outside the store's, so a long request never holds the store.
  if (found) return Lease(*this, std::move(found), std::move(id), false);
  // 128 random bits never collide in practice; Return drops a new session whose id is taken.
  return Lease(*this, std::make_shared<Entry>(), NewSessionId(), true);
}

void SessionStore::Return(const std::string& id, const std::shared_ptr<Entry>& entry, bool is_new) {
  const int timeout = entry->session.Timeout();
  std::lock_guard guard(mutex_);
  entry->last_used = Now();
  entry->timeout_minutes = timeout;
  if (is_new) {
    if (!entries_.emplace(id, entry).second) return;  // an id taken meanwhile: drop this one
    fresh_.push_front(id);
    entry->order = fresh_.begin();
    EvictLocked(id);
    return;
  }
  --entry->busy;
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second != entry) return;
  // The cookie came back: the session now counts as a returning visitor's.
  returning_.splice(returning_.begin(), entry->returned ? returning_ : fresh_, entry->order);
  entry->returned = true;
}

void SessionStore::EvictLocked(const std::string& keep) {
  while (entries_.size() > max_sessions_) {
    bool dropped = false;
    for (std::list<std::string>* order : {&fresh_, &returning_}) {
      for (auto o = order->rbegin(); o != order->rend(); ++o) {
        if (*o == keep) continue;
        auto it = entries_.find(*o);
        if (it->second->busy > 0) continue;
        EraseLocked(it);
        dropped = true;
        break;
      }
      if (dropped) break;
    }
    if (!dropped) return;  // every session is in use: the excess goes with a later request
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
