// Serving the site folder's files.
#include "host/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "host/request_rules.h"

namespace kestro::host {

namespace {

std::string Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext;
  for (char c : name.substr(dot + 1))
    ext += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return ext;
}

// A path component that may be served: no dot file (which also rules out "." and ".."), no
// separator of either kind smuggled in through an escape.
bool AllowedComponent(std::string_view part) {
  return !part.empty() && part.front() != '.' && part.find('/') == std::string_view::npos &&
         part.find('\\') == std::string_view::npos;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

StaticFiles::StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}

std::string StaticFiles::ContentType(std::string_view file_name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"css", "text/css"},          {"js", "application/javascript"},
      {"txt", "text/plain"},        {"xml", "text/xml"},
      {"json", "application/json"}, {"gif", "image/gif"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},       {"swf", "application/x-shockwave-flash"},
      {"flv", "video/x-flv"},       {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},         {"pdf", "application/pdf"},
      {"zip", "application/zip"},   {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  const std::string ext = Extension(file_name);
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

bool StaticFiles::IsRefused(std::string_view file_name) {
  static const char* const kRefused[] = {"asp", "asa", "inc", "mdb", "db", "log", "conf"};
  const std::string ext = Extension(file_name);
  for (const char* e : kRefused)
    if (ext == e) return true;
  return false;
}

std::optional<StaticFile> StaticFiles::Open(std::string_view raw_path) const {
  // Each component is decoded on its own, so an escaped "/" cannot join two of them.
  std::filesystem::path relative;
  std::string last;
  while (!raw_path.empty()) {
    const size_t slash = raw_path.find('/');
    const std::string_view raw_part = raw_path.substr(0, slash);
    raw_path = slash == std::string_view::npos ? std::string_view() : raw_path.substr(slash + 1);
    if (raw_part.empty()) continue;
    std::optional<std::string> part = DecodeUrlPath(raw_part);
    if (!part || !AllowedComponent(*part)) return std::nullopt;
    relative /= *part;
    last = std::move(*part);
  }
  if (last.empty() || IsRefused(last)) return std::nullopt;

  // The real location must still lie inside the folder once every symbolic link is followed, and
  // must itself pass the same tests (a link inside the folder to a refused file is refused).
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(root_, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path real = std::filesystem::canonical(root / relative, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path inside = real.lexically_relative(root);
  if (inside.empty() || inside == ".") return std::nullopt;
  for (const std::filesystem::path& part : inside)
    if (!AllowedComponent(part.native())) return std::nullopt;
  if (IsRefused(real.filename().native())) return std::nullopt;

  UniqueFd fd(::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  StaticFile file;
  file.fd = std::move(fd);
  file.content_type = ContentType(last);
  file.size = static_cast<uint64_t>(st.st_size);
  file.modified = st.st_mtime;
  return file;
}

}  // namespace kestro::host
