// The host's own lines on standard error: connections and requests it dropped, accept errors,
// connections closed or refused to stay within max_connections. A flood of one kind must not
// become a flood of lines, so each kind writes at most one line a minute; the next line of that
// kind, or the stop, says how many were left out meanwhile.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace kestro::host {

enum class HostNotice { dropped_connection, dropped_request, accept_error, connection_limit };

class HostNotices {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `fd` is where the lines go (-1: nowhere); the clock is the steady clock when empty.
  explicit HostNotices(int fd = 2, Clock clock = {});
  ~HostNotices();  // Flush()
  HostNotices(const HostNotices&) = delete;
  HostNotices& operator=(const HostNotices&) = delete;

  // "kestro: MESSAGE", unless a line of this kind was written less than a minute ago; then it is
  // only counted. Line breaks in the message become blanks.
  void Report(HostNotice kind, std::string_view message) noexcept;
  // One line per kind with lines left out since its last line, saying how many.
  void Flush() noexcept;

 private:
  struct Kind {
    std::optional<std::chrono::steady_clock::time_point> last;
    uint64_t left_out = 0;
  };
  void Write(std::string_view line) noexcept;

  int fd_;
  Clock clock_;
  std::mutex mu_;
  std::array<Kind, 4> kinds_;
};

}  // namespace kestro::host
