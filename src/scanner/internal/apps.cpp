#include "scanner/internal/apps.h"

#include <string_view>

#include "backend/records.h"
#include "core/strings.h"
#include "logging/log.h"
#include "platform/fs.h"
#include "scanner/internal/extensions.h"
#include "scanner/internal/mcp.h"
#include "scanner/internal/paths.h"
#include "scanner/internal/profiles.h"
#include "scanner/internal/skills.h"
#include "scanner/scanner.h"

namespace scanner {

namespace {

void AddInstallPath(ScanState& s, const std::string& user, const std::string& appName, const std::string& path) {
  if (s.userToAppToInstallPaths[user][appName].insert(path).second) {
    logging::Debug("Adding install path", {{"user", user}, {"app", appName}, {"path", path}});
  }
}

// The lookup of one probe type in one profile, for the probe's application `app` (table
// key). Records what it finds; returns the parts that failed, each of which costs only
// itself.
using ProbeHandler = LookupFailures (*)(ProfileScan& p, const backend::OSProbe& probe, const std::string& app);

// The failures of the lookup of `what` for `app`, each worded "unable to find <what>
// for '<app>': <cause>".
LookupFailures LookupFailed(const char* what, const std::string& app, LookupFailures failures) {
  for (LookupFailure& f : failures) {
    f.err = core::Wrap(std::string("unable to find ") + what + " for '" + app + "'", f.err);
  }
  return failures;
}

LookupFailures LookUpInstallPaths(ProfileScan& p, const backend::OSProbe& probe, const std::string& app) {
  InstallPathsFound found = FindInstallPaths(p, probe, app);
  if (!found.recorded) {
    for (const auto& alias : probe.Aliases) p.aliases[alias] = app;
  }
  return LookupFailed("install path", app, std::move(found.failures));
}

LookupFailures LookUpMCPServers(ProfileScan& p, const backend::OSProbe& probe, const std::string& app) {
  return LookupFailed("MCP servers", app, FindAppMCPServers(p, probe, app));
}

LookupFailures LookUpIDEExtensions(ProfileScan& p, const backend::OSProbe& probe, const std::string& app) {
  IDEExtensionsFound found = FindVSCodeBasedPlugins(p, probe, app);
  for (auto& [owner, ids] : found.idsByApp) {
    std::vector<std::string>& known = p.ideExtensions[owner];
    known.insert(known.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
  }
  return LookupFailed("IDE extensions", app, std::move(found.failures));
}

LookupFailures LookUpBrowserExtensions(ProfileScan& p, const backend::OSProbe& probe, const std::string& app) {
  return LookupFailed("browser extensions", app, FindBrowserPlugins(p, probe, app));
}

LookupFailures LookUpSkills(ProfileScan& p, const backend::OSProbe& probe, const std::string& app) {
  return LookupFailed("AI skills", app, FindAppSkills(p, probe, app));
}

// The probe types and their lookups; a probe of another type is passed over. Skills
// are looked up after every other probe of the profile, when the project folders are
// known.
struct ProbeType {
  std::string_view type;
  ProbeHandler handle;
  bool afterOthers = false;
};
constexpr ProbeType kProbeTypes[] = {{"App", LookUpInstallPaths},
                                     {"MCP", LookUpMCPServers},
                                     {"Skill", LookUpSkills, /*afterOthers=*/true},
                                     {"PluginIDE", LookUpIDEExtensions},
                                     {"PluginBrowser", LookUpBrowserExtensions}};

const ProbeType* ProbeTypeOf(std::string_view type) {
  for (const ProbeType& t : kProbeTypes) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

// Tells the state's observer, if any, which lookup starts.
void LookupStarts(const ScanState& s, std::string_view probeType) {
  if (s.onLookupStart) s.onLookupStart(probeType);
}

// Runs every probe over one profile, then the WSL alias lookup, the skill probes and
// the pass over unclaimed MCP files; appends what failed to `failures`. Ends early,
// with nothing more to append, when the pass's context ends.
void ScanProfile(ProfileScan& p, const std::vector<backend::OSProbe>& probes, LookupFailures& failures) {
  ScanState& s = p.s;
  for (const auto& probe : probes) {
    if (probe.Type == "MCP") KeepMCPProbeListings(p, probe);
  }
  auto take = [&failures](LookupFailures&& more) {
    failures.insert(failures.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };

  std::vector<std::pair<const backend::OSProbe*, ProbeHandler>> deferred;
  for (const auto& probe : probes) {
    p.Pause();
    if (p.ctx.Err()) return;
    const ProbeType* type = ProbeTypeOf(probe.Type);
    if (type == nullptr) continue;
    if (type->afterOthers) {
      deferred.emplace_back(&probe, type->handle);
      continue;
    }
    LookupStarts(s, probe.Type);
    take(type->handle(p, probe, TableKey(probe.AssociatedAppName)));
  }

  if (!p.aliases.empty() && !s.skipOSMethods) {
    core::Error err = FindAppByOSMethods(p);
    if (err && !err.Is(core::ErrCanceled())) {
      logging::Error("Unable to look up undiscovered apps", {err});
    }
  }

  for (const auto& [probe, handle] : deferred) {
    if (p.ctx.Err()) return;
    LookupStarts(s, probe->Type);
    take(handle(p, *probe, TableKey(probe->AssociatedAppName)));
  }

  LookupStarts(s, "unclaimed");
  ExtractUnclaimedMCPServers(p);
  LookupStarts(s, "");
}

}  // namespace

core::Result<std::string> FindPathByOSMethods(ProfileScan& p, const std::string& path) {
  auto out = p.run(p.ctx, "wsl", {"wslpath", "-w", path});
  if (!out.ok()) return out.error();
  if (out->empty()) return std::string();
  std::string translated(core::TrimSpace(*out));
  auto info = p.Files().Stat(translated);
  if (!info.ok()) {
    if (platform::IsNotExistOrPermission(info.error())) return std::string();
    return core::Wrap("unable to get stat info on '" + translated + "'", info.error());
  }
  return translated;
}

InstallPathsFound FindInstallPaths(ProfileScan& p, const backend::OSProbe& probe, const std::string& appName) {
  ScanState& s = p.s;
  internal::WalkMemory& kept = p.installListings;
  InstallPathsFound found;
  auto fail = [&](core::Error err) { found.failures.push_back(p.Failure(std::move(err))); };
  for (const std::string& raw : probe.Paths) {
    p.Pause();
    auto normalized = NormalizePath(p.systemRoot, p.profilePath, raw);
    if (!normalized.ok()) {
      fail(core::Wrap("unable to normalize install path '" + raw + "' for app '" + appName + "'",
                      normalized.error()));
      continue;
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
      if (!platform::IsNotExistOrPermission(info.error())) {
        fail(core::Wrap("unable to get stat info on '" + target + "'", info.error()));
      }
      continue;
    }
    std::string installPath;
    if (!prefix.empty()) {
      const auto& entries = kept.List(*s.fs, target);
      if (!entries.ok()) {
        if (!platform::IsNotExistOrPermission(entries.error())) {
          fail(core::Wrap("unable to read directory '" + target + "'", entries.error()));
        }
        continue;
      }
      for (const auto& e : *entries) {
        if (core::HasPrefix(core::ToLower(e.name), prefix)) {
          installPath = JoinPath(target, e.name);
          break;
        }
      }
      if (installPath.empty() && !s.skipOSMethods) {
        auto viaWSL = FindPathByOSMethods(p, raw);
        if (!viaWSL.ok()) {
          fail(core::Wrap("unable to find path '" + raw + "' using OS methods", viaWSL.error()));
          continue;
        }
        installPath = *viaWSL;
      }
      if (installPath.empty()) continue;
    } else {
      installPath = target;
    }
    AddInstallPath(s, p.user, appName, installPath);
    found.recorded = true;
  }
  return found;
}

core::Error FindAppByOSMethods(ProfileScan& p) {
  const AliasTable& aliases = p.aliases;
  if (auto status = SystrayNotConnected(p.s)) {
    logging::Debug("Systray server is not connected. Skipping search for app using OS methods", {{"status", *status}});
    return core::Error();
  }
  std::vector<std::string> args{"which", "-a"};
  for (const auto& [alias, app] : aliases) args.push_back(alias);
  auto out = p.run(p.ctx, "wsl", args);
  if (!out.ok()) return out.error();
  for (const auto& piece : core::Split(*out, "\n")) {
    std::string path(core::TrimSpace(piece));
    size_t sep = path.find_last_of("/\\");
    std::string name = core::ToLower(sep == std::string::npos ? path : path.substr(sep + 1));
    auto it = aliases.find(name);
    if (it != aliases.end()) AddInstallPath(p.s, p.user, it->second, path);
  }
  return core::Error();
}

LookupFailures FindInfoForApplications(ScanState& s, const core::Context& ctx,
                                       const std::vector<backend::OSProbe>& probes, const CommandRunner& run) {
  LookupFailures failures;
  if (probes.empty()) return failures;
  const std::string systemRoot = SystemDriveRoot();
  const std::string users = UsersFolder();
  auto profiles = ListUserHomes(*s.fs, users);
  if (!profiles.ok()) {
    failures.push_back({"", core::Wrap("unable to list user profiles", profiles.error())});
    return failures;
  }
  if (profiles->empty()) {
    logging::Debug("No users found in Users directory", {{"dir", users}});
    return failures;
  }

  internal::WalkMemory installListings;  // the same for every profile
  const AppFolders apps = AppFolders::From(probes);
  for (const auto& profile : *profiles) {
    if (ctx.Err()) break;
    std::vector<std::string> others;
    for (const auto& other : *profiles) {
      if (other.Path != profile.Path) others.push_back(other.Path);
    }
    ProfileScan scan(s, ctx,
                     {.user = TableKey(profile.Name),
                      .profilePath = profile.Path,
                      .systemRoot = systemRoot,
                      .run = run,
                      .installListings = &installListings,
                      .otherProfiles = std::move(others),
                      .apps = &apps});
    logging::Debug("Scanning user profile", {{"user", scan.user}, {"path", scan.profilePath}});
    ScanProfile(scan, probes, failures);
  }
  return failures;
}

LookupFailures FindInfoForApplications(ScanState& s, const core::Context& ctx,
                                       const std::vector<backend::OSProbe>& probes) {
  return FindInfoForApplications(s, ctx, probes, ScannerCommandRunner());
}

}  // namespace scanner
