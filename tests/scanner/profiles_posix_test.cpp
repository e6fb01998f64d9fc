// Profiles from the account database under a system root (the POSIX profile source), and
// the users folder listed when there is none.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "platform/fs.h"
#include "scanner/internal/profiles.h"

namespace scanner {
namespace {

TEST(ProfilesTest, AccountDatabaseUnderSystemRoot) {
  TempDir root;
  root.Write("etc/login.defs", "# defaults\nUID_MIN   1000\nUID_MAX 2000\n");
  root.Write("etc/passwd",
             "root:x:0:0:root:/root:/bin/bash\n"
             "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
             "zoe:x:1001:1001::/home/zoe:/bin/sh\n"
             "broken line\n"
             "nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n"
             "al:x:1002:1002::/home/al/:/bin/sh\n"
             "twin:x:1003:1003::/home/al:/bin/sh\n"
             "gone:x:1004:1004::/home/gone:/bin/sh\n"
             "big:x:3000:3000::/home/big:/bin/sh\n"
             "pub:x:1005:1005::/home/Public:/bin/sh\n");
  for (const char* d : {"root", "usr/sbin", "home/zoe", "home/al", "home/big", "home/Public"}) root.Mkdir(d);
  const auto& fs = platform::LocalFileSystem();
  PasswdProfileSource source(fs, root.Path() + "/");
  auto got = ListUserHomes(source, fs, PathStyle::kPosix, root.Sub("home"));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  std::vector<UserHome> want = {{"root", root.Sub("root")}, {"zoe", root.Sub("home/zoe")},
                                {"al", root.Sub("home/al")}};
  EXPECT_EQ(*got, want);

  // Without an account database the users folder is listed; links are not folders.
  TempDir bare;
  bare.Mkdir("home/b");
  bare.Mkdir("home/a");
  bare.Write("home/file", "x");
  std::filesystem::create_directory_symlink(bare.Sub("home/a"), bare.Sub("home/link"));
  PasswdProfileSource none(fs, bare.Path() + "/");
  got = ListUserHomes(none, fs, PathStyle::kPosix, bare.Sub("home"));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  want = {{"a", bare.Sub("home/a")}, {"b", bare.Sub("home/b")}};
  EXPECT_EQ(*got, want);
}

}  // namespace
}  // namespace scanner
