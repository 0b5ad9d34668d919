// Appending to the error log, moving it aside when it passes its limit, and the fallback to
// standard error when it cannot be written.
#include "common/error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/variant.h"

namespace kestro {

ErrorLog::ErrorLog(std::filesystem::path folder, size_t limit_bytes, int fallback_fd, Clock clock)
    : folder_(std::move(folder)),
      limit_(limit_bytes),
      fallback_fd_(fallback_fd),
      clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void ErrorLog::Append(std::string_view message) const noexcept {
  try {
    const DateTime now = DateTime::Now();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d    ", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    std::string line = stamp;
    for (char c : message)
      line += (c == '\r' || c == '\n') ? ' ' : c;
    line += "\r\n";
    if (const int error = Write(line); error != 0) Fallback(line, error);
  } catch (...) {
    // Logging never fails its caller.
  }
}

int ErrorLog::Write(const std::string& line) const {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = ::open(path().c_str(), kFlags, 0640);
  if (fd < 0 && errno == ENOENT) {
    // The folder was removed while serving; the log goes on in a new one.
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    fd = ::open(path().c_str(), kFlags, 0640);
  }
  if (fd < 0) return errno;
  int error = 0;
  const ssize_t written = ::write(fd, line.data(), line.size());
  if (written < 0) {
    error = errno;
  } else if (static_cast<size_t>(written) < line.size()) {
    // A file that took part of the line says why it takes no more when given the rest.
    const size_t rest = line.size() - static_cast<size_t>(written);
    const ssize_t more = ::write(fd, line.data() + written, rest);
    if (more < 0 || static_cast<size_t>(more) < rest) error = more < 0 ? errno : ENOSPC;
  }
  Rotate(fd);
  ::close(fd);
  return error;
}

// `fd` is the file just written to. Only the writer that still finds that very file under the
// log's name moves it, so two writers past the limit at once never move the new file too.
void ErrorLog::Rotate(int fd) const {
  struct stat written {};
  if (::fstat(fd, &written) != 0 || static_cast<size_t>(written.st_size) <= limit_) return;
  std::lock_guard lock(rotating_);
  struct stat current {};
  if (::stat(path().c_str(), &current) != 0 || current.st_ino != written.st_ino ||
      current.st_dev != written.st_dev)
    return;
  ::rename(path().c_str(), previous_path().c_str());
}

void ErrorLog::Fallback(const std::string& line, int error) const {
  const auto now = clock_();
  std::string text;
  {
    std::lock_guard lock(falling_back_);
    if (now - second_start_ >= std::chrono::seconds(1)) {
      second_start_ = now;
      lines_this_second_ = 0;
    }
    const bool passes = lines_this_second_ < kFallbackLinesPerSecond;
    if (passes) {
      ++lines_this_second_;
    } else {
      ++left_out_;
      if (!counting_since_) counting_since_ = now;
    }
    if (left_out_ > 0 && now - *counting_since_ >= std::chrono::minutes(1)) {
      text = "kestro: error log " + path().string() + ": " + std::to_string(left_out_) +
             " more lines could not be written and were left out\n";
      left_out_ = 0;
      counting_since_ = now;
    }
    if (!passes && text.empty()) return;
    if (passes) {
      text += "kestro: error log " + path().string() + ": " + std::strerror(error) + ": ";
      text.append(line, 0, line.size() - 2);  // without its CR LF
      text += '\n';
    }
  }
  const ssize_t written = ::write(fallback_fd_, text.data(), text.size());
  (void)written;  // nowhere left to say so
}

}  // namespace kestro
