#include "pathtext/pathtext.h"

#include <gtest/gtest.h>

namespace pathtext {
namespace {

TEST(PathTextTest, CleanPath) {
  struct Case {
    PathStyle style;
    const char* in;
    const char* out;
  } cases[] = {
      {PathStyle::kWindows, "C:\\ProgramData\\Tavenrick\\", "C:\\ProgramData\\Tavenrick"},
      {PathStyle::kWindows, "C:/a//b/./c/../d", "C:\\a\\b\\d"},
      {PathStyle::kWindows, "C:", "C:."},
      {PathStyle::kWindows, "\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
      {PathStyle::kPosix, "/etc//tavenrick/", "/etc/tavenrick"},
      {PathStyle::kPosix, "/a/b/../../..", "/"},
      {PathStyle::kPosix, "a/../../b", "../b"},
      {PathStyle::kPosix, "C:\\x\\..", "C:\\x\\.."},
      {PathStyle::kPosix, "", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.style, c.in), c.out) << c.in;
}

TEST(PathTextTest, AppendPathChangesNothingButTheSeparatorBetween) {
  struct Case {
    PathStyle style;
    const char* dir;
    const char* name;
    char sep;
    const char* want;
  } cases[] = {
      {PathStyle::kPosix, "/a", "b", '/', "/a/b"},
      {PathStyle::kPosix, "/a/", "b", '/', "/a/b"},
      {PathStyle::kPosix, "/a//./", "b", '/', "/a//./b"},
      {PathStyle::kPosix, "", "b", '/', "b"},
      {PathStyle::kWindows, "C:\\x", "b", '/', "C:\\x/b"},
      {PathStyle::kWindows, "C:\\x\\", "b", '/', "C:\\x\\b"},
      {PathStyle::kWindows, "C:\\x", "b", '\\', "C:\\x\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(AppendPath(c.style, c.dir, c.name, c.sep), c.want) << c.dir << " + " << c.name;
}

}  // namespace
}  // namespace pathtext
