// The memory that request bodies being received, or held by the requests that run, may take
// together. A request sets its body's size aside before the body is read (the announced length,
// or for a chunked body the most it may send) and gives it back when its page has run. Any thread
// may take and give back; nothing waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace kestro::host {

class BodyBudget {
 public:
  explicit BodyBudget(size_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Bytes set aside, given back when it is destroyed.
  class Hold {
   public:
    Hold(Hold&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold();

    size_t bytes() const { return bytes_; }

   private:
    friend class BodyBudget;
    Hold(BodyBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_;
    size_t bytes_;
  };

  // nullopt when `bytes` more would pass the limit.
  std::optional<Hold> Take(size_t bytes);

  size_t used() const { return used_.load(std::memory_order_relaxed); }
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

}  // namespace kestro::host
