// The queue between the service manager's control handler and the service's request
// loop, the same on every OS.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "core/context.h"
#include "platform/service.h"

namespace platform::internal {

class RequestQueue {
 public:
  // Adds a request and wakes a waiting Next. Thread-safe.
  void Push(ServiceRequest r);
  // Blocks until a request is queued and takes it; nullopt once `ctx` has ended first.
  std::optional<ServiceRequest> Next(const core::Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ServiceRequest> queue_;
};

}  // namespace platform::internal
