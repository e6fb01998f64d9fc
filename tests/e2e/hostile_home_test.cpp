// The scan command of the real binary on a machine built to be hostile: link loops and
// chains, trees deeper than PATH_MAX, links to the root and to other profiles, FIFOs,
// huge files and odd names at every kind of place the probes name. Every genuine item
// of every profile is still reported, the run ends normally, and each part that could
// not be read is named in a record.
#include "bench/hostile_home.h"
#include "world.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;

std::set<std::string> Strings(const json& list) {
  std::set<std::string> out;
  for (const auto& v : list) out.insert(v.is_object() ? v.value("name", "") : v.get<std::string>());
  return out;
}

// A hostile machine in the world's folder, removed (with its deep trees) at the end.
struct HostileWorld {
  World w{[] {
    Options o;
    o.backend = false;
    return o;
  }()};
  std::string root = w.Path("hostile");
  core::Result<bench::HostileMachine> machine = bench::GenerateHostileMachine(root);
  HostileWorld() { w.Env()["SystemDrive"] = root; }
  ~HostileWorld() { bench::RemoveHostileMachine(root); }
};

TEST(HostileHomeEndToEnd, EveryGenuineItemIsReportedForEveryProfile) {
  HostileWorld h;
  ASSERT_TRUE(h.machine.ok()) << h.machine.error().Text();
  for (const std::string& user : h.machine->users) {
    SCOPED_TRACE(user);
    const auto started = std::chrono::steady_clock::now();
    auto o = h.w.Run({h.w.Binary(), "scan", "--probes", h.machine->probesFile, "--user", user});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "a FIFO or a loop held the scan";
    json report = json::parse(o.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << o.out << "\n" << o.err;
    const bench::GenuineItems& want = h.machine->genuine.at(user);

    auto host = App(report, "hostile host");
    ASSERT_TRUE(host) << report.dump(2);
    EXPECT_EQ(host->value("pathInstall", ""), want.installPath);
    auto mcp = App(report, "hostile mcp");
    ASSERT_TRUE(mcp) << report.dump(2);
    EXPECT_EQ(Strings(mcp->value("MCPServers", json::array())), want.mcpServers);
    auto skills = App(report, "hostile skills");
    ASSERT_TRUE(skills) << report.dump(2);
    EXPECT_EQ(Strings(skills->value("skills", json::array())), want.skills) << "nothing through the root or another profile";
    auto ide = App(report, "hostile ide");
    ASSERT_TRUE(ide) << report.dump(2);
    EXPECT_EQ(Strings(ide->value("plugins", json::array())), want.idePlugins);
    auto browser = App(report, "hostile browser");
    ASSERT_TRUE(browser) << report.dump(2);
    EXPECT_EQ(Strings(browser->value("plugins", json::array())), want.browserPlugins);

    // The parts that failed are named, each in a record of its own.
    const std::string home = user == "root" ? h.root + "/root" : h.root + "/home/" + user;
    EXPECT_THAT(o.err, HasSubstr("unable to find install path for 'hostile host': unable to get stat info on '" + home +
                                 "/.loop-install'"));
    EXPECT_THAT(o.err, HasSubstr("unable to find MCP servers for 'hostile mcp': unable to get stat info on folder '" +
                                 home + "/.loop-install'"));
    EXPECT_THAT(o.err, HasSubstr("unable to find browser extensions for 'hostile browser': unable to get stat info for '" +
                                 home + "/.loop-browser'"));
  }
}

}  // namespace
