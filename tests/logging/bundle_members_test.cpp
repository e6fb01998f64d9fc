// Which directories and files the log bundle takes.
#include "logging/internal/bundle_members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace logging::internal {
namespace {

using pathtext::PathStyle;

TEST(BundlePaths, RepeatedDirectoriesReadOnce) {
  EXPECT_EQ(UniqueDirectories({"C:\\ProgramData\\tavenrick", "C:\\Users\\Ann\\AppData\\Local\\tavenrick",
                               "c:\\programdata\\TAVENRICK\\", "C:\\ProgramData\\Tavenrick"},
                              PathStyle::kWindows),
            (std::vector<std::string>{"c:\\programdata\\tavenrick", "c:\\users\\ann\\appdata\\local\\tavenrick"}));
  // POSIX file systems tell letter case apart: only the spelling is normalised.
  EXPECT_EQ(UniqueDirectories({"/etc/xdg/tavenrick/", "/etc/xdg//tavenrick", "/etc/xdg/Tavenrick"}, PathStyle::kPosix),
            (std::vector<std::string>{"/etc/xdg/tavenrick", "/etc/xdg/Tavenrick"}));
}

TEST(BundlePaths, CollectedExtensions) {
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {{"tavenrick.discover.log", true}, {"config.yaml", true}, {"proxy.pac", true},
               {"wfp-state.xml", true},          {"APP.LOG", false},   {"app.Log", false},
               {"config.yml", false},            {"old.log.gz", false}, {"discover_logs_x.tar.gz", false},
               {"log", false}};
  for (const Case& c : cases) EXPECT_EQ(IsBundledFileName(c.name), c.taken) << c.name;
}

}  // namespace
}  // namespace logging::internal
