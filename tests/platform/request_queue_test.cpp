#include "platform/internal/request_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform::internal {
namespace {

TEST(RequestQueueTest, RequestsComeOutInTheOrderPushed) {
  RequestQueue q;
  q.Push(ServiceRequest::kInterrogate);
  q.Push(ServiceRequest::kStop);
  EXPECT_EQ(q.Next(core::Context()), ServiceRequest::kInterrogate);
  EXPECT_EQ(q.Next(core::Context()), ServiceRequest::kStop);
}

TEST(RequestQueueTest, EndedContextGivesNothingWhenEmpty) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  RequestQueue q;
  EXPECT_EQ(q.Next(ctx), std::nullopt);
}

// A request pushed by the manager's thread wakes the loop waiting for it.
TEST(RequestQueueTest, PushWakesAWaitingNext) {
  RequestQueue q;
  std::optional<ServiceRequest> got;
  std::thread loop([&] { got = q.Next(core::Context()); });
  q.Push(ServiceRequest::kShutdown);
  loop.join();
  EXPECT_EQ(got, ServiceRequest::kShutdown);
}

}  // namespace
}  // namespace platform::internal
