// Reading MCP configuration files: JSON with comments, YAML and TOML, into server
// records; and the classification of a server as remote, container or local. Pure: no
// I/O here.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace scanner {

// One MCP file to read and the plugin its servers are attributed to (may be empty).
struct mcpInfo {
  std::string Path;
  std::string PluginID;

  bool operator==(const mcpInfo&) const = default;
};

// One server entry of an MCP file.
struct mcpServer {
  std::string name;  // YAML list records only
  std::string type;
  std::string url;
  std::string baseUrl;
  std::string baseURL;
  std::string transportURL;
  std::string serverUrl;
  std::string httpUrl;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool containerMarker = false;  // docker, dockerComposeFile, compose or container set
};

// What one file holds: its servers by name, and whether they came from a bare object
// (a file named *mcp.json* that maps names to records at its top level).
struct mcpFileServers {
  std::vector<std::pair<std::string, mcpServer>> servers;
  bool bareObject = false;
};

// The deepest nesting of objects and lists any configuration file may have.
inline constexpr int kMaxNestingDepth = 512;

// Blanks out // and /* */ comments and trailing commas before a closing bracket or
// brace, outside strings; the result has the same length and line breaks. Fails when
// the nesting is deeper than kMaxNestingDepth.
[[nodiscard]] core::Result<std::string> standardizeJSON(std::string_view text);

// Reads the content of the MCP file at `path` (the path picks the format by its
// extension and the bare-object rule by its name; it is also named in the errors).
// Fails with "unable to decode MCP file '%s': %w" or "unable to decode JSON file '%s': %w".
[[nodiscard]] core::Result<mcpFileServers> parseMCPFile(std::string_view path, std::string_view content);

// The type of a server: "Remote", "Container" or "Local", and whether the record
// determined it (false: defaulted to "Local", with a debug record).
std::pair<std::string, bool> mcpType(std::string_view name, const mcpServer& server);

}  // namespace scanner
