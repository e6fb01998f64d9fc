#include "scanner/internal/paths.h"

#include <gtest/gtest.h>

namespace scanner {
namespace {

struct NormalizeCase {
  const char* name;
  PathStyle style;
  const char* root;
  const char* profile;
  const char* raw;
  const char* want;  // nullptr: "path is empty"
};

TEST(NormalizePathTest, Table) {
  const NormalizeCase cases[] = {
      {"tilde relative to profile", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "~/AppData/Local/Programs/Foo",
       "C:\\Users\\jane\\AppData\\Local\\Programs\\Foo"},
      {"leading backslash on system drive", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "\\Program Files\\Foo",
       "C:\\Program Files\\Foo"},
      {"other system drive", PathStyle::kWindows, "D:\\", "D:\\Users\\jane", "/Program Files/Foo",
       "D:\\Program Files\\Foo"},
      {"network share lands on the system drive", PathStyle::kWindows, "C:\\", "C:\\Users\\jane",
       "\\\\server\\share\\x", "C:\\server\\share\\x"},
      {"tilde alone is not expanded", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "~", "~"},
      {"tilde with user is not expanded", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "~jane/x", "~jane\\x"},
      {"quotes then blanks trimmed", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "\"  ~/a/b  '", "C:\\Users\\jane\\a\\b"},
      {"quotes inside outer blanks stay", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", " \"C:/x\" ", "\"C:\\x\""},
      {"dot and dotdot resolved", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "~/a/./b/../c//d/", "C:\\Users\\jane\\a\\c\\d"},
      {"dotdot stops at the root", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "/../../x", "C:\\x"},
      {"absolute drive path kept", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "E:\\Tools\\x\\", "E:\\Tools\\x"},
      {"relative path stays relative", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "AppData/x", "AppData\\x"},
      {"root alone", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "/", "C:\\"},
      {"blank", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "  ", nullptr},
      {"only quotes", PathStyle::kWindows, "C:\\", "C:\\Users\\jane", "\"''\"", nullptr},
      {"posix tilde", PathStyle::kPosix, "/", "/home/jane", "~/.config/app", "/home/jane/.config/app"},
      {"posix backslashes read as slashes", PathStyle::kPosix, "/", "/home/jane", "\\opt\\Foo\\", "/opt/Foo"},
      {"posix system root", PathStyle::kPosix, "/mnt/img/", "/mnt/img/home/jane", "/opt/x/../y", "/mnt/img/opt/y"},
      {"posix dotdot stops at root", PathStyle::kPosix, "/", "/home/jane", "/../etc", "/etc"},
      {"posix blank", PathStyle::kPosix, "/", "/home/jane", "", nullptr},
  };
  for (const auto& c : cases) {
    auto got = NormalizePath(c.style, c.root, c.profile, c.raw);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), "path is empty") << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(PathHelpersTest, CleanBaseDirExtension) {
  struct Case {
    PathStyle style;
    const char* path;
    const char* clean;
    const char* base;
    const char* dir;
    const char* ext;
  };
  const Case cases[] = {
      {PathStyle::kWindows, "C:\\Users\\jane\\mcp.JSON", "C:\\Users\\jane\\mcp.JSON", "mcp.JSON", "C:\\Users\\jane", ".JSON"},
      {PathStyle::kWindows, "C:/a/b/", "C:\\a\\b", "b", "C:\\a\\b", ""},
      {PathStyle::kWindows, "C:\\x", "C:\\x", "x", "C:\\", ""},
      {PathStyle::kWindows, "C:\\", "C:\\", "\\", "C:\\", ""},
      {PathStyle::kWindows, "\\\\host\\share\\f.toml", "\\\\host\\share\\f.toml", "f.toml", "\\\\host\\share\\", ".toml"},
      {PathStyle::kWindows, "..\\a\\..\\..\\b", "..\\..\\b", "b", "..\\..", ""},
      {PathStyle::kPosix, "/a/b.d/c", "/a/b.d/c", "c", "/a/b.d", ""},
      {PathStyle::kPosix, "a\\b.yaml", "a\\b.yaml", "a\\b.yaml", ".", ".yaml"},
      {PathStyle::kPosix, "", ".", ".", ".", ""},
      {PathStyle::kPosix, "/", "/", "/", "/", ""},
      {PathStyle::kPosix, "//x//y/.", "/x/y", ".", "/x/y", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CleanPath(c.style, c.path), c.clean);
    EXPECT_EQ(BaseName(c.style, c.path), c.base);
    EXPECT_EQ(DirName(c.style, c.path), c.dir);
    EXPECT_EQ(Extension(c.style, c.path), c.ext);
  }
  EXPECT_EQ(JoinPath(PathStyle::kWindows, "C:\\", "Users"), "C:\\Users");
  EXPECT_EQ(JoinPath(PathStyle::kPosix, "/root/", "home"), "/root/home");
  EXPECT_EQ(JoinPath(PathStyle::kPosix, "", "a/"), "a");
  EXPECT_EQ(JoinPath(PathStyle::kPosix, "", ""), "");
}

TEST(SplitPathTest, Table) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"owner/repo", {"owner", "repo"}},
      {" owner / repo /tree/main@v1/x", {"owner", "repo", "tree", "main"}},
      {"//a//", {"a"}},
      {"@x/y", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitPath(c.in), c.want) << c.in;
}

TEST(SystemRootTest, Flavours) {
  EXPECT_EQ(SystemRootFrom(PathStyle::kWindows, ""), "C:\\");
  EXPECT_EQ(SystemRootFrom(PathStyle::kWindows, "D:"), "D:\\");
  EXPECT_EQ(SystemRootFrom(PathStyle::kWindows, "E:\\"), "E:\\");
  EXPECT_EQ(UsersFolderFrom(PathStyle::kWindows, "C:\\"), "C:\\Users");
  EXPECT_EQ(SystemRootFrom(PathStyle::kPosix, ""), "/");
  EXPECT_EQ(SystemRootFrom(PathStyle::kPosix, "/srv/img"), "/srv/img/");
  EXPECT_EQ(UsersFolderFrom(PathStyle::kPosix, "/"), "/home");
  EXPECT_EQ(UsersFolderFrom(PathStyle::kPosix, "/srv/img/"), "/srv/img/home");
}

}  // namespace
}  // namespace scanner
