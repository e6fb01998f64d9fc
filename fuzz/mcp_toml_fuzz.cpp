// MCP configuration files in TOML: the bytes under test are one user's file under two
// names (one that the bare-object rule applies to, one it does not), found through an
// "MCP" probe, extracted, left over for the pass over unclaimed files, and reported.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "scanner/mcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ScanFixture f;
  const std::string content(fuzzing::AsText(data, size));
  f.fs.Add("/home/fuzz/.tool/config.toml", content);
  f.fs.Add("/home/fuzz/.other/mcp_config.toml", content);

  backend::OSProbe probe;
  probe.Type = backend::OSProbeTypeMCP;
  probe.AssociatedAppName = "tool";
  probe.Paths = {"~/.tool/config.toml"};
  scanner::MCPFileRegistry registry;
  scanner::StringSet claimed, workspaces;
  auto& s = *f.scanner;
  (void)scanner::findAppMCPServers(s, probe, "tool", "fuzz", "/", registry, "/home/fuzz", {}, claimed, workspaces);
  auto crawled = scanner::crawlForMCPFiles(s, "/home/fuzz", ".other", "", registry, core::Duration::zero());
  (void)crawled;
  scanner::extractUnclaimedMCPServers(s, "fuzz", registry, claimed, s.userToAppToMCPServers);
  f.EncodeReport("fuzz");
  return 0;
}
