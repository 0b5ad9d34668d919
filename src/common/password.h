// The administrator password: generation, argon2id hashing and verification (libsodium), and the
// bound on verifications that run at once.
//
// Only the hash is ever stored. Generated passwords use letters and digits only, because the
// sign-in drops apostrophes and turns carriage returns into "<br>" before it checks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// One verification takes 64 MiB and tens of milliseconds of a processor, so anyone who can post
// the sign-in form could otherwise make the host run as many at once as it has workers. At most
// `at_once` run together; up to `queue` more callers wait for a turn, and beyond that a caller is
// turned away at once.
class PasswordChecks {
 public:
  PasswordChecks(size_t at_once, size_t queue);
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // A turn to verify, held until it is destroyed.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class PasswordChecks;
    explicit Turn(PasswordChecks* owner) : owner_(owner) {}
    PasswordChecks* owner_;
  };

  // Waits for a turn; nullopt at once when `queue` callers are waiting already.
  std::optional<Turn> Enter();
  // The most turns that were ever held at the same time.
  size_t peak() const;

 private:
  void Leave();

  const size_t at_once_;
  const size_t queue_;
  mutable std::mutex mutex_;
  std::condition_variable turn_free_;
  size_t running_ = 0;
  size_t waiting_ = 0;
  size_t peak_ = 0;
};

// VerifyPassword within the bound of `checks` (none: no bound); nullopt when it turned the caller
// away, nothing having been verified.
std::optional<bool> VerifyPasswordWithin(PasswordChecks* checks, std::string_view hash,
                                         std::string_view password);

}  // namespace kestro
