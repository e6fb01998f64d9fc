#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/task_group.h"

namespace core {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelPropagatesToChildrenNotParents) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [grandchild, cancelGrand] = Context::WithTimeout(child, 1h);
  cancelChild();
  EXPECT_TRUE(child.Err().Is(ErrCanceled()));
  EXPECT_TRUE(grandchild.Err().Is(ErrCanceled()));
  EXPECT_FALSE(parent.Err());
  cancelParent();
  cancelParent();  // twice is fine
  EXPECT_TRUE(parent.Err().Is(ErrCanceled()));
  (void)cancelGrand;
}

// Nothing but the deadline ends the wait: the test finishing at all is the proof.
TEST(ContextTest, DeadlineExpiresWithoutPollingAndIsToldApart) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  auto [child, cancelChild] = Context::WithCancel(ctx);
  child.Wait();
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded()));
  EXPECT_TRUE(child.Err().Is(ErrDeadlineExceeded()));
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());
  (void)cancel;
  (void)cancelChild;
}

TEST(ContextTest, ChildDeadlineNeverLaterThanParent) {
  auto [parent, c1] = Context::WithTimeout(Context::Background(), 1s);
  auto [child, c2] = Context::WithTimeout(parent, 1h);
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  (void)c1;
  (void)c2;
}

// A sleep of an hour ends only through its context: these tests finish at all only when
// a cancellation or a deadline wakes the sleeper.
TEST(ContextTest, SleepReturnsEarlyOnCancel) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> sleeping{false};
  std::thread t([&sleeping, c = cancel] {
    while (!sleeping.load()) std::this_thread::yield();
    c();
  });
  sleeping = true;
  Error err = ctx.Sleep(1h);
  EXPECT_TRUE(err.Is(ErrCanceled()));
  t.join();
  EXPECT_FALSE(Context::Background().Sleep(1ms));
}

TEST(ContextTest, SleepEndsAtAnAncestorsDeadline) {
  auto [parent, cancelParent] = Context::WithTimeout(Context::Background(), 30ms);
  auto [ctx, cancel] = Context::WithCancel(parent);
  EXPECT_TRUE(ctx.Sleep(1h).Is(ErrDeadlineExceeded()));
  (void)cancelParent;
  (void)cancel;
}

TEST(ContextTest, OnDoneRunsOnceAndNotAfterReset) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> fired{0}, dropped{0};
  auto reg = ctx.OnDone([&] { fired++; });
  auto reg2 = ctx.OnDone([&] { dropped++; });
  reg2.Reset();
  cancel();
  cancel();
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(dropped.load(), 0);
  auto late = ctx.OnDone([&] { fired++; });  // already done: runs at once
  EXPECT_EQ(fired.load(), 2);
}

TEST(TaskGroupTest, FirstErrorCancelsTheOthers) {
  TaskGroup g(Context::Background());
  g.Go([](const Context& ctx) {
    ctx.Wait();
    return Error::New("second");
  });
  g.Go([](const Context&) { return Error::New("first"); });
  Error err = g.Wait();
  EXPECT_EQ(err.Text(), "first");
  EXPECT_TRUE(g.Ctx().Done());
}

}  // namespace
}  // namespace core
