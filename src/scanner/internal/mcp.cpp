#include "scanner/internal/mcp.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "redact/redact.h"
#include "core/strings.h"
#include "logging/log.h"
#include "platform/fs.h"
#include "scanner/internal/config_readers.h"
#include "scanner/internal/paths.h"
#include "scanner/internal/places.h"
#include "scanner/internal/small_file.h"
#include "scanner/internal/walk.h"

namespace scanner {
namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether `text` holds `word` (lower case) without regard to ASCII case.
bool ContainsFold(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && LowerAscii(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

bool EndsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ContainsFold(text.substr(text.size() - suffix.size()), suffix);
}

// A file found by a crawl that is read as an MCP configuration: a JSON, TOML or YAML
// file that either lies in a folder named "mcpServers" or "mcp" (whatever its own name)
// or whose name holds "mcp", "server" or "assistant" and not "example"; and a CLI
// agent's project configuration ".codex/config.toml"; and a manifest that may carry
// servers inline (kInlineServerManifests).
bool IsMCPCandidate(std::string_view folder, std::string_view name) {
  const bool ext = EndsWithFold(name, ".json") || EndsWithFold(name, ".toml") || EndsWithFold(name, ".yaml");
  if (!ext) return false;
  for (std::string_view manifest : kInlineServerManifests) {
    if (core::EqualFold(name, manifest)) return true;
  }
  if (name.size() == 11 && core::EqualFold(name, "config.toml") && core::EqualFold(folder, ".codex")) return true;
  if (core::EqualFold(folder, "mcpServers") || core::EqualFold(folder, "mcp")) return true;
  return (ContainsFold(name, "mcp") || ContainsFold(name, "server") || ContainsFold(name, "assistant")) &&
         !ContainsFold(name, "example");
}

// The folder `w` read from workspace storage, cleaned, and spelled as `profilePath`
// when it is the profile folder under another spelling (a link to it, say).
std::string RecogniseProfile(const ProfileScan& p, const std::string& w) {
  const std::string& profilePath = p.profilePath;
  std::string clean = CleanPath(w);
  if (clean == profilePath || CleanPath(profilePath) == clean) return profilePath;
  auto a = p.Files().Stat(clean);
  if (!a.ok() || a->type != platform::FileType::kDirectory || (a->device == 0 && a->inode == 0)) return clean;
  auto b = p.Files().Stat(profilePath);
  if (b.ok() && b->device == a->device && b->inode == a->inode) return profilePath;
  return clean;
}

// Whether the pass's context has ended: a crawl that failed for that ends the lookup,
// with no failure of its own.
bool Ended(const ProfileScan& p) { return static_cast<bool>(p.ctx.Err()); }

// Whether the lookups may read the project folder `folder` that a file names: not the
// file-system root, a system folder, another profile's folder or one holding it (the
// places closed to links, see LinkBarriers), by its name or where it leads; a debug
// record names one they may not.
bool ProjectFolderOpen(const ProfileScan& p, const std::string& folder) {
  std::string refusal = p.links.Barriers().Refusal(folder);
  if (refusal.empty()) {
    if (auto where = p.Files().FinalPath(folder); where.ok()) refusal = p.links.Barriers().Refusal(*where);
  }
  if (refusal.empty()) return true;
  logging::Debug("Project folder closed to the lookups. Skipping...", {{"path", folder}, {"reason", refusal}});
  return false;
}

// The reader of the project folders that the file at `path` names, when it is a CLI
// agent's user file; null for any other file.
using ProjectsReader = core::Result<std::vector<std::string>> (*)(std::string_view content);
ProjectsReader ProjectsReaderOf(const std::string& path) {
  const std::string name = core::ToLower(BaseName(path));
  if (name == kAgentProjectsFile) return ParseAgentProjects;
  if (name == "config.toml" && core::ToLower(BaseName(DirName(path))) == ".codex") return ParseTrustedCodexProjects;
  return nullptr;
}

// The project folders that the CLI agent's user file at `path` names, read by `parse`;
// none, with a debug record, when it cannot be read or decoded (its servers were read
// already).
std::vector<std::string> ReadAgentProjects(const platform::FileSystem& fs, const std::string& path,
                                           ProjectsReader parse, internal::LinkRule& links) {
  SmallFile content = ReadSmallFile(fs, path, &links);
  if (!content.Read()) return {};
  auto folders = parse(content.content);
  if (!folders.ok()) {
    logging::Debug("Unable to read project folders. Skipping...", {{"path", path}, {"err", folders.error()}});
    return {};
  }
  return std::move(*folders);
}

// A probe path "FOLDER/*/FILE": the file FILE in every subfolder of FOLDER.
struct SubfolderFile {
  std::string folder;
  std::string file;
};

// The folder and file of a probe path whose one "*" is a whole element followed by a
// file name; nullopt for any other use of "*".
std::optional<SubfolderFile> SubfolderFileOf(std::string_view raw) {
  std::string p(raw);
  std::replace(p.begin(), p.end(), '\\', '/');
  const size_t star = p.find("/*/");
  if (star == std::string::npos || p.find('*') != star + 1 || p.find('*', star + 2) != std::string::npos) {
    return std::nullopt;
  }
  std::string file = p.substr(star + 3);
  while (!file.empty() && (file.back() == ' ' || file.back() == '"' || file.back() == '\'')) file.pop_back();
  if (file.empty() || file.find('/') != std::string::npos || !IsMCPFilePath(file)) return std::nullopt;
  return SubfolderFile{p.substr(0, star), std::move(file)};
}

// Extracts one file for a lookup; a failure is logged and the file ignore-listed.
void ExtractOrIgnore(ProfileScan& p, const std::string& app, const MCPInfo& info, const char* failureMessage,
                     internal::LinkRule& links) {
  core::Error err = ExtractMCPServers(p, app, info, links);
  if (!err) return;
  logging::Warn(failureMessage, {{"path", info.Path}, {"err", err}});
  p.s.ignoreList->Set(info.Path, kIgnoreFailedFor);
}

}  // namespace

core::Error ExtractMCPServers(ProfileScan& p, const std::string& app, const MCPInfo& info,
                              internal::LinkRule& links) {
  ScanState& s = p.s;
  const std::string& user = p.user;
  SmallFile content = ReadSmallFile(*s.fs, info.Path, &links);
  if (content.step == SmallFile::Step::kStatFailed) {
    return core::Wrap("unable to get stat info for " + Quoted(info.Path), content.err);
  }
  if (content.step == SmallFile::Step::kReadFailed) {
    return core::Wrap("unable to read MCP file " + Quoted(info.Path), content.err);
  }
  if (!content.Read()) return core::Error();
  if (content.content.empty()) {
    logging::Debug("MCP file is empty. Ignoring", {{"path", info.Path}});
    s.ignoreList->Set(info.Path, kIgnoreEmptyFor);
    return core::Error();
  }

  logging::Debug("Attempting to extract MCP contents",
                 {{"appName", app}, {"user", user}, {"info.Path", info.Path}, {"info.PluginID", info.PluginID}});
  auto parsed = ParseMCPFile(info.Path, content.content);
  if (!parsed.ok()) return parsed.error();

  for (const auto& [name, server] : parsed->servers) {
    auto& servers = s.userToAppToMCPServers[user][app];
    const std::string key = name + info.PluginID;
    if (servers.count(key)) continue;
    auto [type, determined] = MCPType(name, server);
    if (!determined && parsed->bareObject) continue;
    logging::Debug("Adding MCP server",
                   {{"user", user}, {"app", app}, {"type", type}, {"name", name}, {"plugin", info.PluginID}});
    auto record = std::make_shared<backend::AgentDiscoveredMCP>();
    record->Name = name;
    record->Type = type;
    record->Command = core::RedactText(server.command);
    if (!server.args.empty()) record->Args = core::RedactArgs(server.args);
    if (!server.env.empty()) {
      for (auto& [k, v] : core::RedactEnv(server.env)) record->Env.emplace(k, v);
    }
    record->PluginID = info.PluginID;
    servers.emplace(key, std::move(record));
  }
  if (app != kUnknownApp && !parsed->servers.empty()) p.claimed.insert(info.Path);
  return core::Error();
}

core::Result<std::vector<MCPInfo>> CrawlForMCPFiles(ProfileScan& p, const std::string& root, const std::string& name,
                                                    const std::string& pluginID, bool projectFolder) {
  MCPFileRegistry& registry = p.registry;
  const std::string top = JoinPath(root, name);
  std::vector<MCPInfo> found;
  if (projectFolder && IsCrawlSkippedFolder(name)) return found;
  if (auto it = registry.find(top); it != registry.end()) {
    if (pluginID.empty()) return found;
    for (MCPInfo& info : it->second) {
      if (info.PluginID.empty()) info.PluginID = pluginID;
      found.push_back(MCPInfo{info.Path, pluginID});
    }
    return found;
  }

  const core::Duration step = p.s.scanThrottle / 10;
  auto fail = [&](const std::string& path, const core::Error& err) {
    return core::Wrap("unable to crawl path " + Quoted(top),
                      core::Wrap("unable to get stat info on path " + Quoted(path), err));
  };
  auto pauseAtEntry = [&](const std::string&) {
    p.Pause(step);
    return p.ctx.Err();
  };
  std::vector<std::string> candidates;
  if (core::Error err = p.ctx.Err()) return fail(top, err);
  p.Pause(step);
  if (core::Error err = p.mcpWalks.Walk(p.Files(), top, IsMCPCandidate, pauseAtEntry, fail, candidates,
                                        projectFolder ? IsCrawlSkippedFolder : nullptr, internal::WalkTop::kAsFound,
                                        {.maxDepth = kMCPCrawlDepth, .maxEntries = kMCPCrawlEntryBudget})) {
    return err;
  }
  for (std::string& path : candidates) {
    if (p.s.ignoreList->Contains(path)) continue;
    std::vector<MCPInfo>& registered = registry[top];
    registered.push_back(MCPInfo{std::move(path), pluginID});
    if (!pluginID.empty()) found.push_back(registered.back());
  }
  return found;
}

core::Result<std::string> ExtractWorkspacePath(const platform::FileSystem& fs, const std::string& path) {
  SmallFile content = ReadSmallFile(fs, path);
  if (content.step == SmallFile::Step::kStatFailed) {
    return core::Wrap("unable to get stat info on file " + Quoted(path), content.err);
  }
  if (content.step == SmallFile::Step::kReadFailed) return core::Wrap("unable to read file " + Quoted(path), content.err);
  if (!content.Read()) return std::string();

  auto folder = ParseWorkspaceFolder(content.content);
  if (!folder.ok()) return core::Wrap("unable to decode file " + Quoted(path), folder.error());
  return folder;
}

namespace {

// What the folder readers use of their files: the CLI agent's project records (built
// with their servers only: the rest of a record, its history, can be most of the file),
// and a workspace file's folder.
constexpr internal::JsonPath kProjectRecords[] = {{{"projects", "*", "mcpServers"}}};
constexpr internal::JsonPath kWorkspaceFolder[] = {{{"folder"}}};

// The JSON document of a small file the lookups read for folders, built as far as
// `keep` says, within the readers' budget.
core::Result<nlohmann::json> ParseFolderDocument(std::string_view content, std::span<const internal::JsonPath> keep) {
  return internal::ParseBoundedJSON(content, keep, kMaxNestingDepth);
}

}  // namespace

core::Result<std::vector<std::string>> ParseAgentProjects(std::string_view content) {
  auto doc = ParseFolderDocument(content, kProjectRecords);
  if (!doc.ok()) return doc.error();
  std::vector<std::string> folders;
  if (!doc->is_object()) return folders;
  auto projects = doc->find("projects");
  if (projects == doc->end() || !projects->is_object()) return folders;
  for (auto it = projects->begin(); it != projects->end(); ++it) {
    std::string folder = LocalFolderOfURI(it.key());
    if (!folder.empty()) folders.push_back(std::move(folder));
  }
  return folders;
}

core::Result<std::vector<std::string>> ParseTrustedCodexProjects(std::string_view content) {
  auto trusted = internal::ReadTomlTrustedProjects(content, kMaxNestingDepth);
  if (!trusted.ok()) return trusted.error();
  std::vector<std::string> folders;
  for (const std::string& key : *trusted) {
    std::string folder = LocalFolderOfURI(key);
    if (!folder.empty()) folders.push_back(std::move(folder));
  }
  return folders;
}

core::Result<std::string> ParseWorkspaceFolder(std::string_view content) {
  auto parsed = ParseFolderDocument(content, kWorkspaceFolder);
  if (!parsed.ok()) return parsed.error();
  const nlohmann::json& doc = *parsed;
  std::string folder;
  if (!doc.is_null()) {
    if (!doc.is_object()) return core::Error::New("expected an object");
    auto it = doc.find("folder");
    if (it != doc.end() && !it->is_null()) {
      if (!it->is_string()) return core::Error::New("cannot decode 'folder': expected text");
      folder = it->get<std::string>();
    }
  }
  if (folder.size() > 11 && core::HasPrefix(folder, "workspace://")) folder = folder.substr(12);
  return LocalFolderOfURI(folder);
}

namespace {

constexpr const char* kExtractFailed = "Unable to extract MCP servers. Adding to ignore list";

// One "MCP" probe's lookup in one profile: what its steps share. The links followed
// are counted per probe: a folder one probe's lookup reached through a link is
// followed again by another's.
struct MCPLookup {
  ProfileScan& p;
  const std::string& app;
  internal::LinkRule links;
  LookupFailures failures;  // the parts of the lookup that failed, each alone

  void Fail(core::Error err) { failures.push_back(p.Failure(std::move(err))); }
};

// The probe's paths sorted into files (with the plugin their servers belong to; those
// of a "FOLDER/*/FILE" path, one per subfolder) and folders.
struct ProbePaths {
  std::vector<MCPInfo> files;
  std::vector<std::string> folders;
};

// The places of a folder laid out as `layout`: its MCP files and those of each profile
// (attributed to the profile), its extensions' storage and each profile's (crawled), and
// its workspace storage.
void AddLayoutPaths(MCPLookup& l, const FolderLayout& layout, const std::string& folder, ProbePaths& out) {
  const std::string anchor = JoinPath(folder, std::string(layout.anchor));
  auto addOwn = [&](const std::string& dir, const std::string& plugin) {
    for (std::string_view file : layout.mcpFiles) out.files.push_back(MCPInfo{JoinPath(dir, std::string(file)), plugin});
    out.folders.push_back(JoinPath(dir, std::string(layout.storage)));
  };
  addOwn(anchor, "");
  out.folders.push_back(JoinPath(anchor, std::string(layout.workspaces)));
  for (const auto& [dir, id] : LayoutProfiles(l.p.Files(), l.p.mcpWalks, layout, folder)) addOwn(dir, core::ToLower(id));
}

// The places of a "*" path that stands for the folders of applications (StarPathOf; not
// the "FOLDER/*/FILE" form): a file that REST names in each, or each folder laid out as
// one of kFolderLayouts; each sorted under the application it belongs to.
void SortStarPlaces(MCPLookup& l, const StarPath& star, std::map<std::string, ProbePaths>& byApp) {
  ProfileScan& p = l.p;
  for (Place& place : ExpandStarPath(p.Files(), p.mcpWalks, p.apps, p.systemRoot, p.profilePath, star)) {
    ProbePaths& out = byApp[place.app];
    if (!star.rest.empty() && IsMCPFilePath(place.path)) {
      out.files.push_back(MCPInfo{std::move(place.path), ""});
      continue;
    }
    p.Pause(p.s.scanThrottle / 10);
    if (const FolderLayout* layout = LayoutOf(p.Files(), p.mcpWalks, place.path)) {
      AddLayoutPaths(l, *layout, place.path, out);
    }
  }
}

// The probe's paths by the application they belong to: the probe's own, and those of
// the places of its "*" paths.
std::map<std::string, ProbePaths> SortProbePaths(MCPLookup& l, const backend::OSProbe& probe) {
  std::map<std::string, ProbePaths> byApp;
  ProbePaths& out = byApp[l.app];
  std::vector<SubfolderFile> patterns;
  for (const std::string& raw : probe.Paths) {
    if (raw.find('*') != std::string::npos) {
      auto pattern = SubfolderFileOf(raw);
      if (!pattern) {
        if (auto star = StarPathOf(raw)) {
          SortStarPlaces(l, *star, byApp);
        } else {
          logging::Debug("Unsupported MCP config path. Skipping...", {{"path", raw}});
        }
        continue;
      }
      auto folder = NormalizePath(l.p.systemRoot, l.p.profilePath, pattern->folder);
      if (!folder.ok()) {
        l.Fail(core::Wrap("unable to normalize MCP path '' for app " + Quoted(l.app), folder.error()));
        continue;
      }
      patterns.push_back(SubfolderFile{*folder, pattern->file});
      continue;
    }
    auto path = NormalizePath(l.p.systemRoot, l.p.profilePath, raw);
    if (!path.ok()) {
      l.Fail(core::Wrap("unable to normalize MCP path '' for app " + Quoted(l.app), path.error()));
      continue;
    }
    // Every format the extraction reads is taken for a file: a folder lookup of a TOML
    // or YAML file would fail and end the probe.
    if (IsMCPFilePath(*path)) {
      out.files.push_back(MCPInfo{*path, ""});
    } else {
      out.folders.push_back(*path);
    }
  }
  for (const SubfolderFile& pattern : patterns) {
    l.p.Pause();
    const auto& entries = l.p.mcpWalks.List(l.p.Files(), pattern.folder);
    if (!entries.ok()) {
      if (!platform::IsNotExistOrPermission(entries.error())) {
        logging::Debug("Unable to read MCP folder. Skipping...", {{"path", pattern.folder}, {"err", entries.error()}});
      }
      continue;
    }
    for (const auto& e : *entries) {
      if (e.type != platform::FileType::kDirectory) continue;
      out.files.push_back(MCPInfo{JoinPath(JoinPath(pattern.folder, e.name), pattern.file), core::ToLower(e.name)});
    }
  }
  return byApp;
}

// Reads the files the probe names; returns the project folders that a CLI agent's user
// file among them names (also added to the profile's).
StringSet ReadProbeFiles(MCPLookup& l, const std::vector<MCPInfo>& files) {
  StringSet ownWorkspaces;
  for (const MCPInfo& f : files) {
    if (l.p.s.ignoreList->Contains(f.Path)) continue;
    l.p.registry[DirName(f.Path)] = {MCPInfo{f.Path, BaseName(f.Path)}};
    ExtractOrIgnore(l.p, l.app, f, kExtractFailed, l.links);
    const ProjectsReader projects = ProjectsReaderOf(f.Path);
    if (projects == nullptr) continue;
    for (const std::string& w : ReadAgentProjects(l.p.Files(), f.Path, projects, l.links)) {
      const std::string folder = RecogniseProfile(l.p, w);
      if (!ProjectFolderOpen(l.p, folder)) continue;
      ownWorkspaces.insert(folder);
      l.p.workspaceFolders.insert(folder);
    }
  }
  return ownWorkspaces;
}

// Reads the folders the probe names: workspace storage yields project folders (added to
// `ownWorkspaces` and the profile's), any other folder's subfolders are crawled. A
// folder, or a subfolder's crawl, that fails costs only itself.
void ReadProbeFolders(MCPLookup& l, const std::vector<std::string>& folders, StringSet& ownWorkspaces) {
  for (const std::string& d : folders) {
    l.p.Pause();
    auto st = l.p.Files().Stat(d);
    if (!st.ok()) {
      if (!platform::IsNotExistOrPermission(st.error())) {
        l.Fail(core::Wrap("unable to get stat info on folder " + Quoted(d), st.error()));
      }
      continue;
    }
    const auto& entries = l.p.mcpWalks.List(l.p.Files(), d);
    if (!entries.ok()) {
      if (!platform::IsNotExistOrPermission(entries.error())) {
        l.Fail(core::Wrap("unable to read directory " + Quoted(d), entries.error()));
      }
      continue;
    }
    if (core::ToLower(BaseName(d)) == "workspacestorage") {
      for (const auto& e : *entries) {
        if (e.type != platform::FileType::kDirectory) continue;
        const std::string file = JoinPath(JoinPath(d, e.name), "workspace.json");
        auto folder = ExtractWorkspacePath(l.p.Files(), file);
        if (!folder.ok()) {
          // One bad workspace file costs only the project folder it names.
          logging::Warn("Unable to read workspace file. Skipping...", {{"path", file}, {"err", folder.error()}});
          continue;
        }
        if (folder->empty()) continue;
        const std::string w = RecogniseProfile(l.p, *folder);
        if (!ProjectFolderOpen(l.p, w)) continue;
        ownWorkspaces.insert(w);
        l.p.workspaceFolders.insert(w);
      }
      continue;
    }
    std::vector<MCPInfo> queue;
    for (const auto& e : *entries) {
      if (e.type != platform::FileType::kDirectory) continue;
      auto crawled = CrawlForMCPFiles(l.p, d, e.name, core::ToLower(e.name));
      if (!crawled.ok()) {
        if (Ended(l.p)) return;
        l.Fail(crawled.error());
        continue;
      }
      queue.insert(queue.end(), crawled->begin(), crawled->end());
    }
    for (const MCPInfo& info : queue) {
      ExtractOrIgnore(l.p, l.app, info, kExtractFailed, l.links);
    }
  }
}

// Reads the MCP files of the project folders the probe's files and folders named. A
// project folder, or a subfolder's crawl, that fails costs only itself.
void ReadProjectFolders(MCPLookup& l, const StringSet& ownWorkspaces) {
  const std::string ownFolder = "." + l.app;
  const std::vector<std::string>& ideExtensions = l.p.ideExtensions[l.app];
  for (const std::string& w : ownWorkspaces) {
    l.p.Pause();
    std::vector<MCPInfo> queue;
    const std::string m = JoinPath(JoinPath(w, ownFolder), "mcp.json");
    if (!l.p.s.ignoreList->Contains(m)) {
      queue.push_back(MCPInfo{m, ""});
      l.p.registry[DirName(m)] = {MCPInfo{m, "mcp.json"}};
    }
    // The project's own MCP files at its root, shared by the tools that open it. They
    // are not registered: the project folder may still be crawled as another's subfolder.
    for (const char* rootFile : kProjectRootMCPFiles) {
      const std::string p = JoinPath(w, rootFile);
      if (!l.p.s.ignoreList->Contains(p)) queue.push_back(MCPInfo{p, ""});
    }
    const auto& entries = l.p.mcpWalks.List(l.p.Files(), w);
    if (!entries.ok()) {
      if (!platform::IsNotExistOrPermission(entries.error())) {
        l.Fail(core::Wrap("unable to read directory " + Quoted(w), entries.error()));
      }
      continue;
    }
    const bool isProfile = w == l.p.profilePath;
    for (const auto& e : *entries) {
      if (e.type != platform::FileType::kDirectory) continue;
      std::string lower = core::ToLower(e.name);
      if (core::HasPrefix(lower, ownFolder)) continue;
      if (isProfile) {
        if (!core::HasPrefix(e.name, ".")) continue;
        lower = lower.substr(1);
      }
      const std::string stem = lower.substr(0, lower.find('-'));
      std::string plugin;
      for (const std::string& id : ideExtensions) {
        if (core::HasPrefix(id, stem) || core::HasSuffix(id, stem)) {
          plugin = id;
          break;
        }
      }
      auto crawled = CrawlForMCPFiles(l.p, w, e.name, plugin, /*projectFolder=*/true);
      if (!crawled.ok()) {
        if (Ended(l.p)) return;
        l.Fail(crawled.error());
        continue;
      }
      queue.insert(queue.end(), crawled->begin(), crawled->end());
    }
    for (const MCPInfo& info : queue) {
      ExtractOrIgnore(l.p, l.app, info, kExtractFailed, l.links);
    }
  }
}

}  // namespace

LookupFailures FindAppMCPServers(ProfileScan& p, const backend::OSProbe& probe, const std::string& app) {
  MCPLookup l{p, app, p.links, {}};
  std::map<std::string, ProbePaths> byApp = SortProbePaths(l, probe);
  // The probe's own application first, then those its "*" paths found, each read as a
  // lookup of its own (its project folders read as that application's).
  auto run = [](MCPLookup& lookup, const ProbePaths& paths) {
    StringSet ownWorkspaces = ReadProbeFiles(lookup, paths.files);
    ReadProbeFolders(lookup, paths.folders, ownWorkspaces);
    ReadProjectFolders(lookup, ownWorkspaces);
  };
  run(l, byApp[app]);
  for (const auto& [other, paths] : byApp) {
    if (other == app || Ended(p)) continue;
    MCPLookup o{p, other, p.links, {}};
    run(o, paths);
    l.failures.insert(l.failures.end(), std::make_move_iterator(o.failures.begin()),
                      std::make_move_iterator(o.failures.end()));
  }
  return std::move(l.failures);
}

void KeepMCPProbeListings(ProfileScan& p, const backend::OSProbe& probe) {
  for (const std::string& raw : probe.Paths) {
    if (raw.find('*') != std::string::npos) continue;
    auto path = NormalizePath(p.systemRoot, p.profilePath, raw);
    if (!path.ok()) continue;
    if (!IsMCPFilePath(*path)) p.mcpWalks.KeepListing(*path);
  }
}

bool IsMCPFilePath(std::string_view path) {
  const std::string ext = core::ToLower(Extension(path));
  return ext == ".json" || ext == ".jsonc" || ext == ".toml" || ext == ".yaml" || ext == ".yml" || ext == ".md";
}

bool IsCrawlSkippedFolder(std::string_view name) {
  for (std::string_view skipped : kCrawlSkippedFolders) {
    if (core::EqualFold(name, skipped)) return true;
  }
  return false;
}

std::string LocalFolderOfURI(std::string_view text) {
  auto schemeEnd = [&]() -> size_t {
    // A scheme: a letter, then letters, digits, "+", "-" or "."; then ":". One letter
    // alone is a drive ("C:"), not a scheme.
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) continue;
      return c == ':' && i > 1 ? i : std::string_view::npos;
    }
    return std::string_view::npos;
  }();
  if (schemeEnd == std::string_view::npos) return std::string(text);
  if (!core::EqualFold(text.substr(0, schemeEnd), "file") || text.substr(schemeEnd, 3) != "://") {
    logging::Debug("Skipping workspace folder that is not on this machine", {{"folder", core::RedactText(text)}});
    return "";
  }
  std::string_view rest = text.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string_view host = rest.substr(0, rest.find('/'));
  rest.remove_prefix(host.size());
  std::string decoded;
  decoded.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      const char c = char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      if (c == '\0') {
        logging::Debug("Skipping workspace folder that is not on this machine", {{"folder", core::RedactText(text)}});
        return "";
      }
      decoded.push_back(c);
      i += 2;
    } else {
      decoded.push_back(rest[i]);
    }
  }
  // "/c:/Users/..." names the drive folder "c:/Users/...".
  if (decoded.size() >= 3 && decoded[0] == '/' && decoded[2] == ':' &&
      ((decoded[1] >= 'a' && decoded[1] <= 'z') || (decoded[1] >= 'A' && decoded[1] <= 'Z'))) {
    decoded.erase(0, 1);
  }
  // A share ("file://server/share/..."); "localhost" is this machine.
  if (!host.empty() && !core::EqualFold(host, "localhost")) return "//" + std::string(host) + decoded;
  return decoded;
}

void ExtractUnclaimedMCPServers(ProfileScan& p) {
  std::map<std::string, std::string> owners;  // dot-folder name -> its application, asked once
  for (auto& [dir, infos] : p.registry) {
    const std::string folder = BaseName(dir);
    // A tool's own folder in a project (".codex") belongs to that tool.
    std::string owner;
    if (core::HasPrefix(folder, ".")) {
      auto known = owners.find(folder);
      if (known == owners.end()) {
        known = owners.emplace(folder, p.apps.AppOf(true, {folder}, AppFolders::Naming::kOwnName)).first;
      }
      owner = known->second;
    }
    for (MCPInfo& info : infos) {
      if (p.claimed.count(info.Path) || !info.PluginID.empty()) continue;
      std::string plugin = core::ToLower(folder);
      if (core::HasPrefix(plugin, ".")) plugin.erase(0, 1);
      info.PluginID = plugin;
      const MCPInfo read = owner.empty() ? info : MCPInfo{info.Path, ""};
      core::Error err = ExtractMCPServers(p, owner.empty() ? std::string(kUnknownApp) : owner, read, p.links);
      if (err) {
        logging::Warn("Unable to extract unclaimed MCP servers. Adding to ignore list",
                       {{"path", info.Path}, {"err", err}});
        p.s.ignoreList->Set(info.Path, kIgnoreFailedFor);
      }
    }
  }
}

}  // namespace scanner
