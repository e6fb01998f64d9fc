// MCP configuration files in YAML: the bytes under test are one user's file under two
// names (one that the bare-object rule applies to, one it does not), found through an
// "MCP" probe, extracted, left over for the pass over unclaimed files, and reported.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ScanFixture f;
  const std::string content(fuzzing::AsText(data, size));
  f.fs.Add("/home/fuzz/.tool/mcp.yaml", content);
  f.fs.Add("/home/fuzz/.other/mcp_servers.yaml", content);
  f.ScanMCP("~/.tool/mcp.yaml", ".other");
  return 0;
}
