#include "core/error.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(ErrorTest, WrapBuildsTextAndKeepsChain) {
  Error base = Error::New("open x: no such file");
  Error wrapped = Wrap("unable to read token", base);
  EXPECT_EQ(wrapped.Text(), "unable to read token: open x: no such file");
  EXPECT_TRUE(wrapped.Is(base));
  EXPECT_FALSE(base.Is(wrapped));
  EXPECT_TRUE(wrapped.Cause().SameAs(base));
}

TEST(ErrorTest, SentinelsFoundAnywhereInChain) {
  Error e = Wrap("outer", Wrap("middle", ErrForbidden()));
  EXPECT_TRUE(e.Is(ErrForbidden()));
  EXPECT_FALSE(e.Is(ErrUnauthorized()));
  EXPECT_EQ(e.Text(), "outer: middle: forbidden");
  // Same text is not the same identity.
  EXPECT_FALSE(Error::New("forbidden").Is(ErrForbidden()));
  EXPECT_EQ(ErrDeadlineExceeded().Text(), "context deadline exceeded");
  EXPECT_EQ(ErrCanceled().Text(), "context canceled");
}

TEST(ErrorTest, EmptyErrorIsNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  EXPECT_FALSE(none.Is(ErrForbidden()));
  Result<int> r = 5;
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
  Result<int> bad = Error::New("x");
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace core
