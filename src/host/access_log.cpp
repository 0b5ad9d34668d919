// The access-log lines, their time stamp and their blocks.
#include "host/access_log.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <ctime>

namespace kestro::host {

namespace {

constexpr size_t kBlockBytes = 32 * 1024;
constexpr std::chrono::milliseconds kFlushAfter{100};

}  // namespace

AccessLogBlock::AccessLogBlock(int fd, boost::asio::any_io_executor executor)
    : fd_(fd), timer_(std::move(executor)) {}

AccessLogBlock::~AccessLogBlock() {
  Flush();
}

void AccessLogBlock::Add(std::string_view remote, std::string_view method, std::string_view path,
                         unsigned status, uint64_t bytes, double ms) {
  if (fd_ < 0) return;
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
  block_ += stamp;
  block_ += ' ';
  block_ += remote;
  block_ += ' ';
  block_ += method.empty() ? std::string_view("-") : method;
  block_ += ' ';
  block_ += path.empty() ? std::string_view("-") : path;
  // " status bytes 1.23ms\n", formatted without printf's locale and format parsing.
  char tail[80];
  char* p = tail;
  char* const end = tail + sizeof tail - 4;
  *p++ = ' ';
  p = std::to_chars(p, end, status).ptr;
  *p++ = ' ';
  p = std::to_chars(p, end, bytes).ptr;
  *p++ = ' ';
  p = std::to_chars(p, end, ms, std::chars_format::fixed, 2).ptr;
  *p++ = 'm';
  *p++ = 's';
  *p++ = '\n';
  block_.append(tail, p);
  if (block_.size() >= kBlockBytes) return Flush();
  if (!timer_set_) {
    timer_set_ = true;
    timer_.expires_after(kFlushAfter);
    timer_.async_wait([this](const boost::system::error_code& ec) {
      timer_set_ = false;
      if (!ec) Flush();
    });
  }
}

void AccessLogBlock::Flush() noexcept {
  if (fd_ < 0 || block_.empty()) return;
  // A full or closed standard output never stops the server; a short write loses the rest.
  for (size_t done = 0; done < block_.size();) {
    const ssize_t n = ::write(fd_, block_.data() + done, block_.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  block_.clear();
}

}  // namespace kestro::host
