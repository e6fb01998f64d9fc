// Installed applications: the application half of a lookup pass. Walks every user
// profile and every application probe, hands each probe to the lookup for its type
// (install paths here; MCP servers, skills, editor and browser extensions elsewhere),
// and looks up the aliases of applications not found inside WSL.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "scanner/internal/profile_scan.h"
#include "scanner/internal/state.h"
#include "scanner/internal/wsl.h"

namespace backend {
struct OSProbe;
}  // namespace backend

namespace scanner {

// Runs every probe of `probes` (types "App", "MCP", "Skill", "PluginIDE",
// "PluginBrowser"; others are passed over) for every user profile, in order, pausing
// the scan throttle before each probe, then the WSL alias lookup (unless
// s.skipOSMethods), the skill probes and the unclaimed MCP file pass of the profile.
// An empty list returns at once. What the lookups find goes in the tables; each part
// of a lookup that fails (one path of one probe in one profile) is returned as
// "unable to find ... for '<app>': ..." and the pass goes on with the next path, probe
// and profile. A failed profile listing is the one failure of the pass; the end of
// `ctx` ends the pass early, without a failure of its own. Blocks; the caller holds s.mu.
[[nodiscard]] LookupFailures FindInfoForApplications(ScanState& s, const core::Context& ctx,
                                                     const std::vector<backend::OSProbe>& probes,
                                                     const CommandRunner& run);
// The same with the Scanner's command runner.
[[nodiscard]] LookupFailures FindInfoForApplications(ScanState& s, const core::Context& ctx,
                                                     const std::vector<backend::OSProbe>& probes);

// What FindInstallPaths did: whether anything was recorded, and the paths it could not
// examine.
struct InstallPathsFound {
  bool recorded = false;
  LookupFailures failures;
};

// Records in s.userToAppToInstallPaths[p.user][appName] the install paths of an "App"
// probe: each path as it exists, or for a path ending in "NAME*" the first entry of
// its folder (name order) whose name starts with NAME (any case), else the WSL
// translation of the path. Missing and denied paths are passed over; a blank path or
// another file-system or WSL failure costs only its path and is returned. The folders
// listed stay in p.installListings. Blocks (file I/O, throttle, WSL); the caller holds
// s.mu.
[[nodiscard]] InstallPathsFound FindInstallPaths(ProfileScan& p, const backend::OSProbe& probe,
                                                 const std::string& appName);

// Runs "wsl which -a ALIAS..." once for all of p.aliases and records every output line
// whose last element (lower-cased) is an alias as an install path of that alias's
// application. Skipped (no error) when the systray connection exists but is not
// connected. Fails when the command fails. Blocks; the caller holds s.mu.
[[nodiscard]] core::Error FindAppByOSMethods(ProfileScan& p);

// The Windows form of `path` from "wsl wslpath -w PATH" when it exists; empty when the
// command printed nothing or the result does not exist or is denied. Fails when the
// command fails or the result cannot be examined. Blocks.
[[nodiscard]] core::Result<std::string> FindPathByOSMethods(ProfileScan& p, const std::string& path);

}  // namespace scanner
