// Appending to the error log, and moving it aside when it passes its limit.
#include "common/error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/variant.h"

namespace kestro {

ErrorLog::ErrorLog(std::filesystem::path folder, size_t limit_bytes)
    : folder_(std::move(folder)), limit_(limit_bytes) {}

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
    const int fd = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    Rotate(fd);
    ::close(fd);
  } catch (...) {
    // Logging never fails its caller.
  }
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

}  // namespace kestro
