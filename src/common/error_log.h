// The error log: one line per trapped error, appended to "PandrelLog.Log" in the log folder.
//
// Each line is the local date and time, four blanks, the message and CR LF, written with one
// write() to a file opened with O_APPEND, so lines of concurrent requests never mix. Line breaks
// inside a message become blanks. A failure to log is ignored.
//
// The file is bounded: once a line takes it past `limit_bytes`, it is renamed to
// "PandrelLog.Log.1" (replacing the one before) and the next line starts a new file, so the log
// never takes more than about twice the limit on disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace kestro {

class ErrorLog {
 public:
  static constexpr size_t kDefaultLimit = 16 * 1024 * 1024;

  explicit ErrorLog(std::filesystem::path folder, size_t limit_bytes = kDefaultLimit);
  void Append(std::string_view message) const noexcept;
  std::filesystem::path path() const { return folder_ / "PandrelLog.Log"; }
  // Where the previous file goes once the log passes its limit.
  std::filesystem::path previous_path() const { return folder_ / "PandrelLog.Log.1"; }

 private:
  void Rotate(int fd) const;

  std::filesystem::path folder_;
  size_t limit_;
  mutable std::mutex rotating_;
};

}  // namespace kestro
