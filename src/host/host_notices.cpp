// The host's paced lines on standard error.
#include "host/host_notices.h"

#include <unistd.h>

#include <string>
#include <utility>

namespace kestro::host {

namespace {

// The index is the enumerator's value, as in kinds_, so the names must keep the order of
// HostNotice.
const char* KindName(size_t kind) {
  static const char* const kNames[] = {"dropped connection", "dropped request", "accept error",
                                       "connection limit"};
  return kNames[kind];
}

}  // namespace

HostNotices::HostNotices(int fd, Clock clock) : fd_(fd), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

// Writes the counts still held back, so fd_ must stay open until then.
HostNotices::~HostNotices() {
  Flush();
}

void HostNotices::Report(HostNotice kind, std::string_view message) noexcept {
  if (fd_ < 0) return;
  try {
    const auto now = clock_();
    uint64_t left_out = 0;
    {
      std::lock_guard lock(mu_);
      Kind& k = kinds_[static_cast<size_t>(kind)];
      // A left-out report does not move `last`, so a steady stream still gets a line a minute: of
      // reports at 0, 20, 59 and 60 s, the first is written, two are counted, and the fourth adds
      // "(2 more left out since the last line)".
      if (k.last && now - *k.last < std::chrono::minutes(1)) {
        ++k.left_out;
        return;
      }
      k.last = now;
      left_out = std::exchange(k.left_out, 0);
    }
    std::string line = "kestro: ";
    for (char c : message)
      line += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
    if (left_out > 0)
      line += " (" + std::to_string(left_out) + " more left out since the last line)";
    line += '\n';
    // Outside the lock, so a slow descriptor does not hold up other threads' counting.
    Write(line);
  } catch (...) {
    // Out of memory: the line is lost, as a failure to log is.
  }
}

void HostNotices::Flush() noexcept {
  if (fd_ < 0) return;
  try {
    for (size_t i = 0; i < kinds_.size(); ++i) {
      uint64_t left_out = 0;
      {
        std::lock_guard lock(mu_);
        // Zeroed as it is read, so no later line counts these again; `last` stays, and the minute
        // runs on.
        left_out = std::exchange(kinds_[i].left_out, 0);
      }
      if (left_out > 0)
        Write("kestro: " + std::to_string(left_out) + " more lines of kind \"" + KindName(i) +
              "\" left out since the last one\n");
    }
  } catch (...) {
  }
}

void HostNotices::Write(std::string_view line) noexcept {
  const ssize_t written = ::write(fd_, line.data(), line.size());
  (void)written;  // a closed standard error never stops the server
}

}  // namespace kestro::host
