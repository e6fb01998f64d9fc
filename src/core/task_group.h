// A group of threads that share a derived context; the first error returned by any
// of them cancels the others and is the group's result.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/context.h"

namespace core {

class TaskGroup {
 public:
  // Derives the group's context from `parent`.
  explicit TaskGroup(const Context& parent);
  // Joins every thread still running (cancelling nothing): always call Wait first.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The context handed to the tasks; cancelled on the first error and after Wait.
  const Context& Ctx() const { return ctx_; }
  // Starts `fn(Ctx())` on a new thread.
  void Go(std::function<Error(const Context&)> fn);
  // Blocks until every task has returned; returns the first error, if any.
  Error Wait();

 private:
  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;
  Error first_;
  std::vector<std::thread> threads_;
};

}  // namespace core
