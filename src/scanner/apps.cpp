#include "scanner/apps.h"

#include "backend/records.h"
#include "core/strings.h"
#include "logging/log.h"
#include "platform/fs.h"
#include "scanner/extensions.h"
#include "scanner/mcp.h"
#include "scanner/paths.h"
#include "scanner/profiles.h"
#include "scanner/skills.h"

namespace scanner {

namespace {

void addInstallPath(Scanner& s, const std::string& user, const std::string& appName, const std::string& path) {
  if (s.userToAppToInstallPaths[user][appName].insert(path).second) {
    logging::Debug("Adding install path", {{"user", user}, {"app", appName}, {"path", path}});
  }
}

// What one user's scan keeps between probes.
struct UserState {
  MCPFileRegistry registry;
  StringSet claimed;
  AliasTable aliases;
  std::map<std::string, std::vector<std::string>> ideExtensions;  // application -> identifiers
  StringSet workspaceFolders;
  std::vector<const backend::OSProbe*> skillProbes;
  internal::WalkMemory mcpWalks;    // folders the MCP lookups listed and walked
  internal::WalkMemory skillWalks;  // folders the skill lookups listed and walked
};

}  // namespace

core::Result<std::string> findPathByOSMethods(Scanner& s, const core::Context& ctx, const std::string& path,
                                              const CommandRunner& run) {
  auto out = run(ctx, "wsl", {"wslpath", "-w", path});
  if (!out.ok()) return out.error();
  if (out->empty()) return std::string();
  std::string translated(core::TrimSpace(*out));
  auto info = s.fs->Stat(translated);
  if (!info.ok()) {
    if (platform::IsNotExistOrPermission(info.error())) return std::string();
    return core::Wrap("unable to get stat info on '" + translated + "'", info.error());
  }
  return translated;
}

core::Result<bool> findInstallPaths(Scanner& s, const core::Context& ctx, const backend::OSProbe& probe,
                                    const std::string& appName, const std::string& user,
                                    const std::string& systemRoot, const std::string& profilePath,
                                    const CommandRunner& run, internal::WalkMemory* listings) {
  internal::WalkMemory once;
  internal::WalkMemory& kept = listings != nullptr ? *listings : once;
  bool recorded = false;
  for (const std::string& raw : probe.Paths) {
    s.pause(s.scanThrottle);
    auto normalized = normalizePath(systemRoot, profilePath, raw);
    if (!normalized.ok()) {
      return core::Wrap("unable to normalize install path '" + raw + "' for app '" + appName + "'",
                        normalized.error());
    }
    std::string target = *normalized;
    std::string prefix;
    if (core::HasSuffix(target, "*")) {
      std::string last = BaseName(target);
      prefix = core::ToLower(std::string_view(last).substr(0, last.size() - 1));
      target = DirName(target);
    }
    auto info = s.fs->Stat(target);
    if (!info.ok()) {
      if (platform::IsNotExistOrPermission(info.error())) continue;
      return core::Wrap("unable to get stat info on '" + target + "'", info.error());
    }
    std::string installPath;
    if (!prefix.empty()) {
      const auto& entries = kept.List(*s.fs, target);
      if (!entries.ok()) {
        if (entries.error().Is(platform::ErrPermission())) continue;
        return core::Wrap("unable to read directory '" + target + "'", entries.error());
      }
      for (const auto& e : *entries) {
        if (core::HasPrefix(core::ToLower(e.name), prefix)) {
          installPath = JoinPath(target, e.name);
          break;
        }
      }
      if (installPath.empty() && !s.skipOSMethods) {
        auto viaWSL = findPathByOSMethods(s, ctx, raw, run);
        if (!viaWSL.ok()) return core::Wrap("unable to find path '" + raw + "' using OS methods", viaWSL.error());
        installPath = *viaWSL;
      }
      if (installPath.empty()) continue;
    } else {
      installPath = target;
    }
    addInstallPath(s, user, appName, installPath);
    recorded = true;
  }
  return recorded;
}

core::Error findAppByOSMethods(Scanner& s, const core::Context& ctx, const std::string& user,
                               const AliasTable& aliases, const CommandRunner& run) {
  if (auto status = systrayNotConnected(s)) {
    logging::Debug("Systray server is not connected. Skipping search for app using OS methods", {{"status", *status}});
    return core::Error();
  }
  std::vector<std::string> args{"which", "-a"};
  for (const auto& [alias, app] : aliases) args.push_back(alias);
  auto out = run(ctx, "wsl", args);
  if (!out.ok()) return out.error();
  for (const auto& piece : core::Split(*out, "\n")) {
    std::string path(core::TrimSpace(piece));
    size_t sep = path.find_last_of("/\\");
    std::string name = core::ToLower(sep == std::string::npos ? path : path.substr(sep + 1));
    auto it = aliases.find(name);
    if (it != aliases.end()) addInstallPath(s, user, it->second, path);
  }
  return core::Error();
}

core::Error findInfoForApplications(Scanner& s, const core::Context& ctx, const std::vector<backend::OSProbe>& probes,
                                    const CommandRunner& run) {
  if (probes.empty()) return core::Error();
  const std::string systemRoot = systemDriveRoot();
  const std::string users = usersFolder();
  auto profiles = listUserHomes(users);
  if (!profiles.ok()) return core::Wrap("unable to list user profiles", profiles.error());
  if (profiles->empty()) {
    logging::Debug("No users found in Users directory", {{"dir", users}});
    return core::Error();
  }

  internal::WalkMemory installListings;  // the same for every profile
  for (const auto& profile : *profiles) {
    const std::string user = tableKey(profile.Name);
    logging::Debug("Scanning user profile", {{"user", user}, {"path", profile.Path}});
    UserState state;
    for (const auto& probe : probes) {
      if (probe.Type == "MCP") keepMCPProbeListings(probe, systemRoot, profile.Path, state.mcpWalks);
    }

    for (const auto& probe : probes) {
      s.pause(s.scanThrottle);
      if (core::Error err = ctx.Err()) return err;
      const std::string app = tableKey(probe.AssociatedAppName);
      s.lookupKind = probe.Type;
      if (probe.Type == "App") {
        auto recorded = findInstallPaths(s, ctx, probe, app, user, systemRoot, profile.Path, run, &installListings);
        if (!recorded.ok()) return core::Wrap("unable to find install path for '" + app + "'", recorded.error());
        if (!*recorded) {
          for (const auto& alias : probe.Aliases) state.aliases[alias] = app;
        }
      } else if (probe.Type == "MCP") {
        if (core::Error err = findAppMCPServers(s, probe, app, user, systemRoot, state.registry, profile.Path,
                                                state.ideExtensions[app], state.claimed, state.workspaceFolders,
                                                &state.mcpWalks)) {
          return core::Wrap("unable to find MCP servers for '" + app + "'", err);
        }
      } else if (probe.Type == "Skill") {
        state.skillProbes.push_back(&probe);
      } else if (probe.Type == "PluginIDE") {
        auto ids = findVSCodeBasedPlugins(s, probe, app, user, systemRoot, profile.Path);
        if (!ids.ok()) return core::Wrap("unable to find IDE extensions for '" + app + "'", ids.error());
        state.ideExtensions[app] = std::move(*ids);
      } else if (probe.Type == "PluginBrowser") {
        if (core::Error err = findBrowserPlugins(s, probe, app, user, systemRoot, profile.Path)) {
          return core::Wrap("unable to find browser extensions for '" + app + "'", err);
        }
      }
    }

    if (!state.aliases.empty() && !s.skipOSMethods) {
      core::Error err = findAppByOSMethods(s, ctx, user, state.aliases, run);
      if (err && !err.Is(core::ErrCanceled())) {
        logging::Error("Unable to look up undiscovered apps", {err});
      }
    }

    for (const backend::OSProbe* probe : state.skillProbes) {
      const std::string app = tableKey(probe->AssociatedAppName);
      s.lookupKind = probe->Type;
      if (core::Error err =
              findAppSkills(s, *probe, app, user, systemRoot, state.workspaceFolders, profile.Path, &state.skillWalks)) {
        return core::Wrap("unable to find AI skills for '" + app + "'", err);
      }
    }

    s.lookupKind = "unclaimed";
    extractUnclaimedMCPServers(s, user, state.registry, state.claimed, s.userToAppToMCPServers);
    s.lookupKind.clear();
  }
  return core::Error();
}

core::Error findInfoForApplications(Scanner& s, const core::Context& ctx,
                                    const std::vector<backend::OSProbe>& probes) {
  return findInfoForApplications(s, ctx, probes, scannerCommandRunner(s));
}

}  // namespace scanner
