// The blanking of comments and trailing commas in JSON with comments: the result keeps
// the length and the line breaks of the input, and is what the MCP file reader parses.
#include <cstddef>
#include <cstdint>

#include "redact/redact.h"
#include "fuzz/fuzz_support.h"
#include "scanner/internal/mcp_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FormatLogsIntoNothing();
  const std::string_view text = fuzzing::AsText(data, size);
  auto blanked = scanner::StandardizeJSON(text);
  if (blanked.ok()) {
    fuzzing::Check(blanked->size() == text.size(), "the blanked text has the length of the input");
    for (size_t i = 0; i < text.size(); ++i) {
      fuzzing::Check((text[i] == '\n') == ((*blanked)[i] == '\n'), "line breaks stay where they were");
    }
  }
  auto servers = scanner::ParseMCPFile("/home/fuzz/.tool/settings.json", text);
  if (servers.ok()) {
    for (const auto& [name, server] : servers->servers) {
      (void)scanner::MCPType(name, server);
      (void)core::RedactArgs(server.args);
      (void)core::RedactEnv(server.env);
    }
  }
  return 0;
}
