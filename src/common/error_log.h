// The error log: one line per trapped error, appended to "PandrelLog.Log" in the log folder.
//
// Each line is the local date and time, four blanks, the message and CR LF, written with one
// write() to a file opened with O_APPEND, so lines of concurrent requests never mix. Line breaks
// inside a message become blanks. A failure to log is ignored.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestro {

class ErrorLog {
 public:
  explicit ErrorLog(std::filesystem::path folder);
  void Append(std::string_view message) const noexcept;
  std::filesystem::path path() const { return folder_ / "PandrelLog.Log"; }

 private:
  std::filesystem::path folder_;
};

}  // namespace kestro
