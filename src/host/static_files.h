// The site folder's files, as the HTTP host serves them.
//
// Only regular files inside the folder are served: no listing, no dot files, no ".." and no
// symbolic link that leads out of the folder, and never a script, include, database, settings or
// log file (.asp .asa .inc .mdb .db .log .conf), which the old host never gave out either.
//
// Files reach the folder by ways Kestro does not watch (the site's upload handlers write into it),
// so a file a browser would open as a document (a page, a picture drawn by script, anything not
// plainly a style sheet, script, picture, font or text) must not run as the console's origin: it
// is marked to be served in a sandbox.
//
// Following every symbolic link of a path costs a readlink per component, so what a path resolved
// to is remembered: each request still opens the file by its resolved name and checks that it is
// the very file that was resolved (a file removed or replaced is seen at once), and the links
// along the path are followed again once the resolution is a second old.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestro::host {

// An open file descriptor, closed when the owner goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct StaticFile {
  UniqueFd fd;
  std::string content_type;
  uint64_t size = 0;
  std::time_t modified = 0;
  // A browser would run it as a document: it must be served with a sandbox policy, so that it
  // runs in an opaque origin of its own.
  bool sandboxed = false;
};

class StaticFiles {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // How long a path's resolution is trusted before its links are followed again.
  static constexpr std::chrono::milliseconds kRecheckAfter{1000};

  // `clock` tells the age of a resolution; the steady clock when empty.
  explicit StaticFiles(std::filesystem::path root, Clock clock = {});

  // The file that a URL path (as sent, still percent-encoded) names; nullopt means 404.
  std::optional<StaticFile> Open(std::string_view raw_path) const;

  // The content type of a file name's extension; application/octet-stream when unknown.
  static std::string ContentType(std::string_view file_name);
  // True when a browser would show a file of that name as nothing but a style sheet, script,
  // picture, font or plain text; every other file is served sandboxed.
  static bool IsPassive(std::string_view file_name);
  // True for the extensions that are never served.
  static bool IsRefused(std::string_view file_name);

 private:
  struct Resolved {
    std::string real;  // the absolute path with every link followed
    dev_t device = 0;  // the file found there when it was resolved
    ino_t inode = 0;
    std::chrono::steady_clock::time_point checked;
  };

  std::shared_ptr<const Resolved> Remembered(const std::string& relative,
                                             std::chrono::steady_clock::time_point now) const;
  void Remember(const std::string& relative, std::shared_ptr<const Resolved> resolved) const;
  void Forget(const std::string& relative) const;

  std::filesystem::path root_;
  Clock clock_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const Resolved>> resolved_;
};

}  // namespace kestro::host
