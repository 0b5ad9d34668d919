// The error log: one line per trapped error, appended to "PandrelLog.Log" in the log folder.
//
// Each line is the local date and time, four blanks, the message and CR LF, written with one
// write() to a file opened with O_APPEND, so lines of concurrent requests never mix. Line breaks
// inside a message become blanks. A log folder that has gone is made again.
//
// A line the file does not take (a full disk, a file or folder that cannot be written) goes whole
// to standard error instead, after the log's path and the system's reason, so the operator keeps
// the record. At most ten such lines go out in a second; those past that are counted, and the
// count goes out once a minute.
//
// The file is bounded: once a line takes it past `limit_bytes`, it is renamed to
// "PandrelLog.Log.1" (replacing the one before) and the next line starts a new file, so the log
// never takes more than about twice the limit on disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

class ErrorLog {
 public:
  static constexpr size_t kDefaultLimit = 16 * 1024 * 1024;
  // Lines that may go to the fallback in one second.
  static constexpr int kFallbackLinesPerSecond = 10;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `fallback_fd` takes the lines the file does not (standard error by default); the clock that
  // paces them is the steady clock when empty.
  explicit ErrorLog(std::filesystem::path folder, size_t limit_bytes = kDefaultLimit,
                    int fallback_fd = 2, Clock clock = {});
  void Append(std::string_view message) const noexcept;
  std::filesystem::path path() const { return folder_ / "PandrelLog.Log"; }
  // Where the previous file goes once the log passes its limit.
  std::filesystem::path previous_path() const { return folder_ / "PandrelLog.Log.1"; }

 private:
  // Appends `line` to the file; the errno of the failure, or 0.
  int Write(const std::string& line) const;
  void Rotate(int fd) const;
  void Fallback(const std::string& line, int error) const;

  std::filesystem::path folder_;
  size_t limit_;
  int fallback_fd_;
  Clock clock_;
  mutable std::mutex rotating_;

  // The pace of the fallback.
  mutable std::mutex falling_back_;
  mutable std::chrono::steady_clock::time_point second_start_{};
  mutable int lines_this_second_ = 0;
  mutable size_t left_out_ = 0;
  mutable std::optional<std::chrono::steady_clock::time_point> counting_since_;
};

}  // namespace kestro
