// The settings of a Kestro installation, read at start from one `key = value` file.
//
// A running host reads the file again for one setting only, the administrator password hash (see
// AdminPasswordHash); every other setting holds until the host restarts. Secrets (the database
// password, the administrator password hash) are never logged or shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ado/ado.h"

namespace kestro {

struct Settings {
  // Host.
  std::string listen = "127.0.0.1";
  int port = 8080;
  int workers = 8;
  // Threads that read and write connections; 0: chosen from the processors the process may use.
  int io_threads = 0;
  size_t max_sessions = 10000;
  // The session cookie carries Secure: for a site served over TLS (by a proxy in front).
  bool cookie_secure = false;
  // The memory all request bodies being received may take together, in megabytes.
  size_t body_memory_mb = 64;
  // Connections open at once; 0: from the descriptor limit, less a reserve (see the README).
  size_t max_connections = 0;
  // How long a stop waits for the requests whose header has arrived to finish, in seconds.
  int drain_seconds = 10;
  // Administrator password verifications that run at once (one more is kept for browsers that
  // signed in before), how many more sign-ins may wait for a turn (one per client), and how many
  // verifications each client may have a minute.
  int password_checks = 2;
  int password_check_queue = 64;
  int password_checks_per_minute = 10;
  std::filesystem::path site_folder = "site";
  std::filesystem::path log_folder = "log";
  // The error log's size in megabytes past which it is moved to a ".1" file and begun anew.
  size_t error_log_mb = 16;

  // Database: the connection string's parts. "SQLite3" (in any letter case) selects the embedded
  // engine, whose `db_name` is the database file.
  std::string odbc_driver = "SQLite3";
  // The engine `odbc_driver` selects, by the data layer's one rule: what every layer asks.
  ado::EngineKind engine() const { return ado::EngineOfDriver(odbc_driver); }
  std::string db_host;
  std::string db_port;  // a server's TCP port, 1 to 65535; empty: the driver's default
  std::string db_name = "data/kestro.db";
  std::string db_login = "sa";
  std::string db_password;

  // Administrator and site.
  std::string admin_user = "admin";
  std::string admin_password_hash;  // argon2id, as libsodium's crypto_pwhash_str writes it
  std::string site_title = "Lintavo";
  std::string support_contact = "the site administrator";
  std::string member_post_password = "5038271946";
  std::string webchat_url = "http://webchat.example.invalid/msgrd";
  std::string webchat_site = "Lintavo";
  std::string promotion_provider = "Lintavo";

  // Where the file came from; relative paths in it are taken from its folder.
  std::filesystem::path file;
};

// One key of the settings file: the bounds of its value when that is a number, and how its text is
// read into Settings and written from them. A key's default is what `write` gives for Settings{}.
struct SettingKey {
  struct Range {
    long lowest;
    long highest;
  };
  std::string key;
  std::optional<Range> range;
  // Raises std::logic_error for a value the key does not take.
  std::function<void(Settings&, const std::string&)> read;
  std::function<std::string(const Settings&)> write;
};
// Every key the file may hold, in the order a new file lists them: the parser, the writer and the
// README's table of settings all follow it.
const std::vector<SettingKey>& SettingKeys();

// Reads a settings file. Raises std::runtime_error naming the file and the line at fault.
Settings LoadSettings(const std::filesystem::path& file);
// Parses settings text (for tests); `origin` names it in error messages.
Settings ParseSettings(const std::string& text, const std::filesystem::path& origin);
// Writes the file with mode 0600. Fails if it exists.
void WriteNewSettings(const Settings& s, const std::filesystem::path& file);
// Replaces one key's value in an existing file, keeping its other lines.
void UpdateSetting(const std::filesystem::path& file, const std::string& key,
                   const std::string& value);
// Paths resolved against the settings file's folder.
std::filesystem::path ResolvePath(const Settings& s, const std::filesystem::path& p);

// The connection string the pages open: "Driver={...};Server=...;Uid=...;Pwd=...;Database=...",
// then ";Port=..." when a port is set for a server engine. Raises (error 5) when a value cannot be
// given to the driver.
std::string DatabaseConnectionString(const Settings& s);

// The administrator password hash of a running host, so that a password set with `kestro passwd`
// (or any change of the file's admin_password_hash) counts from the next sign-in: the settings
// file is read again whenever it changed (its identity, size, or modification or change time; a
// replacement, as `kestro passwd` makes, is another file). A file that no longer reads keeps the
// hash from before. Safe to use from every thread.
//
// Only the sign-in check asks, once per verification: next to the argon2id verification it goes
// with, the one stat of the file each asking costs is nothing, so the look is made under the lock
// and through the path, and no descriptor is kept that another thread could see closed.
class AdminPasswordHash {
 public:
  explicit AdminPasswordHash(const Settings& s);
  AdminPasswordHash(const AdminPasswordHash&) = delete;
  AdminPasswordHash& operator=(const AdminPasswordHash&) = delete;
  std::string Get();

 private:
  struct Stamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  // The file's stamp now; nothing when it cannot be looked at.
  std::optional<Stamp> Look() const;

  const std::filesystem::path file_;
  std::mutex mu_;  // guards the rest
  std::optional<Stamp> seen_;
  std::string hash_;
};

}  // namespace kestro
