// The body budget: one atomic count of the bytes set aside, never past the limit.
#include "host/body_budget.h"

namespace kestro::host {

BodyBudget::Hold::~Hold() {
  if (budget_) budget_->used_.fetch_sub(bytes_);
}

std::optional<BodyBudget::Hold> BodyBudget::Take(size_t bytes) {
  size_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return std::nullopt;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return Hold(this, bytes);
}

}  // namespace kestro::host
