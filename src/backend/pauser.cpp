#include "backend/pauser.h"

namespace backend {

std::shared_ptr<PauseQueue> Pauser::Subscribe() {
  auto q = std::make_shared<PauseQueue>();
  std::lock_guard<std::mutex> lock(mu_);
  pauseSubs_.push_back(q);
  return q;
}

void Pauser::Set(bool paused) {
  std::lock_guard<std::mutex> lock(mu_);
  if (paused_.exchange(paused) == paused) return;
  for (const auto& q : pauseSubs_) q->Set(paused);
}

}  // namespace backend
