// Administrator password helpers over libsodium, and the bound on verifications at once.
#include "common/password.h"

#include <sodium.h>

#include <stdexcept>

namespace kestro {

namespace {

// Creates, hashes and verifies passwords through libsodium, and limits how many verifications run
// together. VerifyPasswordWithin takes a Turn from Enter and holds it while verifying; the Turn's
// destructor calls Leave, which wakes one waiter. The running, waiting and peak counts are shared
// by the calling threads and guarded by one mutex.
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
    // A uniform index from 0 to 61; a plain remainder would favour some characters.
    password += kAlphabet[randombytes_uniform(static_cast<uint32_t>(kAlphabet.size()))];
  }
  return password;
}

std::string HashPassword(std::string_view password) {
  EnsureSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("the password hash cannot be computed (out of memory)");
  }
  return hash;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  // crypto_pwhash_STRBYTES counts the terminating NUL, so text of that length cannot be a valid
  // hash.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  EnsureSodium();
  // crypto_pwhash_str_verify wants a NUL-terminated string.
  const std::string terminated(hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

// A bound of 0 becomes 1; otherwise Enter would wait for a turn nobody could give back.
PasswordChecks::PasswordChecks(size_t at_once, size_t queue)
    : at_once_(at_once < 1 ? 1 : at_once), queue_(queue) {}

PasswordChecks::Turn::~Turn() {
  // A moved-from Turn has a null owner, so each turn is given back once.
  if (owner_) owner_->Leave();
}

std::optional<PasswordChecks::Turn> PasswordChecks::Enter() {
  std::unique_lock lock(mutex_);
  if (running_ >= at_once_) {
    // With at_once 2 and queue 1, a third caller waits and a fourth gets nullopt.
    if (waiting_ >= queue_) return std::nullopt;
    ++waiting_;
    // Waiting releases the mutex so Leave can proceed; the test repeats on waking because a
    // newcomer may have taken the place.
    turn_free_.wait(lock, [&] { return running_ < at_once_; });
    --waiting_;
  }
  ++running_;
  if (running_ > peak_) peak_ = running_;
  return Turn(this);
}

void PasswordChecks::Leave() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  turn_free_.notify_one();
}

size_t PasswordChecks::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::optional<bool> VerifyPasswordWithin(PasswordChecks* checks, std::string_view hash,
                                         std::string_view password) {
  if (!checks) return VerifyPassword(hash, password);
  const std::optional<PasswordChecks::Turn> turn = checks->Enter();
  if (!turn) return std::nullopt;
  return VerifyPassword(hash, password);
}

}  // namespace kestro
