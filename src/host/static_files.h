// The site folder's files, as the HTTP host serves them.
//
// Only regular files inside the folder are served: no listing, no dot files, no ".." and no
// symbolic link that leads out of the folder, and never a script, include, database, settings or
// log file (.asp .asa .inc .mdb .db .log .conf), which the old host never gave out either.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
};

class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root);

  // The file that a URL path (as sent, still percent-encoded) names; nullopt means 404.
  std::optional<StaticFile> Open(std::string_view raw_path) const;

  // The content type of a file name's extension; application/octet-stream when unknown.
  static std::string ContentType(std::string_view file_name);
  // True for the extensions that are never served.
  static bool IsRefused(std::string_view file_name);

 private:
  std::filesystem::path root_;
};

}  // namespace kestro::host
