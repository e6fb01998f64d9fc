#include "core/task_group.h"

namespace core {

TaskGroup::TaskGroup(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

TaskGroup::~TaskGroup() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  cancel_();
}

void TaskGroup::Go(std::function<Error(const Context&)> fn) {
  threads_.emplace_back([this, fn = std::move(fn)] {
    Error err = fn(ctx_);
    if (err) {
      std::lock_guard<std::mutex> lock(mu_);
      if (!first_) {
        first_ = err;
        cancel_();
      }
    }
  });
}

Error TaskGroup::Wait() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  cancel_();
  std::lock_guard<std::mutex> lock(mu_);
  return first_;
}

}  // namespace core
