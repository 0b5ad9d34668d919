// Appending to the error log.
#include "common/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/variant.h"

namespace kestro {

ErrorLog::ErrorLog(std::filesystem::path folder) : folder_(std::move(folder)) {}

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
    ::close(fd);
  } catch (...) {
    // Logging never fails its caller.
  }
}

}  // namespace kestro
