// The administrator password: generation, argon2id hashing and verification (libsodium), and the
// bounds on the verifications that the sign-in asks for.
//
// Only the hash is ever stored. Generated passwords use letters and digits only, because the
// sign-in drops apostrophes and turns carriage returns into "<br>" before it checks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kestro {

inline constexpr size_t kGeneratedPasswordLength = 16;
// A typed password shorter than this is refused.
inline constexpr size_t kMinimumTypedPasswordLength = 12;

// A random password of letters and digits, kGeneratedPasswordLength long.
std::string GeneratePassword();
// The argon2id hash string of `password` (crypto_pwhash_str, interactive limits).
std::string HashPassword(std::string_view password);
// True when `password` matches `hash`. An empty or malformed hash matches nothing.
bool VerifyPassword(std::string_view hash, std::string_view password);

// Who asks for a verification: the client key of the request (an IPv4 address or an IPv6 /64),
// and whether it presented a valid trusted-browser cookie (a browser that signed in before).
struct PasswordAttempt {
  std::string_view client;
  bool trusted = false;
};

// One verification takes 64 MiB and tens of milliseconds of a processor, so anyone who can post
// the sign-in form could otherwise make the host run as many at once as it has workers, and a
// flood of guesses from a few addresses could take every turn from the administrator. So:
// - at most `at_once` verifications of attempts without a trusted-browser cookie run together,
//   and one turn more is kept for attempts with one;
// - each client may have `per_minute` verifications a minute (a bucket that refills evenly);
//   an attempt beyond that is turned away without a verification;
// - a client has at most one attempt waiting, and waiting attempts get their turns in the order
//   they came; at most `queue` wait, none longer than `longest_wait`;
// - an attempt with a trusted-browser cookie is outside the budget and goes before every attempt
//   without one.
// A waiting attempt holds no memory of the hash, so the queue may be long; the wait is bounded so
// that nobody is held past the point where they would give up.
class PasswordChecks {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Limits {
    size_t at_once = 2;
    size_t queue = 64;
    size_t per_minute = 10;
    std::chrono::milliseconds longest_wait{10000};
  };
  // `clock` (for the budget and the waits' deadlines) defaults to the steady clock.
  explicit PasswordChecks(Limits limits, Clock clock = {});
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;
  ~PasswordChecks();

  // A turn to verify, held until it is destroyed.
  class Turn {
   public:
    Turn(Turn&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), trusted_(other.trusted_) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class PasswordChecks;
    Turn(PasswordChecks* owner, bool trusted) : owner_(owner), trusted_(trusted) {}
    PasswordChecks* owner_;
    bool trusted_;
  };

  // Waits for a turn; nullopt when the attempt is turned away (the client's budget is spent, it
  // has an attempt waiting already, the queue is full, or the wait passed its bound).
  std::optional<Turn> Enter(const PasswordAttempt& attempt);
  // The most turns that were ever held at the same time.
  size_t peak() const;
  // Attempts waiting now (for tests that line attempts up).
  size_t waiting() const;

 private:
  struct Waiter;
  struct Budget {
    double left = 0;  // verifications the client may still start now
    std::chrono::steady_clock::time_point as_of;
  };

  bool MayStart(bool trusted) const;
  void StartLocked(bool trusted);
  // Hands free turns to the waiting attempts, trusted ones first, each line in its order.
  void DispatchLocked();
  // Refills `client`'s budget to now; false when it has no verification left.
  bool BudgetLeftLocked(const std::string& client, std::chrono::steady_clock::time_point now);
  void SpendLocked(const std::string& client);
  void Leave(bool trusted);
  std::chrono::steady_clock::time_point Now() const;

  const Limits limits_;
  const Clock clock_;
  mutable std::mutex mutex_;
  size_t running_ = 0;  // every turn held
  size_t running_untrusted_ = 0;
  size_t peak_ = 0;
  std::list<Waiter*> trusted_line_, line_;
  std::set<std::string, std::less<>> clients_waiting_;
  // Only clients whose bucket is not full are kept: a full bucket is the same as none, so the
  // table holds at most the clients verified within the last minute.
  std::unordered_map<std::string, Budget> budgets_;
  size_t budgets_swept_at_ = 0;
};

// VerifyPassword within the bound of `checks` (none: no bound); nullopt when it turned the
// attempt away, nothing having been verified.
std::optional<bool> VerifyPasswordWithin(PasswordChecks* checks, const PasswordAttempt& attempt,
                                         std::string_view hash, std::string_view password);

}  // namespace kestro
