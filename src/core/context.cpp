#include "core/context.h"

#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace core {
namespace internal {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<Clock::time_point> deadline;
  std::map<unsigned long, std::function<void()>> callbacks;
  unsigned long next_id = 1;
  bool firing = false;
  std::thread::id firing_thread;
  DoneRegistration parent_link;  // keeps the parent's callback registered while we live

  void Cancel(const Error& e) {
    std::map<unsigned long, std::function<void()>> fns;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (err) return;
      err = e;
      fns.swap(callbacks);
      firing = true;
      firing_thread = std::this_thread::get_id();
      cv.notify_all();
    }
    for (auto& [id, fn] : fns) fn();
    {
      std::lock_guard<std::mutex> lock(mu);
      firing = false;
      cv.notify_all();
    }
  }
};

namespace {

// One thread for all deadlines: expires contexts whose deadline has passed.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  void Add(Clock::time_point when, const std::shared_ptr<ContextState>& s) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    queue_.push(Entry{when, s});
    cv_.notify_all();
  }

  ~DeadlineTimer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  DeadlineTimer() { (void)ErrDeadlineExceeded(); }  // outlive the sentinel's users

  struct Entry {
    Clock::time_point when;
    std::weak_ptr<ContextState> state;
    bool operator>(const Entry& o) const { return when > o.when; }
  };

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = queue_.top().when;
      if (Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      auto state = queue_.top().state.lock();
      queue_.pop();
      if (!state) continue;
      lock.unlock();
      state->Cancel(ErrDeadlineExceeded());
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
  std::thread thread_;
  bool stop_ = false;
};

}  // namespace
}  // namespace internal

using internal::ContextState;

DoneRegistration::DoneRegistration(DoneRegistration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { Reset(); }

void DoneRegistration::Reset() {
  if (!state_) return;
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->callbacks.erase(id_) == 0 && state_->firing && state_->firing_thread != std::this_thread::get_id()) {
    state_->cv.wait(lock, [&] { return !state_->firing; });
  }
  lock.unlock();
  state_.reset();
  id_ = 0;
}

Context::Context() : Context(Background()) {}

Context Context::Background() {
  static const std::shared_ptr<ContextState> background = std::make_shared<ContextState>();
  return Context(background);
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<ContextState>();
  {
    std::lock_guard<std::mutex> lock(parent.state_->mu);
    s->deadline = parent.state_->deadline;
  }
  std::weak_ptr<ContextState> weak = s;
  s->parent_link = parent.OnDone([weak, parent_state = std::weak_ptr<ContextState>(parent.state_)] {
    auto child = weak.lock();
    auto p = parent_state.lock();
    if (!child || !p) return;
    Error e;
    {
      std::lock_guard<std::mutex> lock(p->mu);
      e = p->err;
    }
    child->Cancel(e ? e : ErrCanceled());
  });
  CancelFunc cancel = [weak] {
    if (auto child = weak.lock()) child->Cancel(ErrCanceled());
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  bool own = false;
  {
    std::lock_guard<std::mutex> lock(ctx.state_->mu);
    if (!ctx.state_->deadline || deadline < *ctx.state_->deadline) {
      ctx.state_->deadline = deadline;
      own = true;
    }
  }
  if (own) {
    if (Clock::now() >= deadline) {
      ctx.state_->Cancel(ErrDeadlineExceeded());
    } else {
      internal::DeadlineTimer::Get().Add(deadline, ctx.state_);
    }
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Error Context::Err() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline;
}

void Context::Wait() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [&] { return static_cast<bool>(state_->err); });
}

Error Context::Sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait_until(lock, until, [&] { return static_cast<bool>(state_->err); });
  return state_->err;
}

Error Context::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       const std::function<bool()>& pred) const {
  std::mutex* mu = lock.mutex();
  // The flag is guarded by `mu`, so a wake-up between the check and the wait is never lost.
  auto done = std::make_shared<bool>(false);
  lock.unlock();
  auto reg = OnDone([mu, &cv, done] {
    std::lock_guard<std::mutex> g(*mu);
    *done = true;
    cv.notify_all();
  });
  lock.lock();
  cv.wait(lock, [&] { return *done || pred(); });
  const bool satisfied = pred();
  // Unregister without holding `mu`: a callback that is firing needs it to finish.
  lock.unlock();
  reg.Reset();
  Error e = satisfied ? Error() : Err();
  lock.lock();
  return e;
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->err) {
    lock.unlock();
    fn();
    return DoneRegistration();
  }
  unsigned long id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(fn));
  return DoneRegistration(state_, id);
}

}  // namespace core
