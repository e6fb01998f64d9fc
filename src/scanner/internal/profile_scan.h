// One user profile's part of a lookup pass: what every lookup of the profile is given
// (the scanner's state, the pass's context, the profile and the system root) and what
// the lookups keep for one another between probes (the MCP files met, the project
// folders learnt, the folders listed and walked). The lookups of one probe type take a
// ProfileScan, the probe and the application; they record what they find in the
// scanner's tables or here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "scanner/internal/links.h"
#include "scanner/internal/mcp_files.h"
#include "scanner/internal/places.h"
#include "scanner/internal/state.h"
#include "scanner/internal/walk.h"
#include "scanner/internal/wsl.h"

namespace backend {
struct OSProbe;
}  // namespace backend

namespace scanner {

// Folder -> the MCP files met under it for one user, in the order met.
using MCPFileRegistry = std::map<std::string, std::vector<MCPInfo>>;

// Alias -> application name, for the "App" probes of one user whose paths found nothing.
using AliasTable = std::map<std::string, std::string>;

// A part of a lookup that failed alone: one path of one probe in one profile (a folder,
// a crawl, a file) that could not be read for a reason other than "missing" or
// "denied". `err` names the path and the reason; `user` is the profile's table key.
struct LookupFailure {
  std::string user;
  core::Error err;
};
// The failures of a lookup, in the order met; empty when everything was read.
using LookupFailures = std::vector<LookupFailure>;

// The profile a ProfileScan looks in, and what it borrows from the pass.
struct ProfileScanOptions {
  std::string user{};         // the user's table key
  std::string profilePath{};  // the profile folder
  std::string systemRoot{};   // the system drive's root
  // Runs the WSL commands (empty: the scanner's command runner).
  CommandRunner run{};
  // The folders the install-path lookups listed, shared by every profile of the pass
  // (none: the profile's own).
  internal::WalkMemory* installListings = nullptr;
  // The folders of the machine's other profiles, where no followed link leads.
  std::vector<std::string> otherProfiles{};
  // The applications of the pass's probes, by their folders (none: no application is
  // known, every folder is named by itself).
  const AppFolders* apps = nullptr;
};

struct ProfileScan {
  // Borrows `state`, which must outlive the scan; its lookups end early when `ctx`
  // ends. Takes the profile folder's link rule (one status lookup), closed to the
  // host's system folders and the other profiles. Does I/O.
  ProfileScan(ScanState& state, core::Context ctx, ProfileScanOptions options);
  ProfileScan(const ProfileScan&) = delete;
  ProfileScan& operator=(const ProfileScan&) = delete;

  // Sleeps `d` when it is positive, or until the pass's context ends. Blocks.
  void Pause(core::Duration d) const;
  // Pauses the scan throttle. Blocks.
  void Pause() const { Pause(s.scanThrottle); }
  // The file system the lookups read.
  const platform::FileSystem& Files() const { return *s.fs; }
  // The failure `err` of a part of a lookup of this profile.
  LookupFailure Failure(core::Error err) const { return LookupFailure{user, std::move(err)}; }

  ScanState& s;
  const core::Context ctx;
  const std::string user;
  const std::string profilePath;
  const std::string systemRoot;
  const CommandRunner run;
  internal::WalkMemory& installListings;
  internal::LinkRule links;  // the links the lookups of the profile follow
  const AppFolders& apps;    // the applications the folders belong to

  // Kept between the profile's lookups.
  MCPFileRegistry registry;                                       // MCP files met, by folder
  StringSet claimed;                                              // MCP files a named application read
  AliasTable aliases;                                             // applications not found, by alias
  std::map<std::string, std::vector<std::string>> ideExtensions;  // application -> identifiers
  StringSet workspaceFolders;                                     // project folders learnt
  internal::WalkMemory mcpWalks;                                  // folders the MCP lookups listed and walked
  internal::WalkMemory skillWalks;                                // folders the skill lookups listed and walked

 private:
  internal::WalkMemory ownInstallListings_;
  AppFolders noApps_;
};

}  // namespace scanner
