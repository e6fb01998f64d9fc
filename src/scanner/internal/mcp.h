// MCP server discovery for one user profile: the files and folders an "MCP" probe
// names, editors' workspace storage and the project folders it leads to, the crawl of
// folders for files that look like MCP configurations, and the pass that reports the
// servers of files no application claimed under "unknown". Runs under the Scanner's
// lock; the ignore list does its own locking.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/records.h"
#include "core/duration.h"
#include "core/error.h"
#include "scanner/internal/links.h"
#include "scanner/internal/mcp_files.h"
#include "scanner/internal/profile_scan.h"
#include "scanner/internal/state.h"
#include "scanner/internal/walk.h"

namespace scanner {

// The application name of the pass over unclaimed files.
inline constexpr char kUnknownApp[] = "unknown";

// Folder names the crawl of a project folder never enters (letter case not
// significant): dependency, build and version-control folders, where no one keeps an
// MCP configuration and whose size would only cost time.
inline constexpr std::array<std::string_view, 8> kCrawlSkippedFolders = {
    "node_modules", ".git", ".venv", "venv", "__pycache__", ".tox", "target", "dist"};

// How far a crawl goes below the folder it crawls: tools and editor extensions keep
// their MCP files a few levels down ("globalStorage/<extension>/settings/<file>",
// "extensions/<extension>/dist/<file>"); a deeper tree is not walked.
inline constexpr size_t kMCPCrawlDepth = 8;
// The most entries one crawl visits; a larger tree is crawled only this far.
inline constexpr size_t kMCPCrawlEntryBudget = 100000;

// Manifests of plugins and extensions that may carry their servers inline, read
// wherever a crawl finds them (letter case not significant): a plugin's "plugin.json"
// (its "mcpServers" inline, beside or instead of a ".mcp.json") and an agent
// extension's manifest ("gemini-extension.json").
inline constexpr std::array<std::string_view, 2> kInlineServerManifests = {"plugin.json", "gemini-extension.json"};

// Whether a probe path names a file to read (its extension is one of a format the
// extraction reads: ".json", ".jsonc", ".toml", ".yaml", ".yml", and ".md" for the
// front matter of an agent definition) rather than a folder
// to crawl. Pure.
bool IsMCPFilePath(std::string_view path);

// Whether the crawl passes over a folder of that name. Pure.
bool IsCrawlSkippedFolder(std::string_view name);

// The MCP files read at the root of every project folder learnt from workspace storage.
inline constexpr std::array<const char*, 2> kProjectRootMCPFiles = {".mcp.json", "mcp.json"};

// The local folder a workspace folder text names: a "file://" URI percent-decoded (a
// drive path "/c:/..." without its leading slash, a share host as "//host"), other text
// that is not a URI as it is. Empty, with a debug record, for a URI of another scheme
// (a folder on a remote machine or in a container) or one that decodes to a NUL. Pure.
std::string LocalFolderOfURI(std::string_view text);

// Reads one MCP file and stores its servers in s.userToAppToMCPServers under p.user and
// `app`, keyed by server name followed by the file's plugin identifier (the first stays). The
// command and the arguments go through the redactor (redact/redact.h) and every env
// value is redacted before storing. A missing, unreadable,
// non-regular or oversized file records nothing; an empty one goes on the ignore list
// for 24 hours. Adds the path to p.claimed if it yielded servers for a named
// application. Fails with "unable to get stat info for '%s': %w", "unable to read MCP
// file '%s': %w" or a decoding error. A file that is a link is followed as `links`
// allows. Does I/O.
[[nodiscard]] core::Error ExtractMCPServers(ProfileScan& p, const std::string& app, const MCPInfo& info,
                                            internal::LinkRule& links);

// Walks `root`/`name` (once per user: a folder already in p.registry is not walked
// again) for MCP candidate files, registering them; returns them attributed to
// `pluginID` (nothing when it is empty). In a `projectFolder` (a folder learnt from
// workspace storage), neither a `name` nor a folder below it that IsCrawlSkippedFolder
// names is walked; the folders a probe names (extension folders ship their files in
// "dist", say) are walked whole. Never follows links; passes over entries that
// vanish or deny access; pauses a tenth of the scan throttle per entry and ends with
// the crawl error when the pass's context ends. A folder walked or listed before in
// p.mcpWalks is not listed again. Goes kMCPCrawlDepth levels deep and visits at most
// kMCPCrawlEntryBudget entries (a debug record says where it stopped). Fails with "unable to crawl path '%s': %w" on any
// other error. Does I/O and blocks.
[[nodiscard]] core::Result<std::vector<MCPInfo>> CrawlForMCPFiles(ProfileScan& p, const std::string& root,
                                                                  const std::string& name, const std::string& pluginID,
                                                                  bool projectFolder = false);

// The project folder named by an editor's "workspace.json" (see ParseWorkspaceFolder);
// empty when the file is missing or unreadable for lack of access. Fails with "unable to get stat info on file '%s': %w",
// "unable to read file '%s': %w" or "unable to decode file '%s': %w". Does I/O.
[[nodiscard]] core::Result<std::string> ExtractWorkspacePath(const platform::FileSystem& fs, const std::string& path);

// The user file of a CLI agent that lists the projects it was used in (lower case).
inline constexpr std::string_view kAgentProjectsFile = ".claude.json";

// The project folders that a CLI agent's user file names: the member names of its
// top-level "projects" object, read by LocalFolderOfURI (empty ones left out); none
// for a file without such an object. Fails on malformed JSON or nesting deeper than
// kMaxNestingDepth. Pure.
[[nodiscard]] core::Result<std::vector<std::string>> ParseAgentProjects(std::string_view content);

// The project folders that Codex's user file "config.toml" trusts: the keys of its
// "projects" tables whose "trust_level" is "trusted", read by LocalFolderOfURI (empty
// ones left out). Fails on malformed TOML or nesting deeper than kMaxNestingDepth. Pure.
[[nodiscard]] core::Result<std::vector<std::string>> ParseTrustedCodexProjects(std::string_view content);

// The project folder named by the content of an editor's "workspace.json": its
// "folder" without a "workspace://" prefix, read by LocalFolderOfURI; empty when it
// names none or a folder that is not on this machine. Fails on
// malformed JSON, nesting deeper than kMaxNestingDepth, a top level other than an
// object or null, or a "folder" that is not text. Pure.
[[nodiscard]] core::Result<std::string> ParseWorkspaceFolder(std::string_view content);

// The lookup of one "MCP" probe for one user profile (see the header comment), reading
// also the project-root files kProjectRootMCPFiles of every project folder it learns.
// A probe path naming a file (IsMCPFilePath) is read; one of the form "FOLDER/*/FILE"
// names FILE in every subfolder of FOLDER, attributed to the subfolder's name in lower
// case (a FOLDER that cannot be listed is passed over). Any other "*" path of the form
// StarPathOf ("~/.config/*", "~/.*/data") stands for the folders of applications: in
// each matching folder, a REST naming an MCP file is read, and a folder laid out as one
// of kFolderLayouts is read by its layout (its files, its extensions' storage crawled,
// its workspace storage, the same of each of its profiles, a profile's files attributed
// to the profile); each belongs to the application of its folder (p.apps) and is read as
// a lookup of that application, after the probe's own paths. Other "*" paths are
// skipped. A file named kAgentProjectsFile also yields project folders (ParseAgentProjects), and
// so does a ".codex/config.toml" (ParseTrustedCodexProjects).
// A blank probe path, a probe folder that cannot be examined and a crawl error each cost
// only their path (or subfolder) and are returned; a file that fails to extract is passed over with a warning record and ignore-listed,
// a bad workspace file is passed over with a warning record.
// Project folders are cleaned, and one that is the profile folder under another
// spelling is taken as the profile folder; each goes in p.workspaceFolders. A crawled
// subfolder of a project folder is attributed to the first of the application's
// editor extensions (p.ideExtensions[app]) whose identifier starts or ends with the
// subfolder's name. The files read go in p.registry, the ones that yielded servers in
// p.claimed. A file read that is a link (one the probe names, or one a crawl found) is
// followed as p.links allows. The folders listed and walked stay in p.mcpWalks. Does
// I/O and blocks (scan throttle).
[[nodiscard]] LookupFailures FindAppMCPServers(ProfileScan& p, const backend::OSProbe& probe,
                                               const std::string& app);

// Asks p.mcpWalks to keep the listings of the folders that `probe` names, should a walk
// of an earlier probe list them, so that the probe's lookup does not list them again.
void KeepMCPProbeListings(ProfileScan& p, const backend::OSProbe& probe);

// Extracts every file of p.registry that is not in p.claimed and has no plugin
// identifier: a file of a dot-folder that belongs to an application and is named after
// it (p.apps.AppOf with Naming::kOwnName, a project's ".codex" as the home's) under that
// application, with no plugin; any other
// under "unknown", attributed to its registry folder's name (lower case, one leading dot
// dropped). Failures are logged and ignore-listed. A file that is a link is
// followed as p.links allows. Does I/O.
void ExtractUnclaimedMCPServers(ProfileScan& p);

}  // namespace scanner
