// The places closed to followed links, in both path flavours.
#include "scanner/internal/links.h"

#include <gtest/gtest.h>

namespace scanner::internal {
namespace {

TEST(LinkBarriers, RootSystemFoldersAndOtherProfilesAreClosed) {
  const LinkBarriers posix = LinkBarriers::For(pathtext::PathStyle::kPosix, "/", {"/home/bob", "/root"});
  const LinkBarriers windows = LinkBarriers::For(pathtext::PathStyle::kWindows, "C:\\", {"C:\\Users\\Bob"});
  struct Case {
    const LinkBarriers* barriers;
    const char* target;
    const char* want;  // "" when the link may be followed
  };
  const Case cases[] = {
      {&posix, "/", "target is the file-system root"},
      {&posix, "/proc", "target is in a system folder"},
      {&posix, "/proc/self/root", "target is in a system folder"},
      {&posix, "/sys", "target is in a system folder"},
      {&posix, "/dev/null", "target is in a system folder"},
      {&posix, "/devices", ""},  // a near miss: not below /dev
      {&posix, "/home/bob/.skills", "target is in another profile"},
      {&posix, "/root", "target is in another profile"},
      {&posix, "/home", "target holds another profile"},
      {&posix, "/home/bobby", ""},
      {&posix, "/home/alice/dotfiles/skills", ""},
      {&posix, "/opt/shared-skills", ""},
      {&windows, "C:\\", "target is the file-system root"},
      {&windows, "D:\\", "target is the file-system root"},
      {&windows, "c:\\windows\\System32", "target is in a system folder"},
      {&windows, "C:\\Windows2", ""},
      {&windows, "C:\\users\\BOB\\skills", "target is in another profile"},
      {&windows, "C:\\Users", "target holds another profile"},
      {&windows, "C:\\Users\\Alice\\skills", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.barriers->Refusal(c.target), c.want) << c.target;
  EXPECT_EQ(LinkBarriers{}.Refusal("/home/bob"), "") << "no profiles, no system folders";
}

}  // namespace
}  // namespace scanner::internal
