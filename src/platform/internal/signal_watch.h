// Delivers chosen POSIX signals to a callback on an ordinary thread (self-pipe: the
// async handler only writes the signal number to a pipe). One watch at a time per
// process; the previous dispositions come back when the watch is destroyed.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/error.h"

namespace platform::internal {

class SignalWatch {
 public:
  // Installs handlers for `signals` and starts the thread that calls `onSignal(signo)`.
  // Fails when another watch is active or the OS refuses a pipe or a handler.
  [[nodiscard]] static core::Result<std::unique_ptr<SignalWatch>> Start(std::vector<int> signals,
                                                                        std::function<void(int)> onSignal);
  // Restores the previous handlers, stops and joins the thread.
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  SignalWatch() = default;
  void Loop();

  std::vector<int> signals_;
  std::vector<char> saved_;  // the previous sigaction records, opaque here
  std::function<void(int)> onSignal_;
  int sigRead_ = -1;
  int sigWrite_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::thread thread_;
};

}  // namespace platform::internal
