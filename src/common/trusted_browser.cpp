// Trusted-browser cookies: signing, checking, the key file and the cookie header.
#include "common/trusted_browser.h"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <strings.h>
#include <unistd.h>

#include <stdexcept>

#include "common/settings.h"

namespace kestro {

namespace {

// The key array is handed to libsodium as a bare pointer, so a key of another size must fail the
// build rather than be read past its end.
static_assert(crypto_auth_KEYBYTES == std::tuple_size_v<TrustedBrowsers::Key>);

constexpr std::string_view kVersion = "1";

std::string Hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High four bits first, in lower case: 0x2e becomes "2e".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Encoding the user keeps dots out of it, so Valid can split the value at its dots: "a.b" goes in
// as "612e62".
std::string Hex(std::string_view text) {
  return Hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The signed text: every part is of a known shape or comes last, and the user and the hash are
// told apart by the line break neither may hold.
std::string SignedText(std::string_view user, std::string_view hash, std::string_view expires) {
  // Sign and Valid must build this text byte for byte alike; any change to it voids the cookies
  // already given out.
  std::string text = "kestro trusted browser ";
  text += kVersion;
  text += '\n';
  text += user;
  text += '\n';
  text += expires;
  text += '\n';
  text += hash;
  return text;
}

int64_t Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void EnsureSodium() {
  // sodium_init() returns 1 when the library is already set up, so calling this more than once is
  // fine; only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

bool ReadKey(int fd, TrustedBrowsers::Key& key) {
  unsigned char extra;
  size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  // One more read must meet the end of the file: 33 bytes are refused just as 31 are.
  return ::read(fd, &extra, 1) == 0;
}

}  // namespace

TrustedBrowsers TrustedBrowsers::FromKeyFile(const std::filesystem::path& file) {
  EnsureSodium();
  Key key{};
  // Two servers starting at once both try to make it: the one that loses reads the other's.
  for (int tries = 0; tries < 2; ++tries) {
    // With O_NOFOLLOW a symbolic link in the file's place fails with an error other than ENOENT,
    // so it ends in the throw below and no new key is made.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      const bool read = ReadKey(fd, key);
      ::close(fd);
      // A file of the wrong length is reported and left as it is, not replaced by a new key.
      if (!read) throw std::runtime_error(file.string() + ": holds no trusted-browser key");
      return TrustedBrowsers(key);
    }
    if (errno != ENOENT) throw std::runtime_error(file.string() + ": cannot be read");
    randombytes_buf(key.data(), key.size());
    // The temporary file sits in the key's own folder because link() cannot cross file systems.
    const std::filesystem::path tmp = file.parent_path() / (file.filename().string() + ".new");
    ::unlink(tmp.c_str());
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error(file.string() + ": cannot be created");
    // A short write counts as a failure, and link() is tried only once fsync() has succeeded.
    const bool written = ::write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(out) == 0;
    ::close(out);
    // link() refuses to replace a key another server made meanwhile.
    const bool placed = written && ::link(tmp.c_str(), file.c_str()) == 0;
    // Saved at once, since the unlink() that follows may change errno.
    const int link_error = errno;
    ::unlink(tmp.c_str());
    if (placed) return TrustedBrowsers(key);
    if (!written || link_error != EEXIST)
      throw std::runtime_error(file.string() + ": cannot be created");
  }
  // Reached when both rounds found no file on opening, yet met one at link().
  throw std::runtime_error(file.string() + ": cannot be read");
}

TrustedBrowsers TrustedBrowsers::WithRandomKey() {
  EnsureSodium();
  Key key{};
  randombytes_buf(key.data(), key.size());
  return TrustedBrowsers(key);
}

// For the user "admin" the value is "1.61646d696e.", the expiry in Unix seconds, a dot and 64 hex
// digits. The password hash enters only the signature, so the caller must supply it again to
// Valid.
std::string TrustedBrowsers::Sign(std::string_view user, std::string_view hash,
                                  std::chrono::system_clock::time_point now) const {
  const std::string expires = std::to_string(Seconds(now + kTrustedBrowserLifetime));
  const std::string text = SignedText(user, hash, expires);
  unsigned char mac[crypto_auth_BYTES];
  crypto_auth(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key_.data());
  return std::string(kVersion) + "." + Hex(user) + "." + expires + "." + Hex(mac, sizeof mac);
}

bool TrustedBrowsers::Valid(std::string_view value, std::string_view user, std::string_view hash,
                            std::chrono::system_clock::time_point now) const {
  // version "." hex(user) "." expiry "." hex(mac)
  const size_t a = value.find('.'), b = value.find('.', a + 1), c = value.find('.', b + 1);
  // When a dot is missing, npos + 1 wraps to 0 and the later searches start over, so all three
  // positions are tested before any is used.
  if (a == std::string_view::npos || b == std::string_view::npos || c == std::string_view::npos)
    return false;
  if (value.substr(0, a) != kVersion || value.substr(a + 1, b - a - 1) != Hex(user)) return false;
  const std::string_view expires = value.substr(b + 1, c - b - 1);
  // Eighteen digits always fit in int64_t, so std::stoll cannot throw; the digit test also bars
  // the signs and spaces it would accept.
  if (expires.empty() || expires.size() > 18 ||
      expires.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  // The lifetime is 2592000 seconds: with now at 1000000, an expiry from 1000001 to 3592000
  // passes.
  const int64_t until = std::stoll(std::string(expires));
  // Past its end, or further ahead than any this key signed (a clock set back): not valid.
  if (until <= Seconds(now) || until > Seconds(now + kTrustedBrowserLifetime)) return false;
  const std::string_view mac_hex = value.substr(c + 1);
  unsigned char mac[crypto_auth_BYTES];
  size_t mac_size = 0;
  if (sodium_hex2bin(mac, sizeof mac, mac_hex.data(), mac_hex.size(), nullptr, &mac_size,
                     nullptr) != 0 ||
      mac_size != sizeof mac || mac_hex.size() != 2 * sizeof mac)
    return false;
  // The expiry is signed as the cookie spells it, so adding a leading zero breaks the signature
  // though the number stays the same.
  const std::string text = SignedText(user, hash, expires);
  return crypto_auth_verify(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                            key_.data()) == 0;
}

std::filesystem::path TrustedBrowserKeyFile(const Settings& s) {
  constexpr const char* kName = ".kestro-trusted-browser.key";
  if (s.engine() == ado::EngineKind::SQLite) return ResolvePath(s, s.db_name).parent_path() / kName;
  // Without a settings file the path is the bare name, relative to the working directory.
  return (s.file.empty() ? std::filesystem::path() : s.file.parent_path()) / kName;
}

std::string TrustedBrowserCookie(std::string_view value, bool secure) {
  std::string cookie(kTrustedBrowserCookieName);
  cookie += '=';
  cookie += value;
  cookie += "; Path=/Manage/; Max-Age=";
  // Max-Age comes from the same constant as the signed expiry, so browser and server drop the
  // cookie after the same time.
  cookie += std::to_string(std::chrono::seconds(kTrustedBrowserLifetime).count());
  cookie += "; HttpOnly; SameSite=Strict";
  if (secure) cookie += "; Secure";
  return cookie;
}

std::string TrustedBrowserCookieOf(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    // Checking the length first makes this a match of the whole field name, in any letter case.
    if (name.size() != 6 || strncasecmp(name.c_str(), "cookie", 6) != 0) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      std::string_view pair = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ')
        pair.remove_prefix(1);
      const size_t eq = pair.find('=');
      // The cookie's name must match exactly, case included; the first match wins, and its value
      // runs to the next semicolon, further "=" signs included.
      if (eq != std::string_view::npos && pair.substr(0, eq) == kTrustedBrowserCookieName)
        return std::string(pair.substr(eq + 1));
    }
  }
  return {};
}

}  // namespace kestro
