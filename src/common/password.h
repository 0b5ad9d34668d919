// The administrator password: generation, argon2id hashing and verification (libsodium).
//
// Only the hash is ever stored. Generated passwords use letters and digits only, because the
// sign-in drops apostrophes and turns carriage returns into "<br>" before it checks.
#pragma once

#include <string>
#include <string_view>

namespace kestro {

inline constexpr size_t kGeneratedPasswordLength = 16;

// A random password of letters and digits, kGeneratedPasswordLength long.
std::string GeneratePassword();
// The argon2id hash string of `password` (crypto_pwhash_str, interactive limits).
std::string HashPassword(std::string_view password);
// True when `password` matches `hash`. An empty or malformed hash matches nothing.
bool VerifyPassword(std::string_view hash, std::string_view password);

}  // namespace kestro
