// A one-slot mailbox between tasks: the latest published value plus a pending-signal
// flag of capacity one. Several publications between two reads leave one signal and
// the last value; a reader woken by a signal always finds a value.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/context.h"

namespace core {

template <typename T>
class Notifier {
 public:
  // Publishes `value`, then raises the signal if none is pending.
  void Set(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(value);
    signal_ = true;
    cv_.notify_all();
  }

  // The latest published value, or nullopt when none is published.
  std::optional<T> Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }

  // Waits for the pending signal and consumes it. Returns an empty Error when a signal
  // was taken, or ctx.Err() when the context ended first (no signal is consumed then).
  Error WaitNotify(const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    Error err = ctx.WaitFor(lock, cv_, [this] { return signal_; });
    if (err) return err;
    signal_ = false;
    return Error();
  }

  // Takes a pending signal without waiting; true when one was pending.
  bool TryNotify() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(signal_, false);
  }

  // Removes the published value and any pending signal.
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    value_.reset();
    signal_ = false;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool signal_ = false;
};

}  // namespace core
