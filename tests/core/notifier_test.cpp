#include "core/notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace core {
namespace {

using namespace std::chrono_literals;

TEST(NotifierTest, TwoPublicationsLeaveOneSignalAndTheLastValue) {
  Notifier<int> n;
  EXPECT_FALSE(n.Get().has_value());
  n.Set(1);
  n.Set(2);
  EXPECT_FALSE(n.WaitNotify(Context::Background()));
  EXPECT_EQ(n.Get().value(), 2);
  EXPECT_FALSE(n.TryNotify());
}

TEST(NotifierTest, ResetDropsValueAndSignal) {
  Notifier<std::string> n;
  n.Set("x");
  n.Reset();
  EXPECT_FALSE(n.Get().has_value());
  EXPECT_FALSE(n.TryNotify());
}

TEST(NotifierTest, WaitEndsWithContextOrPublication) {
  Notifier<int> n;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  EXPECT_TRUE(n.WaitNotify(ctx).Is(ErrDeadlineExceeded()));
  std::atomic<bool> waiting{false};
  std::thread t([&] {
    while (!waiting.load()) std::this_thread::yield();
    n.Set(7);
  });
  waiting = true;
  EXPECT_FALSE(n.WaitNotify(Context::Background()));
  EXPECT_EQ(n.Get().value(), 7);
  t.join();
  (void)cancel;
}

}  // namespace
}  // namespace core
