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
      {PathStyle::Windows, "C:\\ProgramData\\Tavenrick\\", "C:\\ProgramData\\Tavenrick"},
      {PathStyle::Windows, "C:/a//b/./c/../d", "C:\\a\\b\\d"},
      {PathStyle::Windows, "C:", "C:."},
      {PathStyle::Windows, "\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
      {PathStyle::Posix, "/etc//tavenrick/", "/etc/tavenrick"},
      {PathStyle::Posix, "/a/b/../../..", "/"},
      {PathStyle::Posix, "a/../../b", "../b"},
      {PathStyle::Posix, "C:\\x\\..", "C:\\x\\.."},
      {PathStyle::Posix, "", "."},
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
      {PathStyle::Posix, "/a", "b", '/', "/a/b"},
      {PathStyle::Posix, "/a/", "b", '/', "/a/b"},
      {PathStyle::Posix, "/a//./", "b", '/', "/a//./b"},
      {PathStyle::Posix, "", "b", '/', "b"},
      {PathStyle::Windows, "C:\\x", "b", '/', "C:\\x/b"},
      {PathStyle::Windows, "C:\\x\\", "b", '/', "C:\\x\\b"},
      {PathStyle::Windows, "C:\\x", "b", '\\', "C:\\x\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(AppendPath(c.style, c.dir, c.name, c.sep), c.want) << c.dir << " + " << c.name;
}

}  // namespace
}  // namespace pathtext
