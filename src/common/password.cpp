// Administrator password helpers over libsodium, and the bound on verifications at once.
#include "common/password.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <ratio>
#include <stdexcept>

namespace kestro {

namespace {

// Makes, hashes and checks passwords with libsodium, and bounds how many checks run at once and
// how many untrusted ones a client gets per minute. VerifyPasswordWithin asks Enter for a Turn and
// verifies while holding it; the Turn's destructor calls Leave, which hands the freed place to the
// next waiter. The running counts, both waiting lines and the client budgets share one mutex,
// which the methods ending in Locked expect to be held.
void EnsureSodium() {
  // sodium_init is idempotent and thread-safe; it fails only without a source of randomness.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace

std::string GeneratePassword() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  EnsureSodium();
  std::string password;
  password.reserve(kGeneratedPasswordLength);
  for (size_t i = 0; i < kGeneratedPasswordLength; ++i) {
    // A random byte modulo 62 would favour some characters; randombytes_uniform gives each the
    // same chance.
    password += kAlphabet[randombytes_uniform(static_cast<uint32_t>(kAlphabet.size()))];
  }
  return password;
}

std::string HashPassword(std::string_view password) {
  EnsureSodium();
  char hash[crypto_pwhash_STRBYTES];
  // The string it fills carries its own random salt and cost limits, so VerifyPassword needs
  // nothing else, and hashing one password twice gives different strings.
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("the password hash cannot be computed (out of memory)");
  }
  return hash;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  // STRBYTES counts the closing NUL, so a hash made by HashPassword is always shorter than it.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  EnsureSodium();
  // crypto_pwhash_str_verify wants a NUL-terminated string.
  const std::string terminated(hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

// Lives on the stack of Enter while a line holds its address, so it must be out of the line before
// Enter returns.
struct PasswordChecks::Waiter {
  explicit Waiter(bool trusted) : trusted(trusted) {}
  const bool trusted;
  bool granted = false;  // set by DispatchLocked, which started its turn
  std::condition_variable turn;
};

// At least one place is kept, since with zero no untrusted attempt could ever start.
PasswordChecks::PasswordChecks(Limits limits, Clock clock)
    : limits_{std::max<size_t>(1, limits.at_once), limits.queue, limits.per_minute,
              limits.longest_wait},
      clock_(std::move(clock)) {}

PasswordChecks::~PasswordChecks() = default;

PasswordChecks::Turn::~Turn() {
  if (owner_) owner_->Leave(trusted_);
}

std::chrono::steady_clock::time_point PasswordChecks::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// One place beyond at_once is open to trusted attempts only. With at_once 2, a third untrusted
// attempt waits, but a trusted one may still start as the third running.
bool PasswordChecks::MayStart(bool trusted) const {
  if (running_ >= limits_.at_once + 1) return false;
  return trusted || running_untrusted_ < limits_.at_once;
}

void PasswordChecks::StartLocked(bool trusted) {
  ++running_;
  if (!trusted) ++running_untrusted_;
  peak_ = std::max(peak_, running_);
}

std::optional<PasswordChecks::Turn> PasswordChecks::Enter(const PasswordAttempt& attempt) {
  const bool trusted = attempt.trusted;
  const std::string client(attempt.client);
  std::unique_lock lock(mutex_);
  if (!trusted) {
    if (!BudgetLeftLocked(client, Now())) return std::nullopt;
    // The budget is only looked at here and spent at the start, so a second waiting attempt of the
    // same client would pass on the same unspent budget.
    if (clients_waiting_.count(client)) return std::nullopt;
  }
  // An attempt without a cookie waits behind every attempt with one.
  const bool someone_ahead = !trusted_line_.empty() || (!trusted && !line_.empty());
  if (!someone_ahead && MayStart(trusted)) {
    StartLocked(trusted);
    if (!trusted) SpendLocked(client);
    return Turn(this, trusted);
  }
  std::list<Waiter*>& line = trusted ? trusted_line_ : line_;
  if (line.size() >= limits_.queue) return std::nullopt;

  Waiter me(trusted);
  if (!trusted) clients_waiting_.insert(client);
  std::list<Waiter*>::iterator place;
  try {
    place = line.insert(line.end(), &me);
  } catch (...) {
    if (!trusted) clients_waiting_.erase(client);
    throw;
  }
  // The waits' bound is real time, whatever clock the budget runs on.
  const auto deadline = std::chrono::steady_clock::now() + limits_.longest_wait;
  // The loop absorbs spurious wake-ups; the mutex is released during each wait, so Leave can get
  // in and grant the turn.
  while (!me.granted && me.turn.wait_until(lock, deadline) != std::cv_status::timeout) {
  }
  if (!trusted) clients_waiting_.erase(client);
  // A grant can arrive just as the wait times out, so the flag decides. Once granted,
  // DispatchLocked has already removed the entry and place is no longer valid; otherwise the entry
  // must be erased here.
  if (!me.granted) {
    line.erase(place);
    return std::nullopt;
  }
  if (!trusted) SpendLocked(client);
  return Turn(this, trusted);
}

void PasswordChecks::DispatchLocked() {
  for (;;) {
    std::list<Waiter*>& line = trusted_line_.empty() ? line_ : trusted_line_;
    // When the first in line cannot start, nobody behind it may go first.
    if (line.empty() || !MayStart(line.front()->trusted)) return;
    Waiter* next = line.front();
    line.pop_front();
    next->granted = true;
    // Counted on the waiter's behalf before it wakes, so a newcomer cannot take the place in
    // between.
    StartLocked(next->trusted);
    // The mutex is still held, so the waiter cannot return and destroy its condition variable
    // during this call.
    next->turn.notify_one();
  }
}

void PasswordChecks::Leave(bool trusted) {
  std::lock_guard lock(mutex_);
  --running_;
  if (!trusted) --running_untrusted_;
  DispatchLocked();
}

bool PasswordChecks::BudgetLeftLocked(const std::string& client,
                                      std::chrono::steady_clock::time_point now) {
  if (limits_.per_minute == 0) return true;
  auto it = budgets_.find(client);
  if (it == budgets_.end()) return true;
  Budget& b = it->second;
  const double full = static_cast<double>(limits_.per_minute);
  const double minutes = std::chrono::duration<double, std::ratio<60>>(now - b.as_of).count();
  b.left = std::min(full, b.left + full * std::max(0.0, minutes));
  b.as_of = now;
  if (b.left >= full) {
    budgets_.erase(it);
    return true;
  }
  return b.left >= 1;
}

void PasswordChecks::SpendLocked(const std::string& client) {
  if (limits_.per_minute == 0) return;
  const auto now = Now();
  BudgetLeftLocked(client, now);  // brought up to now (or dropped when full)
  auto [it, added] =
      budgets_.try_emplace(client, Budget{static_cast<double>(limits_.per_minute), now});
  it->second.left -= 1;
  // Full buckets are dropped now and then, so the table stays within the clients of the last
  // minute however many come.
  if (budgets_.size() >= 2 * budgets_swept_at_ + 64) {
    for (auto b = budgets_.begin(); b != budgets_.end();) {
      // Taken first, because BudgetLeftLocked may erase the entry b points to.
      auto next = std::next(b);
      if (b->first != client) BudgetLeftLocked(b->first, now);
      b = next;
    }
    // The next sweep waits for the table to outgrow this size: with 40 entries left, it comes at 2
    // * 40 + 64 = 144.
    budgets_swept_at_ = budgets_.size();
  }
}

size_t PasswordChecks::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

size_t PasswordChecks::waiting() const {
  std::lock_guard lock(mutex_);
  return trusted_line_.size() + line_.size();
}

std::optional<bool> VerifyPasswordWithin(PasswordChecks* checks, const PasswordAttempt& attempt,
                                         std::string_view hash, std::string_view password) {
  if (!checks) return VerifyPassword(hash, password);
  // Held in a named variable so that the place stays taken until VerifyPassword has returned. An
  // empty result means no check ran, unlike false, which is VerifyPassword's answer.
  const std::optional<PasswordChecks::Turn> turn = checks->Enter(attempt);
  if (!turn) return std::nullopt;
  return VerifyPassword(hash, password);
}

}  // namespace kestro
