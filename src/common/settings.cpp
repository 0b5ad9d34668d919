// Reading and writing the settings file.
#include "common/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/ado/ado.h"

namespace kestro {

namespace {

std::string TrimBlanks(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

int ParseInt(const std::string& v, int lo, int hi) {
  size_t used = 0;
  const long n = std::stol(v, &used);
  if (used != v.size() || n < lo || n > hi) throw std::invalid_argument("out of range");
  return static_cast<int>(n);
}

bool ParseSwitch(const std::string& v) {
  if (v == "on") return true;
  if (v == "off") return false;
  throw std::invalid_argument("neither on nor off");
}

std::string SwitchText(bool on) {
  return on ? "on" : "off";
}

using Setter = std::function<void(Settings&, const std::string&)>;

const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = {
      {"listen", [](Settings& s, const std::string& v) { s.listen = v; }},
      {"port", [](Settings& s, const std::string& v) { s.port = ParseInt(v, 1, 65535); }},
      {"workers", [](Settings& s, const std::string& v) { s.workers = ParseInt(v, 1, 256); }},
      {"max_sessions",
       [](Settings& s, const std::string& v) { s.max_sessions = ParseInt(v, 1, 10000000); }},
      {"cookie_secure",
       [](Settings& s, const std::string& v) { s.cookie_secure = ParseSwitch(v); }},
      {"body_memory_mb",
       [](Settings& s, const std::string& v) { s.body_memory_mb = ParseInt(v, 16, 65536); }},
      {"password_checks",
       [](Settings& s, const std::string& v) { s.password_checks = ParseInt(v, 1, 64); }},
      {"password_check_queue",
       [](Settings& s, const std::string& v) { s.password_check_queue = ParseInt(v, 0, 1024); }},
      {"site_folder", [](Settings& s, const std::string& v) { s.site_folder = v; }},
      {"log_folder", [](Settings& s, const std::string& v) { s.log_folder = v; }},
      {"error_log_mb",
       [](Settings& s, const std::string& v) { s.error_log_mb = ParseInt(v, 1, 65536); }},
      {"odbc_driver", [](Settings& s, const std::string& v) { s.odbc_driver = v; }},
      {"db_host", [](Settings& s, const std::string& v) { s.db_host = v; }},
      {"db_port",
       [](Settings& s, const std::string& v) {
         s.db_port = v.empty() ? v : std::to_string(ParseInt(v, 1, 65535));
       }},
      {"db_name", [](Settings& s, const std::string& v) { s.db_name = v; }},
      {"db_login", [](Settings& s, const std::string& v) { s.db_login = v; }},
      {"db_password", [](Settings& s, const std::string& v) { s.db_password = v; }},
      {"admin_user", [](Settings& s, const std::string& v) { s.admin_user = v; }},
      {"admin_password_hash", [](Settings& s, const std::string& v) { s.admin_password_hash = v; }},
      {"site_title", [](Settings& s, const std::string& v) { s.site_title = v; }},
      {"support_contact", [](Settings& s, const std::string& v) { s.support_contact = v; }},
      {"member_post_password",
       [](Settings& s, const std::string& v) { s.member_post_password = v; }},
      {"webchat_url", [](Settings& s, const std::string& v) { s.webchat_url = v; }},
      {"webchat_site", [](Settings& s, const std::string& v) { s.webchat_site = v; }},
      {"promotion_provider", [](Settings& s, const std::string& v) { s.promotion_provider = v; }},
  };
  return setters;
}

std::string ReadFile(const std::filesystem::path& file) {
  // A folder opens as a stream that reads nothing, which would pass for an empty file.
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    throw std::runtime_error(file.string() + ": is a folder, not a settings file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": cannot be read");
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
// removes it on failure.
void WriteFileText(const std::filesystem::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(file.string() + ": cannot be created");
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(file.c_str());
    throw std::runtime_error(file.string() + ": cannot be written");
  }
}

}  // namespace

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
    auto it = Setters().find(key);
    if (it == Setters().end()) fail("unknown setting `" + key + "`");
    try {
      it->second(s, value);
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
  const std::pair<const char*, std::string> lines[] = {
      {"listen", s.listen},
      {"port", std::to_string(s.port)},
      {"workers", std::to_string(s.workers)},
      {"max_sessions", std::to_string(s.max_sessions)},
      {"cookie_secure", SwitchText(s.cookie_secure)},
      {"body_memory_mb", std::to_string(s.body_memory_mb)},
      {"password_checks", std::to_string(s.password_checks)},
      {"password_check_queue", std::to_string(s.password_check_queue)},
      {"site_folder", s.site_folder.string()},
      {"log_folder", s.log_folder.string()},
      {"error_log_mb", std::to_string(s.error_log_mb)},
      {"odbc_driver", s.odbc_driver},
      {"db_host", s.db_host},
      {"db_port", s.db_port},
      {"db_name", s.db_name},
      {"db_login", s.db_login},
      {"db_password", s.db_password},
      {"admin_user", s.admin_user},
      {"admin_password_hash", s.admin_password_hash},
      {"site_title", s.site_title},
      {"support_contact", s.support_contact},
      {"member_post_password", s.member_post_password},
      {"webchat_url", s.webchat_url},
      {"webchat_site", s.webchat_site},
      {"promotion_provider", s.promotion_provider},
  };
  std::string text = "# Kestro settings. Relative paths are taken from this file's folder.\n";
  for (const auto& [key, value] : lines) {
    CheckValue(key, value);
    text += std::string(key) + " = " + value + "\n";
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
  ado::ConnectionString parts;
  parts.driver = s.odbc_driver;
  parts.server = s.db_host;
  parts.uid = s.db_login;
  parts.pwd = s.db_password;
  parts.database = s.db_name;
  if (!s.db_port.empty() && s.odbc_driver != "SQLite3") parts.other.emplace_back("Port", s.db_port);
  return ado::BuildConnectionString(parts);
}

namespace {

// What a settings file's stamp is made of.
uint64_t SizeOf(const struct stat& st) {
  return static_cast<uint64_t>(st.st_size);
}
int64_t ModifiedNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

AdminPasswordHash::AdminPasswordHash(const Settings& s)
    : file_(s.file), hash_(s.admin_password_hash) {
  if (const std::optional<Stamp> now = Look()) seen_ = *now;
}

AdminPasswordHash::~AdminPasswordHash() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<AdminPasswordHash::Stamp> AdminPasswordHash::Look() {
  if (file_.empty()) return std::nullopt;
  struct stat st {};
  // A file replaced by a rename has no links left: look at the one the name gives now.
  int fd = fd_.load();
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    if (fd >= 0) ::close(fd);
    fd = ::open(file_.c_str(), O_PATH | O_CLOEXEC);
    fd_.store(fd, std::memory_order_release);
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    // Another file, even of the same size and time: read it.
    seen_ = Stamp{};
  }
  return Stamp{SizeOf(st), ModifiedNs(st)};
}

std::string AdminPasswordHash::Get() {
  // Every page view asks, on every thread: the look at the file is made outside the lock, which
  // only guards the copy of the hash. A look through a descriptor that another thread has just
  // replaced sees another stamp, and the careful look below settles it.
  struct stat st {};
  const int fd = fd_.load(std::memory_order_acquire);
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
    std::lock_guard lock(mu_);
    if (Stamp{SizeOf(st), ModifiedNs(st)} == seen_) return hash_;
  }
  std::lock_guard lock(mu_);
  const std::optional<Stamp> now = Look();
  if (now && *now != seen_) {
    seen_ = *now;
    try {
      hash_ = LoadSettings(file_).admin_password_hash;
    } catch (const std::exception&) {
      // Half written or broken: the hash from before holds until the file changes again.
    }
  }
  return hash_;
}

}  // namespace kestro
