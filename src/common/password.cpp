// Administrator password helpers over libsodium.
#include "common/password.h"

#include <sodium.h>

#include <stdexcept>

namespace kestro {

namespace {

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
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  EnsureSodium();
  // crypto_pwhash_str_verify wants a NUL-terminated string.
  const std::string terminated(hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

}  // namespace kestro
