// The access-log line and its time stamp.
#include "host/access_log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace kestro::host {

void WriteAccessLog(int fd, std::string_view remote, std::string_view method, std::string_view path,
                    unsigned status, uint64_t bytes, double ms) {
  if (fd < 0) return;
  // The stamp changes once a second; each thread formats it once a second (localtime_r takes a
  // process-wide lock).
  thread_local std::time_t stamp_second = -1;
  thread_local char stamp[32];
  const std::time_t now = std::time(nullptr);
  if (now != stamp_second) {
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    stamp_second = now;
  }
  std::string line;
  line.reserve(96 + path.size());
  line += stamp;
  line += ' ';
  line += remote;
  line += ' ';
  line += method.empty() ? std::string_view("-") : method;
  line += ' ';
  line += path.empty() ? std::string_view("-") : path;
  char tail[64];
  std::snprintf(tail, sizeof tail, " %u %llu %.2fms\n", status,
                static_cast<unsigned long long>(bytes), ms);
  line += tail;
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;  // a full or closed standard output never stops the server
}

}  // namespace kestro::host
