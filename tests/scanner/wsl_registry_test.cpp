// The WSL distributions of every profile, read from users' hives built in code, and the
// WSL check that decides from them whether wsl.exe is asked.
#include "scanner/internal/wsl_registry.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/fake_user_hives.h"
#include "common/log_capture.h"
#include "scanner/internal/profiles.h"

namespace scanner {
namespace {

using testing_support::FakeHive;
using testing_support::FakeUserHives;

const std::string kLxss = kLxssKey;
const std::string kUbuntuId = "{0a1b2c3d-0000-4000-8000-000000000001}";
const std::string kDebianId = "{0a1b2c3d-0000-4000-8000-000000000002}";

// Ubuntu (WSL 2, the default) and Debian (WSL 1), as a user's hive holds them.
void TwoDistributions(FakeHive& h) {
  h.String(kLxss, "DefaultDistribution", kUbuntuId)
      .Dword(kLxss, "DefaultVersion", 2)
      .String(kLxss + "\\" + kUbuntuId, "DistributionName", "Ubuntu")
      .String(kLxss + "\\" + kUbuntuId, "BasePath", "C:\\Users\\jane\\AppData\\Local\\wsl\\ubuntu")
      .Dword(kLxss + "\\" + kUbuntuId, "State", 1)
      .Dword(kLxss + "\\" + kUbuntuId, "Version", 2)
      .String(kLxss + "\\" + kDebianId, "DistributionName", "Debian")
      .String(kLxss + "\\" + kDebianId, "BasePath", "C:\\Users\\jane\\debian")
      .Dword(kLxss + "\\" + kDebianId, "State", 1)
      .Dword(kLxss + "\\" + kDebianId, "Version", 1);
}

WSLDistribution Ubuntu() {
  return {kUbuntuId, "Ubuntu", "C:\\Users\\jane\\AppData\\Local\\wsl\\ubuntu", 1u, 2u, true};
}
WSLDistribution Debian() { return {kDebianId, "Debian", "C:\\Users\\jane\\debian", 1u, 1u, false}; }

TEST(WSLRegistry, ReadsTheLxssKey) {
  struct Case {
    const char* name;
    std::function<void(FakeHive&)> fill;
    std::vector<WSLDistribution> want;
    size_t passedOver;
  };
  const Case cases[] = {
      {"no Lxss key: none", [](FakeHive& h) { h.Key("Software\\Microsoft"); }, {}, 0},
      {"an empty Lxss key", [](FakeHive& h) { h.Key(kLxss); }, {}, 0},
      {"two distributions, the default marked", TwoDistributions, {Ubuntu(), Debian()}, 0},
      {"the default named in other letter case",
       [](FakeHive& h) {
         TwoDistributions(h);
         h.String(kLxss, "DefaultDistribution", "{0A1B2C3D-0000-4000-8000-000000000002}");
       },
       {[] { auto u = Ubuntu(); u.isDefault = false; return u; }(),
        [] { auto d = Debian(); d.isDefault = true; return d; }()},
       0},
      {"a sub-key that is not a GUID is not a distribution",
       [](FakeHive& h) {
         TwoDistributions(h);
         h.String(kLxss + "\\AppxInstallerCache", "DistributionName", "not one");
       },
       {Ubuntu(), Debian()}, 0},
      {"no DistributionName: passed over",
       [](FakeHive& h) {
         TwoDistributions(h);
         h.Dword(kLxss + "\\{ffffffff-0000-4000-8000-000000000003}", "State", 1);
       },
       {Ubuntu(), Debian()}, 1},
      {"DistributionName not a string: passed over",
       [](FakeHive& h) {
         TwoDistributions(h);
         h.Dword(kLxss + "\\" + kDebianId, "DistributionName", 7);
       },
       {Ubuntu()}, 2},
      {"State and Version as strings: left empty",
       [](FakeHive& h) {
         TwoDistributions(h);
         h.String(kLxss + "\\" + kDebianId, "State", "1").Other(kLxss + "\\" + kDebianId, "Version");
       },
       {Ubuntu(), [] { auto d = Debian(); d.state.reset(); d.version.reset(); return d; }()}, 2},
      {"BasePath not a string, DefaultDistribution a DWORD",
       [](FakeHive& h) {
         TwoDistributions(h);
         h.Dword(kLxss, "DefaultDistribution", 1).Other(kLxss + "\\" + kUbuntuId, "BasePath");
       },
       {[] { auto u = Ubuntu(); u.isDefault = false; u.basePath.clear(); return u; }(), Debian()}, 2},
      {"an expandable BasePath is kept as stored",
       [](FakeHive& h) {
         h.String(kLxss + "\\" + kUbuntuId, "DistributionName", "Ubuntu")
             .String(kLxss + "\\" + kUbuntuId, "BasePath", "%LOCALAPPDATA%\\wsl");
       },
       {WSLDistribution{kUbuntuId, "Ubuntu", "%LOCALAPPDATA%\\wsl", std::nullopt, std::nullopt, false}}, 0},
      {"one distribution key unreadable",
       [](FakeHive& h) {
         TwoDistributions(h);
         h.Broken(kLxss + "\\" + kDebianId, core::Error::New("open key: access is denied"));
       },
       {Ubuntu()}, 2},
  };
  for (const auto& c : cases) {
    FakeHive hive;
    c.fill(hive);
    auto got = ReadLxss(hive);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->distributions, c.want) << c.name;
    EXPECT_EQ(got->passedOver.size(), c.passedOver) << c.name << ": " << ::testing::PrintToString(got->passedOver);
  }
}

TEST(WSLRegistry, AnUnreadableLxssKeyIsAnError) {
  FakeHive hive;
  TwoDistributions(hive);
  hive.Broken(kLxss, core::Error::New("enumerate key: access is denied"));
  auto got = ReadLxss(hive);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find("access is denied"), std::string::npos);
}

// The registry's profile list: SIDs and profile paths.
class Profiles final : public ProfileSource {
 public:
  explicit Profiles(std::vector<std::pair<std::string, std::string>> entries) : entries_(std::move(entries)) {}
  core::Error Open() override { return core::Error(); }
  core::Result<std::vector<std::string>> Entries() override {
    std::vector<std::string> ids;
    for (const auto& e : entries_) ids.push_back(e.first);
    return ids;
  }
  core::Result<RawPath> ReadEntry(const std::string& id) override {
    for (const auto& e : entries_) {
      if (e.first == id) return RawPath{e.second, false};
    }
    return core::Error::New("no entry");
  }
  core::Result<std::string> Expand(const std::string& value) override { return value; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

constexpr char kJane[] = "S-1-5-21-1-2-3-1001";
constexpr char kOmar[] = "S-1-5-21-1-2-3-1002";

Profiles TwoPeople() {
  return Profiles({{"S-1-5-18", "C:\\Windows\\system32\\config\\systemprofile"},
                   {kJane, "C:\\Users\\jane"},
                   {kOmar, "C:\\Users\\omar"},
                   {"S-1-5-21-1-2-3-500", "C:\\Users\\Default"}});
}

// A runner for "wsl" that answers `out` (or fails) and counts its calls.
CommandRunner Wsl(core::Result<std::string> out, int& calls) {
  return [out, &calls](const core::Context&, const std::string& cmd,
                       const std::vector<std::string>& args) -> core::Result<std::string> {
    EXPECT_EQ(cmd, "wsl");
    EXPECT_EQ(args, (std::vector<std::string>{"--list", "--running", "--quiet"}));
    ++calls;
    return out;
  };
}

TEST(WSLCheck, AsksWslOnlyWhereItCanAnswer) {
  struct Case {
    const char* name;
    std::string self;  // empty: a host without a registry
    std::function<void(FakeUserHives&)> fill;
    core::Result<std::string> wsl;
    bool wantRunning;
    bool wantAsked;
  };
  const Case cases[] = {
      {"no registry: wsl.exe answers, running", "", nullptr, std::string("Ubuntu\n"), true, true},
      {"no registry: wsl.exe answers, none running", "", nullptr, std::string("\n"), false, true},
      {"no registry: wsl.exe missing", "", nullptr, core::Error::New("executable file not found"), false, true},
      {"LocalSystem: never asked, whoever has distributions", "S-1-5-18",
       [](FakeUserHives& h) { TwoDistributions(h.Hive(kJane)); }, std::string("Ubuntu\n"), false, false},
      {"a network service: never asked", "S-1-5-20", [](FakeUserHives& h) { TwoDistributions(h.Hive(kJane)); },
       std::string("Ubuntu\n"), false, false},
      {"the user with distributions: asked, one running", kJane,
       [](FakeUserHives& h) { TwoDistributions(h.Hive(kJane)); }, std::string("Ubuntu\n"), true, true},
      {"the user with distributions: asked, none running", kJane,
       [](FakeUserHives& h) { TwoDistributions(h.Hive(kJane)); }, std::string(""), false, true},
      {"the user without distributions (another has some): not asked", kOmar,
       [](FakeUserHives& h) {
         TwoDistributions(h.Hive(kJane));
         h.Hive(kOmar).Key("Software\\Microsoft");
       },
       std::string("Ubuntu\n"), false, false},
      {"the user's hive cannot be loaded: asked", kOmar,
       [](FakeUserHives& h) { h.FailOpen(kOmar, core::Error::New("load hive: sharing violation")); },
       std::string("Ubuntu\n"), true, true},
      {"an account outside the profile list: asked", "S-1-5-21-9-9-9-1005",
       [](FakeUserHives& h) { TwoDistributions(h.Hive(kJane)); }, std::string("Ubuntu\n"), true, true},
  };
  for (const auto& c : cases) {
    FakeUserHives hives = c.self.empty() ? FakeUserHives::None() : FakeUserHives(c.self);
    if (c.fill) c.fill(hives);
    Profiles profiles = TwoPeople();
    int calls = 0;
    WSLView view = CheckWSL(core::Context::Background(), {&hives, &profiles, Wsl(c.wsl, calls)});
    EXPECT_EQ(view.running, c.wantRunning) << c.name;
    EXPECT_EQ(view.askedWsl, c.wantAsked) << c.name;
    EXPECT_EQ(calls, c.wantAsked ? 1 : 0) << c.name;
    if (c.self.empty()) {
      EXPECT_TRUE(view.users.empty()) << c.name;
      EXPECT_TRUE(hives.Opened().empty()) << c.name;
    }
  }
}

// As LocalSystem every person's hive is read: a logged-on user's through HKEY_USERS, a
// logged-off one's NTUSER.DAT from the profile folder; service and template profiles are not.
TEST(WSLCheck, ReadsEveryPersonsHiveAsLocalSystem) {
  LogCapture logs;
  FakeUserHives hives("S-1-5-18");
  TwoDistributions(hives.Hive(kJane));
  hives.Hive(kOmar).String(kLxss + "\\" + kUbuntuId, "DistributionName", "Ubuntu-22.04");
  Profiles profiles = TwoPeople();
  int calls = 0;
  WSLView view = CheckWSL(core::Context::Background(), {&hives, &profiles, Wsl(std::string("x"), calls)});
  EXPECT_EQ(hives.Opened(), (std::vector<std::string>{"C:\\Users\\jane\\NTUSER.DAT", "C:\\Users\\omar\\NTUSER.DAT"}));
  ASSERT_EQ(view.users.size(), 2u);
  EXPECT_EQ(view.users[0].user, "jane");
  EXPECT_EQ(view.users[0].sid, kJane);
  EXPECT_EQ(view.users[0].distributions, (std::vector<WSLDistribution>{Ubuntu(), Debian()}));
  EXPECT_EQ(view.users[1].user, "omar");
  ASSERT_EQ(view.users[1].distributions.size(), 1u);
  EXPECT_EQ(view.users[1].distributions[0].name, "Ubuntu-22.04");
  const LogRecord jane = logs.Find("WSL distributions of user");
  EXPECT_EQ(jane.Attr("user"), "jane");
  EXPECT_NE(jane.Attr("distributions").find("Ubuntu (WSL 2, state 1, default) in C:\\"), std::string::npos)
      << jane.line;
  EXPECT_NE(jane.Attr("distributions").find("Debian (WSL 1, state 1)"), std::string::npos) << jane.line;
  EXPECT_EQ(logs.Find("Skipping lookups inside WSL: wsl.exe lists no distributions for a service account")
                .Attr("distributions"),
            "3");
}

// A hive that cannot be loaded and a value of the wrong type: a debug record naming the
// user; the other users' distributions are all there.
TEST(WSLCheck, BadHivesCostOnlyTheirUser) {
  LogCapture logs;
  FakeUserHives hives("S-1-5-18");
  hives.FailOpen(kJane, core::Error::New("load hive C:\\Users\\jane\\NTUSER.DAT: the hive is corrupt"));
  TwoDistributions(hives.Hive(kOmar));
  hives.Hive(kOmar).String(kLxss + "\\" + kDebianId, "Version", "two");
  Profiles profiles = TwoPeople();
  int calls = 0;
  WSLView view = CheckWSL(core::Context::Background(), {&hives, &profiles, Wsl(std::string(""), calls)});
  ASSERT_EQ(view.users.size(), 2u);
  EXPECT_FALSE(view.users[0].read);
  EXPECT_TRUE(view.users[0].distributions.empty());
  EXPECT_TRUE(view.users[1].read);
  EXPECT_EQ(view.users[1].distributions.size(), 2u);
  const LogRecord failed = logs.Find("Unable to read WSL distributions of user");
  EXPECT_EQ(failed.level, logging::Level::kDebug);
  EXPECT_EQ(failed.Attr("user"), "jane");
  EXPECT_NE(failed.Attr("err").find("the hive is corrupt"), std::string::npos) << failed.line;
  const LogRecord passed = logs.Find("Passing over a WSL registry value");
  EXPECT_EQ(passed.Attr("user"), "omar");
  EXPECT_NE(passed.Attr("value").find("Version of " + kLxss + "\\" + kDebianId + ": not a DWORD value"),
            std::string::npos)
      << passed.line;
}

}  // namespace
}  // namespace scanner
