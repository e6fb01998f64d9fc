#include "platform/internal/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fs.h"

namespace platform::internal {
namespace {

TEST(OsErrorPosixTest, ClassifiesAndLowerCases) {
  struct Case {
    int code;
    bool notExist, permission;
  } cases[] = {{ENOENT, true, false}, {EACCES, false, true}, {EPERM, false, true}, {ENOSPC, false, false}};
  for (const auto& c : cases) {
    core::Error err = OsError("open", "/x", c.code);
    EXPECT_EQ(err.Is(ErrNotExist()), c.notExist) << err.Text();
    EXPECT_EQ(err.Is(ErrPermission()), c.permission) << err.Text();
    ASSERT_EQ(err.Text().rfind("open /x: ", 0), 0u) << err.Text();
    char first = err.Text()[9];
    EXPECT_FALSE(first >= 'A' && first <= 'Z') << err.Text();
  }
  EXPECT_EQ(OsError("open", "/x", ENOENT).Text(), "open /x: no such file or directory");
  EXPECT_EQ(OsError("unable to wait", ENOSPC).Text(), "unable to wait: no space left on device");
}

}  // namespace
}  // namespace platform::internal
