// The trusted-browser cookie: proof that a browser signed in as the administrator before.
//
// A flood of guesses can take every verification turn and spend every budget its addresses have;
// it cannot forge this cookie. A sign-in that presents a valid one is therefore verified outside
// the flood (see PasswordChecks). The value names the administrator user and when it expires
// (30 days after the sign-in that earned it), and is signed (HMAC, libsodium's crypto_auth) over
// those and the administrator password hash of that moment, with a key only the server knows:
// a new password voids every cookie given before it. The cookie admits nobody by itself; the
// sign-in check still asks for the user, the password and the code.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

struct Settings;

inline constexpr std::string_view kTrustedBrowserCookieName = "KESTROTRUSTED";
inline constexpr std::chrono::hours kTrustedBrowserLifetime{24 * 30};

class TrustedBrowsers {
 public:
  using Key = std::array<unsigned char, 32>;

  explicit TrustedBrowsers(const Key& key) : key_(key) {}
  // The key kept in `file`, made (mode 0600, random) when the file is missing. Raises
  // std::runtime_error when it can be neither read nor made, or holds no key.
  static TrustedBrowsers FromKeyFile(const std::filesystem::path& file);
  // A random key held in memory only: cookies last until the host stops.
  static TrustedBrowsers WithRandomKey();

  // The cookie value for a sign-in of `user` at `now` with the password whose hash is `hash`.
  std::string Sign(std::string_view user, std::string_view hash,
                   std::chrono::system_clock::time_point now) const;
  // Whether `value` is one that Sign gave for `user` and `hash` less than the lifetime ago.
  bool Valid(std::string_view value, std::string_view user, std::string_view hash,
             std::chrono::system_clock::time_point now) const;

 private:
  Key key_;
};

// Where the server keeps the key: beside the embedded database file, else beside the settings
// file. The name's leading dot keeps the static server from ever sending it.
std::filesystem::path TrustedBrowserKeyFile(const Settings& s);

// The Set-Cookie value that hands `value` to the browser, for the administration pages only.
std::string TrustedBrowserCookie(std::string_view value, bool secure);
// The value of the trusted-browser cookie among a request's header fields; empty when none.
std::string TrustedBrowserCookieOf(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace kestro
