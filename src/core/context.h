// Cancellation contexts: a tree of cancellation scopes with optional deadlines.
// Cancelling a context cancels every context derived from it. Waiters are woken at
// once when a context ends (no polling); deadlines are enforced by one timer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"

namespace core {

using Clock = std::chrono::steady_clock;

namespace internal {
struct ContextState;
}

// Calling it cancels the context it belongs to; safe from any thread, more than once.
using CancelFunc = std::function<void()>;

class Context;

// Unregisters its callback when destroyed (or on Reset). Move-only.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&&) noexcept;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration();
  // Unregisters now; after it returns the callback is not running and will not run.
  void Reset();

 private:
  friend class Context;
  DoneRegistration(std::shared_ptr<internal::ContextState> s, unsigned long id) : state_(std::move(s)), id_(id) {}
  std::shared_ptr<internal::ContextState> state_;
  unsigned long id_ = 0;
};

class Context {
 public:
  // The background context.
  Context();
  // The empty background context: never cancelled, no deadline.
  static Context Background();

  // A child that ends when `cancel` is called or when the parent ends.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends (deadline exceeded) at `deadline`, or earlier with its parent.
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
  // WithDeadline(parent, now + timeout).
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

  // Empty while the context is live; ErrCanceled() or ErrDeadlineExceeded() once it ended.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The effective deadline (the earliest of this context and its ancestors), if any.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends.
  void Wait() const;
  // Blocks for `d` or until the context ends; returns Err() (empty when `d` elapsed first).
  Error Sleep(Clock::duration d) const;
  // Blocks until `pred()` is true or the context ends. `pred` is evaluated under `lock`
  // of `mu`; whoever changes the predicate's state must notify `cv` while holding `mu`.
  // Returns Err() when the context ended first, else an empty Error.
  Error WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                const std::function<bool()>& pred) const;

  // Runs `fn` once when the context ends (at once, on this thread, if it already has).
  // The callback runs on the thread that cancels; it must be short and must not block.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<internal::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<internal::ContextState> state_;
};

}  // namespace core
