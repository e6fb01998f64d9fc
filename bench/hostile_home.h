// A machine built to be hostile to the lookups: every profile holds, at each kind of
// place the probes name (install folder, MCP file, crawled MCP folder, project folder,
// skills folder, plugin cache, editor extension list, browser profile), genuine items
// beside link loops, link chains longer than the kernel follows, trees deeper than
// PATH_MAX, links to the file-system root and to another profile, FIFOs, huge sparse
// files and odd names. Used by the hostile-home end-to-end test and benchmark.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"

namespace bench {

struct HostileHomeOptions {
  // Also write documents that are large and cheap to write but costly to parse: an
  // 8 MiB YAML list and a 16 MiB JSON list of empty objects per profile.
  bool bigDocuments = false;
};

// What every profile of a hostile machine holds that a scan must report, by the
// report's application name (lower case).
struct GenuineItems {
  std::string installPath;              // under "hostile host"
  std::set<std::string> mcpServers;     // under "hostile mcp"
  std::set<std::string> skills;         // under "hostile skills"
  std::set<std::string> idePlugins;     // under "hostile ide"
  std::set<std::string> browserPlugins; // under "hostile browser"
};

struct HostileMachine {
  std::string probesFile;                       // the probes that name every place
  std::vector<std::string> users;               // account names, "root" first
  std::map<std::string, GenuineItems> genuine;  // by account name
};

// Writes the machine under `root` (a system root: etc/passwd, etc/machine-id, root's
// home "root" and the homes below "home"), and its probes file beside the system root's
// etc folder ("probes.json" in `root`). `root` must be missing or empty. Does I/O.
[[nodiscard]] core::Result<HostileMachine> GenerateHostileMachine(const std::string& root,
                                                                  const HostileHomeOptions& options = {});

// Removes a machine GenerateHostileMachine wrote (its trees are too deep for a removal
// by full paths). Does I/O.
void RemoveHostileMachine(const std::string& root);

}  // namespace bench
