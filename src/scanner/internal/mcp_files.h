// Reading MCP configuration files into server records: one document model for JSON with
// comments, YAML, TOML and the YAML front matter of Markdown files, and one finder that
// takes servers by their shape wherever they sit; and the classification of a server as
// remote, container or local. Pure: no I/O here.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace scanner {

// One MCP file to read and the plugin its servers are attributed to (may be empty).
struct MCPInfo {
  std::string Path;
  std::string PluginID;

  bool operator==(const MCPInfo&) const = default;
};

// One server entry of an MCP file.
struct MCPServer {
  std::string name;  // YAML list records only
  std::string type;
  std::string url;
  std::string baseUrl;
  std::string baseURL;
  std::string transportURL;
  std::string serverUrl;
  std::string httpUrl;
  std::string uri;
  std::string endpoint;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool containerMarker = false;  // docker, dockerComposeFile, compose or container set
};

// What one file holds: its servers by name, and whether they came from a bare object
// (a file named *mcp.json* that maps names to records at its top level).
struct MCPFileServers {
  std::vector<std::pair<std::string, MCPServer>> servers;
  bool bareObject = false;
};

// The deepest nesting of objects and lists any configuration file may have.
inline constexpr int kMaxNestingDepth = 512;

// Blanks out // and /* */ comments and trailing commas before a closing bracket or
// brace, outside strings; the result has the same length and line breaks. Fails when
// the nesting is deeper than kMaxNestingDepth.
[[nodiscard]] core::Result<std::string> StandardizeJSON(std::string_view text);

// The reading the file at `path` gets, by its name: the file-name rule that applies
// ("extension-manifest", "goose", "bare-object"), else its format ("toml", "yaml",
// "markdown", "json"). Pure.
std::string_view MCPReadingFor(std::string_view path);

// The transport types, in lower case, that make a server remote.
inline constexpr std::array<std::string_view, 7> kRemoteTypes = {
    "http", "sse", "websocket", "ws", "streamable-http", "streamablehttp", "streamable_http"};

// Reads the content of the MCP file at `path` (the path also names it in the errors and
// picks its format and file-name rule): every server map of the document, wherever it
// sits. A map under a key that says MCP ("mcpServers", "mcp_servers", "context_servers")
// is taken whole; one under a key that may name other servers ("servers", "mcp") only
// when an entry is a server by its fields, and then only those entries; a list of named
// records likewise. An entry whose only sign of a server is an address that is not a URL
// is skipped with a debug record; one that cannot be decoded costs only itself.
// Fails with "unable to decode MCP file '%s': %w" when the document cannot be read, its
// top level is not a mapping, or a top-level key that says MCP holds a scalar.
[[nodiscard]] core::Result<MCPFileServers> ParseMCPFile(std::string_view path, std::string_view content);

// The type of a server: "Remote", "Container" or "Local", and whether the record
// determined it (false: defaulted to "Local", with a debug record).
std::pair<std::string, bool> MCPType(std::string_view name, const MCPServer& server);

}  // namespace scanner
