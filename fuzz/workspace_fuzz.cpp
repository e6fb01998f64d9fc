// An editor's "workspace.json": the project folder it names is read through an "MCP"
// probe on workspace storage, the folder's MCP files are extracted and reported.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "scanner/mcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ScanFixture f;
  const std::string_view text = fuzzing::AsText(data, size);
  (void)scanner::parseWorkspaceFolder(text);

  f.fs.Add("/home/fuzz/.config/Tool/User/workspaceStorage/1a2b/workspace.json", std::string(text));
  f.fs.Add("/proj/.tool/mcp.json", R"({"mcpServers":{"local":{"command":"node","args":["--api-key","k"]}}})");
  f.fs.Add("/proj/.vscode/mcp.json", R"({"servers":{"remote":{"url":"https://example.invalid/mcp"}}})");

  backend::OSProbe probe;
  probe.Type = backend::OSProbeTypeMCP;
  probe.AssociatedAppName = "tool";
  probe.Paths = {"~/.config/Tool/User/workspaceStorage"};
  scanner::MCPFileRegistry registry;
  scanner::StringSet claimed, workspaces;
  auto& s = *f.scanner;
  (void)scanner::findAppMCPServers(s, probe, "tool", "fuzz", "/", registry, "/home/fuzz", {"vscode.extension"},
                                   claimed, workspaces);
  scanner::extractUnclaimedMCPServers(s, "fuzz", registry, claimed, s.userToAppToMCPServers);
  f.EncodeReport("fuzz");
  return 0;
}
