// Reading and writing the settings file.
#include "common/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/ado/ado.h"

namespace kestro {

namespace {

std::string TrimBlanks(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

long ParseNumber(const std::string& v, long lowest, long highest) {
  size_t used = 0;
  const long n = std::stol(v, &used);
  if (used != v.size() || n < lowest || n > highest) throw std::invalid_argument("out of range");
  return n;
}

// The ways a key's text is read and written.

template <class T>
SettingKey Number(const char* key, T Settings::*field, long lowest, long highest) {
  return {key, SettingKey::Range{lowest, highest},
          [=](Settings& s, const std::string& v) {
            s.*field = static_cast<T>(ParseNumber(v, lowest, highest));
          },
          [=](const Settings& s) { return std::to_string(s.*field); }};
}

SettingKey Switch(const char* key, bool Settings::*field) {
  return {key, std::nullopt,
          [=](Settings& s, const std::string& v) {
            if (v != "on" && v != "off") throw std::invalid_argument("neither on nor off");
            s.*field = v == "on";
          },
          [=](const Settings& s) { return std::string(s.*field ? "on" : "off"); }};
}

SettingKey Text(const char* key, std::string Settings::*field) {
  return {key, std::nullopt, [=](Settings& s, const std::string& v) { s.*field = v; },
          [=](const Settings& s) { return s.*field; }};
}

SettingKey Path(const char* key, std::filesystem::path Settings::*field) {
  return {key, std::nullopt, [=](Settings& s, const std::string& v) { s.*field = v; },
          [=](const Settings& s) { return (s.*field).string(); }};
}

// A server's port, or empty for the driver's default.
SettingKey OptionalPort(const char* key, std::string Settings::*field) {
  return {key, SettingKey::Range{1, 65535},
          [=](Settings& s, const std::string& v) {
            s.*field = v.empty() ? v : std::to_string(ParseNumber(v, 1, 65535));
          },
          [=](const Settings& s) { return s.*field; }};
}

const SettingKey* FindKey(const std::string& key) {
  for (const SettingKey& k : SettingKeys())
    if (k.key == key) return &k;
  return nullptr;
}

std::string ReadFile(const std::filesystem::path& file) {
  // A folder opens as a stream that reads nothing, which would pass for an empty file.
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    throw std::runtime_error(file.string() + ": is a folder, not a settings file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": cannot be read: " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A value holding a line break would write further lines, that is other settings, into the file.
void CheckValue(const std::string& key, const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("the value of `" + key + "` must not hold a line break");
}

// Writes `text` to a file that must not exist yet, with mode 0600, and flushes it to disk;
// removes it on failure. The messages name the system's reason.
void WriteFileText(const std::filesystem::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error(file.string() + ": cannot be created: " + std::strerror(errno));
  int error = 0;
  // A write cut short by a full disk says so only when it is given the rest.
  for (size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    if (n == 0) error = ENOSPC;
    if (n < 0 && errno != EINTR) error = errno;
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(file.c_str());
    throw std::runtime_error(file.string() + ": cannot be written: " + std::strerror(error));
  }
}

}  // namespace

const std::vector<SettingKey>& SettingKeys() {
  using S = Settings;
  static const std::vector<SettingKey> keys = {
      Text("listen", &S::listen),
      Number("port", &S::port, 1, 65535),
      Number("workers", &S::workers, 1, 256),
      Number("io_threads", &S::io_threads, 0, 256),
      Number("max_sessions", &S::max_sessions, 1, 10000000),
      Switch("cookie_secure", &S::cookie_secure),
      Number("body_memory_mb", &S::body_memory_mb, 16, 65536),
      Number("max_connections", &S::max_connections, 0, 10000000),
      Number("drain_seconds", &S::drain_seconds, 0, 3600),
      Number("password_checks", &S::password_checks, 1, 64),
      Number("password_check_queue", &S::password_check_queue, 0, 1024),
      Number("password_checks_per_minute", &S::password_checks_per_minute, 1, 10000),
      Path("site_folder", &S::site_folder),
      Path("log_folder", &S::log_folder),
      Number("error_log_mb", &S::error_log_mb, 1, 65536),
      Text("odbc_driver", &S::odbc_driver),
      Text("db_host", &S::db_host),
      OptionalPort("db_port", &S::db_port),
      Text("db_name", &S::db_name),
      Text("db_login", &S::db_login),
      Text("db_password", &S::db_password),
      Text("admin_user", &S::admin_user),
      Text("admin_password_hash", &S::admin_password_hash),
      Text("site_title", &S::site_title),
      Text("support_contact", &S::support_contact),
      Text("member_post_password", &S::member_post_password),
      Text("webchat_url", &S::webchat_url),
      Text("webchat_site", &S::webchat_site),
      Text("promotion_provider", &S::promotion_provider),
  };
  return keys;
}

Settings ParseSettings(const std::string& text, const std::filesystem::path& origin) {
  Settings s;
  s.file = origin;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const size_t eq = trimmed.find('=');
    auto fail = [&](const std::string& why) {
      throw std::runtime_error(origin.string() + ":" + std::to_string(number) + ": " + why);
    };
    if (eq == std::string::npos) fail("expected `key = value`");
    const std::string key = TrimBlanks(trimmed.substr(0, eq));
    const std::string value = TrimBlanks(trimmed.substr(eq + 1));
    const SettingKey* k = FindKey(key);
    if (!k) fail("unknown setting `" + key + "`");
    try {
      k->read(s, value);
    } catch (const std::logic_error&) {
      fail("bad value for `" + key + "`");
    }
  }
  return s;
}

Settings LoadSettings(const std::filesystem::path& file) {
  return ParseSettings(ReadFile(file), file);
}

void WriteNewSettings(const Settings& s, const std::filesystem::path& file) {
  std::string text = "# Kestro settings. Relative paths are taken from this file's folder.\n";
  for (const SettingKey& k : SettingKeys()) {
    const std::string value = k.write(s);
    CheckValue(k.key, value);
    text += k.key + " = " + value + "\n";
  }
  WriteFileText(file, text);
}

void UpdateSetting(const std::filesystem::path& file, const std::string& key,
                   const std::string& value) {
  CheckValue(key, value);
  std::istringstream in(ReadFile(file));
  std::string line, text;
  bool found = false;
  while (std::getline(in, line)) {
    const std::string trimmed = TrimBlanks(line);
    const size_t eq = trimmed.find('=');
    if (!trimmed.empty() && trimmed[0] != '#' && eq != std::string::npos &&
        TrimBlanks(trimmed.substr(0, eq)) == key) {
      line = key + " = " + value;
      found = true;
    }
    text += line + "\n";
  }
  if (!found) text += key + " = " + value + "\n";
  // The new text goes to a file beside it, renamed over it once complete. Its leading dot keeps the
  // static server from ever serving it, should the settings file stand in the site folder. A
  // leftover file of that name could carry wider permissions; start afresh with 0600.
  std::string hidden = ".";
  hidden += file.filename().string();
  hidden += ".new";
  const std::filesystem::path tmp = file.parent_path() / hidden;
  ::unlink(tmp.c_str());
  WriteFileText(tmp, text);
  std::error_code failed;
  std::filesystem::rename(tmp, file, failed);
  if (failed) {
    ::unlink(tmp.c_str());
    throw std::filesystem::filesystem_error("cannot replace the settings file", file, failed);
  }
}

std::filesystem::path ResolvePath(const Settings& s, const std::filesystem::path& p) {
  if (p.is_absolute() || s.file.empty()) return p;
  return s.file.parent_path() / p;
}

std::string DatabaseConnectionString(const Settings& s) {
  // Every page view asks, with the same settings as long as the process runs: the string last
  // built on this thread is kept with the values it was built from, and given again while they
  // hold.
  struct Built {
    std::string driver, host, port, login, password, name, connstr;
    bool For(const Settings& s) const {
      return driver == s.odbc_driver && host == s.db_host && port == s.db_port &&
             login == s.db_login && password == s.db_password && name == s.db_name;
    }
  };
  thread_local std::optional<Built> last;
  if (last && last->For(s)) return last->connstr;
  ado::ConnectionString parts;
  parts.driver = s.odbc_driver;
  parts.server = s.db_host;
  parts.uid = s.db_login;
  parts.pwd = s.db_password;
  parts.database = s.db_name;
  if (!s.db_port.empty() && s.engine() != ado::EngineKind::SQLite)
    parts.other.emplace_back("Port", s.db_port);
  std::string connstr = ado::BuildConnectionString(parts);
  last = Built{s.odbc_driver, s.db_host, s.db_port, s.db_login, s.db_password, s.db_name, connstr};
  return connstr;
}

AdminPasswordHash::AdminPasswordHash(const Settings& s)
    : file_(s.file), seen_(Look()), hash_(s.admin_password_hash) {}

std::optional<AdminPasswordHash::Stamp> AdminPasswordHash::Look() const {
  if (file_.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) return std::nullopt;
  const auto ns = [](const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return Stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
               static_cast<uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::string AdminPasswordHash::Get() {
  std::lock_guard lock(mu_);
  const std::optional<Stamp> now = Look();
  if (now && now != seen_) {
    seen_ = now;
    try {
      hash_ = LoadSettings(file_).admin_password_hash;
    } catch (const std::exception&) {
      // Half written or broken: the hash from before holds until the file changes again.
    }
  }
  return hash_;
}

}  // namespace kestro
