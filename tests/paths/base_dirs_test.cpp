#include "paths/internal/base_dirs.h"

#include <gtest/gtest.h>

#include <map>

namespace paths::internal {
namespace {

BaseInputs Inputs(std::map<std::string, std::string> env) {
  BaseInputs in;
  in.env = [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  in.profileDir = "/home/ann";
  in.listSeparator = ':';
  in.isAbsolute = [](std::string_view p) { return !p.empty() && p[0] == '/'; };
  in.defaultDataHome = "/home/ann/.local/share";
  in.defaultConfigHome = "/home/ann/.config";
  in.defaultConfigDirs = {"/etc/xdg"};
  return in;
}

TEST(BaseDirsTest, OverridesAndDefaults) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    BaseDirs want;
  };
  const std::vector<std::string> def = {"/etc/xdg"};
  const Case cases[] = {
      {"no variables", {}, {"/home/ann/.local/share", "/home/ann/.config", def}},
      {"absolute overrides",
       {{"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/cfg"}},
       {"/data", "/cfg", def}},
      {"relative data home ignored", {{"XDG_DATA_HOME", "data"}}, {"/home/ann/.local/share", "/home/ann/.config", def}},
      {"empty config home ignored", {{"XDG_CONFIG_HOME", ""}}, {"/home/ann/.local/share", "/home/ann/.config", def}},
      {"profile prefix replaced",
       {{"XDG_DATA_HOME", "%USERPROFILE%/d"}, {"XDG_CONFIG_HOME", "%USERPROFILE%"}},
       {"/home/ann/d", "/home/ann", def}},
      {"profile variable elsewhere is literal and relative",
       {{"XDG_DATA_HOME", "x/%USERPROFILE%"}},
       {"/home/ann/.local/share", "/home/ann/.config", def}},
      {"config dirs: relative dropped, duplicates removed, order kept",
       {{"XDG_CONFIG_DIRS", "/b:rel::/a:/b:%USERPROFILE%/c"}},
       {"/home/ann/.local/share", "/home/ann/.config", {"/b", "/a", "/home/ann/c"}}},
      {"config dirs with no absolute entry fall back",
       {{"XDG_CONFIG_DIRS", "rel:other"}},
       {"/home/ann/.local/share", "/home/ann/.config", def}},
      {"config dirs empty falls back", {{"XDG_CONFIG_DIRS", ""}}, {"/home/ann/.local/share", "/home/ann/.config", def}},
  };
  for (const Case& c : cases) {
    BaseDirs got = ComputeBaseDirs(Inputs(c.env));
    EXPECT_EQ(got.dataHome, c.want.dataHome) << c.name;
    EXPECT_EQ(got.configHome, c.want.configHome) << c.name;
    EXPECT_EQ(got.configDirs, c.want.configDirs) << c.name;
  }
}

TEST(BaseDirsTest, WindowsStyleHost) {
  // Same rules with the Windows list separator, profile folder and duplicate defaults.
  BaseInputs in = Inputs({{"XDG_CONFIG_DIRS", "%USERPROFILE%\\x;C:\\y;rel;C:\\y"}});
  in.listSeparator = ';';
  in.profileDir = "C:\\Users\\ann";
  in.isAbsolute = [](std::string_view p) { return p.size() >= 3 && p[1] == ':' && p[2] == '\\'; };
  EXPECT_EQ(ComputeBaseDirs(in).configDirs, (std::vector<std::string>{"C:\\Users\\ann\\x", "C:\\y"}));

  in = Inputs({});
  in.defaultConfigDirs = {"C:\\ProgramData", "C:\\ProgramData"};
  EXPECT_EQ(ComputeBaseDirs(in).configDirs, (std::vector<std::string>{"C:\\ProgramData"}));
}

}  // namespace
}  // namespace paths::internal
