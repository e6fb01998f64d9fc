// The pause state of the agent and its subscribers: whoever changes the state signals
// every subscriber, so that a pinger can report the change at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/notifier.h"

namespace backend {

// A signal queue of capacity one; its value is the pause state at the last signal.
using PauseQueue = core::Notifier<bool>;

class Pauser {
 public:
  // True while the agent is paused. Atomic read; never blocks.
  bool Get() const { return paused_.load(); }

  // A new signal queue that is signalled on every change of the pause state. The
  // Pauser keeps its own reference for as long as it lives.
  std::shared_ptr<PauseQueue> Subscribe();

  // Sets the pause state and, when it changed, signals every subscriber (several
  // changes before a subscriber looks leave one pending signal). Never blocks long.
  void Set(bool paused);

 private:
  std::atomic<bool> paused_{false};
  std::mutex mu_;  // guards pauseSubs_
  std::vector<std::shared_ptr<PauseQueue>> pauseSubs_;
};

}  // namespace backend
