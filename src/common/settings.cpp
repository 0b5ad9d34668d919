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

using Setter = std::function<void(Settings&, const std::string&)>;

const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = {
      {"listen", [](Settings& s, const std::string& v) { s.listen = v; }},
      {"port", [](Settings& s, const std::string& v) { s.port = ParseInt(v, 1, 65535); }},
      {"workers", [](Settings& s, const std::string& v) { s.workers = ParseInt(v, 1, 256); }},
      {"max_sessions",
       [](Settings& s, const std::string& v) { s.max_sessions = ParseInt(v, 1, 10000000); }},
      {"site_folder", [](Settings& s, const std::string& v) { s.site_folder = v; }},
      {"log_folder", [](Settings& s, const std::string& v) { s.log_folder = v; }},
      {"odbc_driver", [](Settings& s, const std::string& v) { s.odbc_driver = v; }},
      {"db_host", [](Settings& s, const std::string& v) { s.db_host = v; }},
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
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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
  std::ostringstream out;
  out << "# Kestro settings. Relative paths are taken from this file's folder.\n"
      << "listen = " << s.listen << "\n"
      << "port = " << s.port << "\n"
      << "workers = " << s.workers << "\n"
      << "max_sessions = " << s.max_sessions << "\n"
      << "site_folder = " << s.site_folder.string() << "\n"
      << "log_folder = " << s.log_folder.string() << "\n"
      << "odbc_driver = " << s.odbc_driver << "\n"
      << "db_host = " << s.db_host << "\n"
      << "db_name = " << s.db_name << "\n"
      << "db_login = " << s.db_login << "\n"
      << "db_password = " << s.db_password << "\n"
      << "admin_user = " << s.admin_user << "\n"
      << "admin_password_hash = " << s.admin_password_hash << "\n"
      << "site_title = " << s.site_title << "\n"
      << "support_contact = " << s.support_contact << "\n"
      << "member_post_password = " << s.member_post_password << "\n"
      << "webchat_url = " << s.webchat_url << "\n"
      << "webchat_site = " << s.webchat_site << "\n"
      << "promotion_provider = " << s.promotion_provider << "\n";
  const std::string text = out.str();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(file.string() + ": cannot be created");
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) throw std::runtime_error(file.string() + ": cannot be written");
}

void UpdateSetting(const std::filesystem::path& file, const std::string& key,
                   const std::string& value) {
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
  const std::filesystem::path tmp = file.string() + ".new";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(tmp.string() + ": cannot be created");
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) throw std::runtime_error(tmp.string() + ": cannot be written");
  std::filesystem::rename(tmp, file);
}

std::filesystem::path ResolvePath(const Settings& s, const std::filesystem::path& p) {
  if (p.is_absolute() || s.file.empty()) return p;
  return s.file.parent_path() / p;
}

}  // namespace kestro
