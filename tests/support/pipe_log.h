// A pipe standing in for a host's log descriptor (access log, failure notices): hand writer() to
// the host, then Read() what it wrote once it is done writing.
#pragma once

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kestro::testing {

class PipeLog {
 public:
  PipeLog() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
  }
  ~PipeLog() {
    CloseWriter();
    ::close(fds_[0]);
  }
  PipeLog(const PipeLog&) = delete;
  PipeLog& operator=(const PipeLog&) = delete;

  int writer() const { return fds_[1]; }
  // Everything written so far; the writing end is closed first, so nothing more can come.
  std::string Read() {
    CloseWriter();
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  void CloseWriter() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2];
};

}  // namespace kestro::testing
