// Serving the site folder's files.
#include "host/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "host/request_rules.h"

namespace kestro::host {

namespace {

// The longest relative path whose resolution is remembered, and how many are: a bound on the
// memory that requests for many spellings of the same files can take.
constexpr size_t kLongestRemembered = 1024;
constexpr size_t kMostRemembered = 1024;

struct FileType {
  const char* extension;
  const char* content_type;
  bool passive;  // shown as a style sheet, script, picture, font or text, never as a document
};

constexpr FileType kFileTypes[] = {
    {"html", "text/html", false},
    {"htm", "text/html", false},
    {"css", "text/css", true},
    {"js", "application/javascript", true},
    {"txt", "text/plain", true},
    {"xml", "text/xml", false},
    {"json", "application/json", false},
    {"gif", "image/gif", true},
    {"png", "image/png", true},
    {"jpg", "image/jpeg", true},
    {"jpeg", "image/jpeg", true},
    {"bmp", "image/bmp", true},
    {"ico", "image/x-icon", true},
    {"svg", "image/svg+xml", false},  // a picture that runs scripts when opened alone
    {"webp", "image/webp", true},
    {"swf", "application/x-shockwave-flash", false},
    {"flv", "video/x-flv", false},
    {"mp3", "audio/mpeg", false},
    {"mp4", "video/mp4", false},
    {"pdf", "application/pdf", false},
    {"zip", "application/zip", false},
    {"woff", "font/woff", true},
    {"woff2", "font/woff2", true},
};

std::string Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext;
  for (char c : name.substr(dot + 1))
    ext += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return ext;
}

const FileType* TypeOf(std::string_view file_name) {
  const std::string ext = Extension(file_name);
  for (const FileType& t : kFileTypes)
    if (ext == t.extension) return &t;
  return nullptr;
}

// A path component that may be served: no dot file (which also rules out "." and ".."), no
// separator of either kind smuggled in through an escape.
bool AllowedComponent(std::string_view part) {
  return !part.empty() && part.front() != '.' && part.find('/') == std::string_view::npos &&
         part.find('\\') == std::string_view::npos;
}

// The regular file at `real`, which must not itself be a link; `st` describes it.
UniqueFd OpenRegular(const char* real, struct stat& st) {
  UniqueFd fd(::open(real, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

StaticFile Described(UniqueFd fd, const struct stat& st, std::string_view url_name) {
  StaticFile file;
  file.fd = std::move(fd);
  file.content_type = StaticFiles::ContentType(url_name);
  file.sandboxed = !StaticFiles::IsPassive(url_name);
  file.size = static_cast<uint64_t>(st.st_size);
  file.modified = st.st_mtime;
  return file;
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

StaticFiles::StaticFiles(std::filesystem::path root, Clock clock)
    : root_(std::move(root)), clock_(std::move(clock)) {}

std::string StaticFiles::ContentType(std::string_view file_name) {
  const FileType* t = TypeOf(file_name);
  return t ? t->content_type : "application/octet-stream";
}

bool StaticFiles::IsPassive(std::string_view file_name) {
  const FileType* t = TypeOf(file_name);
  return t && t->passive;
}

bool StaticFiles::IsRefused(std::string_view file_name) {
  static const char* const kRefused[] = {"asp", "asa", "inc", "mdb", "db", "log", "conf"};
  const std::string ext = Extension(file_name);
  for (const char* e : kRefused)
    if (ext == e) return true;
  return false;
}

std::shared_ptr<const StaticFiles::Resolved> StaticFiles::Remembered(
    const std::string& relative, std::chrono::steady_clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = resolved_.find(relative);
  if (it == resolved_.end()) return nullptr;
  if (now - it->second->checked >= kRecheckAfter) {
    resolved_.erase(it);
    return nullptr;
  }
  return it->second;
}

void StaticFiles::Forget(const std::string& relative) const {
  std::lock_guard<std::mutex> lock(mutex_);
  resolved_.erase(relative);
}

void StaticFiles::Remember(const std::string& relative,
                           std::shared_ptr<const Resolved> resolved) const {
  if (relative.size() > kLongestRemembered) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (resolved_.size() >= kMostRemembered && !resolved_.count(relative)) resolved_.clear();
  resolved_[relative] = std::move(resolved);
}

std::optional<StaticFile> StaticFiles::Open(std::string_view raw_path) const {
  // Each component is decoded on its own, so an escaped "/" cannot join two of them.
  std::string relative;
  std::string last;
  while (!raw_path.empty()) {
    const size_t slash = raw_path.find('/');
    const std::string_view raw_part = raw_path.substr(0, slash);
    raw_path = slash == std::string_view::npos ? std::string_view() : raw_path.substr(slash + 1);
    if (raw_part.empty()) continue;
    std::optional<std::string> part = DecodeUrlPath(raw_part);
    if (!part || !AllowedComponent(*part)) return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += *part;
    last = std::move(*part);
  }
  if (last.empty() || IsRefused(last)) return std::nullopt;

  // A recent resolution holds while its name still opens the very file that passed the tests
  // below; a file removed, replaced or turned into a link is resolved again.
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  struct stat st {};
  if (const std::shared_ptr<const Resolved> known = Remembered(relative, now)) {
    UniqueFd fd = OpenRegular(known->real.c_str(), st);
    if (fd.get() >= 0 && st.st_dev == known->device && st.st_ino == known->inode)
      return Described(std::move(fd), st, last);
    Forget(relative);
  }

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

  UniqueFd fd = OpenRegular(real.c_str(), st);
  if (fd.get() < 0) return std::nullopt;
  Remember(relative,
           std::make_shared<const Resolved>(Resolved{real.native(), st.st_dev, st.st_ino, now}));
  return Described(std::move(fd), st, last);
}

}  // namespace kestro::host
