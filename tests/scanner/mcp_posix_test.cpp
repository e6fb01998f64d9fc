// MCP file crawl over symbolic links (a POSIX host makes them; Windows needs a privilege
// for them, and Wine cannot make them).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>

#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "scanner/finder_fixture.h"
#include "scanner/internal/mcp.h"

namespace scanner {
namespace {

// A link to a folder is never followed (no loop); a link named like an MCP file is listed.
TEST(MCPDiscoveryTest, WalkPassesOverLinkLoops) {
  TempDir t;
  t.Write("root/sub/a/mcp.json", "{}");
  std::filesystem::create_directory_symlink(t.Sub("root/sub"), t.Sub("root/sub/a/loop"));
  std::filesystem::create_symlink(t.Sub("root/sub/a/mcp.json"), t.Sub("root/sub/a/link-server.json"));
  t.Write("root/sub/c/server.yaml", "");

  IgnoreList ignore{kIgnoreListCapacity};
  ScannerOptions options;
  options.defaultInterval = core::Duration(0);
  options.ignoreList = &ignore;
  options.scanThrottle = std::chrono::milliseconds(1);
  std::unique_ptr<ScanState> s = NewScanState(options);
  ProfileScan scan = fixture::Profile(*s, "jane", t.Path());
  auto got = CrawlForMCPFiles(scan, t.Sub("root"), "sub", "p");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const std::vector<MCPInfo> want = {{t.Sub("root/sub/a/link-server.json"), "p"},
                                     {t.Sub("root/sub/a/mcp.json"), "p"},
                                     {t.Sub("root/sub/c/server.yaml"), "p"}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(scan.registry[t.Sub("root/sub")], want);
}

// A file a probe names that is a link (a dotfile tool's install) is read through the
// link when its target belongs to the profile's owner; a link to another user's file
// is passed over with a debug record, and the projects of a linked user file are read.
TEST(MCPDiscoveryTest, ProbedFileLinksAreFollowedToTheOwnersFiles) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  const std::string proj = t.Mkdir("home/jane/src/proj");
  t.Write("dotfiles/claude.json", R"({"mcpServers": {"mine": {"command": "m"}}, "projects": {")" + proj + R"(": {}}})");
  t.Write("home/jane/src/proj/.mcp.json", R"({"mcpServers": {"shared": {"command": "s"}}})");
  t.Write("foreign/tool.json", R"({"mcpServers": {"theirs": {"command": "t"}}})");
  const bool canGiveAway = ::chown(t.Sub("foreign/tool.json").c_str(), 4242, 4242) == 0;
  std::filesystem::create_symlink(t.Sub("dotfiles/claude.json"), t.Sub("home/jane/.claude.json"));
  std::filesystem::create_symlink(t.Sub("foreign/tool.json"), t.Sub("home/jane/tool.json"));
  std::filesystem::create_symlink(t.Sub("home/jane/none.json"), t.Sub("home/jane/dangling.json"));

  LogCapture logs;
  fixture::TestScanner s;
  backend::OSProbe probe;
  probe.Paths = {"~/.claude.json", "~/tool.json", "~/dangling.json"};
  ProfileScan jane = fixture::Profile(*s, "jane", home);
  const std::string err = fixture::FailureText(FindAppMCPServers(jane, probe, "claude"));
  ASSERT_EQ(err, "");
  std::set<std::string> names;
  for (const auto& [key, rec] : s->userToAppToMCPServers["jane"]["claude"]) names.insert(key);
  std::set<std::string> want = {"mine", "shared"};
  if (!canGiveAway) want.insert("theirs");
  EXPECT_EQ(names, want);
  EXPECT_EQ(jane.workspaceFolders, StringSet{proj});
  const std::string passOver = "Not following symbolic link. Skipping...";
  EXPECT_NE(logs.Find(passOver, t.Sub("home/jane/dangling.json")).msg, "<none>") << logs.Text();
  if (canGiveAway) {
    EXPECT_NE(logs.Find(passOver, t.Sub("home/jane/tool.json")).msg, "<none>") << logs.Text();
  }
}

}  // namespace
}  // namespace scanner
