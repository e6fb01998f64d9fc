#include "backend/pauser.h"

#include <gtest/gtest.h>

namespace backend {
namespace {

TEST(PauserTest, ChangesSignalEverySubscriberOnce) {
  Pauser p;
  auto a = p.Subscribe();
  auto b = p.Subscribe();
  EXPECT_FALSE(p.Get());

  p.Set(false);  // no change: nobody is signalled
  EXPECT_FALSE(a->TryNotify());

  p.Set(true);
  p.Set(false);
  p.Set(true);
  EXPECT_TRUE(p.Get());
  for (auto* q : {a.get(), b.get()}) {
    EXPECT_TRUE(q->TryNotify());
    EXPECT_FALSE(q->TryNotify()) << "a queue holds at most one signal";
    EXPECT_EQ(q->Get(), std::optional<bool>(true));
  }

  auto late = p.Subscribe();
  EXPECT_FALSE(late->TryNotify()) << "a new subscriber sees only later changes";
}

}  // namespace
}  // namespace backend
