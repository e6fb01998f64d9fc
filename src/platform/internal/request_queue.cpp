#include "platform/internal/request_queue.h"

namespace platform::internal {

void RequestQueue::Push(ServiceRequest r) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(r);
  cv_.notify_all();
}

std::optional<ServiceRequest> RequestQueue::Next(const core::Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  if (ctx.WaitFor(lock, cv_, [this] { return !queue_.empty(); })) return std::nullopt;
  ServiceRequest r = queue_.front();
  queue_.pop_front();
  return r;
}

}  // namespace platform::internal
