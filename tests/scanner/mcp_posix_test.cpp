// MCP file crawl over symbolic links (a POSIX host makes them; Windows needs a privilege
// for them, and Wine cannot make them).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "scanner/mcp.h"

namespace scanner {
namespace {

// A link to a folder is never followed (no loop); a link named like an MCP file is listed.
TEST(MCPDiscoveryTest, WalkPassesOverLinkLoops) {
  TempDir t;
  t.Write("root/sub/a/mcp.json", "{}");
  std::filesystem::create_directory_symlink(t.Sub("root/sub"), t.Sub("root/sub/a/loop"));
  std::filesystem::create_symlink(t.Sub("root/sub/a/mcp.json"), t.Sub("root/sub/a/link-server.json"));
  t.Write("root/sub/c/server.yaml", "");

  std::unique_ptr<Scanner> s = New("", "", nullptr, nullptr, core::Duration(0), "", "", nullptr, nullptr, "0");
  IgnoreList ignore{kIgnoreListCapacity};
  s->ignoreList = &ignore;
  MCPFileRegistry registry;
  auto got = crawlForMCPFiles(*s, t.Sub("root"), "sub", "p", registry, std::chrono::milliseconds(1));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const std::vector<mcpInfo> want = {{t.Sub("root/sub/a/link-server.json"), "p"},
                                     {t.Sub("root/sub/a/mcp.json"), "p"},
                                     {t.Sub("root/sub/c/server.yaml"), "p"}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(registry[t.Sub("root/sub")], want);
}

}  // namespace
}  // namespace scanner
