// The access log: one line per request on its own descriptor (standard output by default): time,
// client, method, path with the query string as sent (at most 1,000 bytes of it; never a body or a
// cookie), status, body bytes and milliseconds.
//
// Each I/O thread gathers its lines in a block of its own and writes the block with one write():
// when it passes 32 KB, 100 ms after its first line, and at the stop. Lines never mix, and a busy
// host makes one write for many requests. A crash loses at most the last 100 ms of lines of each
// I/O thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestro::host {

// The longest query string an access-log line shows.
inline constexpr size_t kLoggedQueryBytes = 1000;

// One I/O thread's block of lines; used only on that thread.
class AccessLogBlock {
 public:
  // `fd` -1 writes nothing. The flush timer runs on `executor`, the I/O thread's own.
  AccessLogBlock(int fd, boost::asio::any_io_executor executor);
  ~AccessLogBlock();  // Flush()
  AccessLogBlock(const AccessLogBlock&) = delete;
  AccessLogBlock& operator=(const AccessLogBlock&) = delete;

  void Add(std::string_view remote, std::string_view method, std::string_view path, unsigned status,
           uint64_t bytes, double ms);
  void Flush() noexcept;

 private:
  int fd_;
  std::string block_;
  boost::asio::steady_timer timer_;
  bool timer_set_ = false;
};

}  // namespace kestro::host
