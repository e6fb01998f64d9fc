// MCP files in the tools' own formats (desktop extension manifests, opencode, Goose,
// Crush, a Markdown agent definition's front matter): the bytes under test are one file
// under each of those names, found through
// "MCP" probes (the manifest through a path that names it in every subfolder),
// extracted, and reported.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ScanFixture f;
  const std::string content(fuzzing::AsText(data, size));
  f.fs.Add("/home/fuzz/.ext/one/manifest.json", content);
  f.fs.Add("/home/fuzz/.config/opencode/opencode.jsonc", content);
  f.fs.Add("/home/fuzz/.config/goose/config.yaml", content);
  f.fs.Add("/home/fuzz/.config/crush/crush.json", content);
  f.fs.Add("/home/fuzz/.copilot/agents/reviewer.agent.md", content);
  f.ScanMCP("~/.ext/*/manifest.json", "");
  f.ScanMCP("~/.config/opencode/opencode.jsonc", "");
  f.ScanMCP("~/.config/goose/config.yaml", "");
  f.ScanMCP("~/.config/crush/crush.json", "");
  f.ScanMCP("~/.copilot/agents/reviewer.agent.md", "");
  return 0;
}
