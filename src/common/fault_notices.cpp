// The host's failure notices on standard error.
#include "common/fault_notices.h"

#include <unistd.h>

#include <string>

namespace kestro {

FaultNotices::FaultNotices(int fd, Clock clock) : fd_(fd), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void FaultNotices::Report(PreludeFailure kind, std::string_view message) noexcept {
  try {
    const auto now = clock_();
    {
      std::lock_guard lock(mu_);
      auto& last = last_[static_cast<size_t>(kind)];
      if (last && now - *last < std::chrono::minutes(1)) return;
      last = now;
    }
    std::string line = kind == PreludeFailure::Connection
                           ? "kestro: 503: the database cannot be reached: "
                           : "kestro: 503: the configuration row cannot be read: ";
    for (char c : message)
      line += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
    line += '\n';
    const ssize_t written = ::write(fd_, line.data(), line.size());
    (void)written;  // a closed standard error never stops a page
  } catch (...) {
    // Out of memory: the notice is lost, as a failure to log is.
  }
}

}  // namespace kestro
