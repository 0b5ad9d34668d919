// The host's notice of a failure that a visitor sees only as a short text: when a page ends in one
// of the prelude's failure texts (the database cannot be reached, the configuration row cannot be
// read), one line goes to the host's standard error naming the failure and the engine's message.
// Each kind is written at most once a minute, so a site that is down says so without a line per
// page view. The error log keeps its own rule and stays silent there.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace kestro {

enum class PreludeFailure { Connection, Configuration };

class FaultNotices {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `fd` is where the lines go; the clock is the steady clock when empty.
  explicit FaultNotices(int fd = 2, Clock clock = {});

  // Writes the line unless one of this kind was written less than a minute ago. The message must
  // already be free of secrets; line breaks in it become blanks.
  void Report(PreludeFailure kind, std::string_view message) noexcept;

 private:
  int fd_;
  Clock clock_;
  std::mutex mu_;
  std::array<std::optional<std::chrono::steady_clock::time_point>, 2> last_;
};

}  // namespace kestro
