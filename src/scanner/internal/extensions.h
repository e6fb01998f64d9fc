// Editor and browser extensions: the parsers of the files in which code editors and
// browsers list their installed extensions, and the lookups that read them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "scanner/internal/profile_scan.h"
#include "scanner/internal/state.h"

namespace backend {
struct OSProbe;
}  // namespace backend

namespace scanner {

// Reads an editor's extension list: a JSON array of objects of which only
// identifier.id is taken (keys matched exactly). Returns the non-empty identifiers in
// file order, duplicates kept; null entries are skipped. Fails ("unable to decode
// application/json: ...") on malformed JSON, a top level other than an array (null is
// an empty list), an entry or value of the wrong kind, or nesting deeper than 512
// levels. Pure.
[[nodiscard]] core::Result<std::vector<std::string>> ParseIdeExtensions(std::string_view json);

// Reads a browser profile's extension file (a Chromium-family preference file or a
// Firefox add-on list) and returns its identifiers: extensions.install_signature.ids,
// then extensions.microsoft_install_signature.ids, then the member names of
// extensions.settings, then the id of each addons entry.
// Streams the document: nothing else of it is kept in memory. Fails like
// ParseIdeExtensions when the named keys hold the wrong kind of value or the
// document is not a JSON object (null yields nothing). Pure.
[[nodiscard]] core::Result<std::vector<std::string>> ParseBrowserExtensions(std::string_view json);

// What FindVSCodeBasedPlugins read: every identifier, all of them by the application
// whose list held them, and the paths it could not read.
struct IDEExtensionsFound {
  std::vector<std::string> ids;
  std::map<std::string, std::vector<std::string>> idsByApp;
  LookupFailures failures;
};

// Reads the extension lists of editors named by a "PluginIDE" probe and records every
// identifier that is among the probe's aliases, the letter case not significant, in
// s.userToAppToPlugins[p.user][app] as the file writes it. A path is a file of
// `appName`; one with a "*" (StarPathOf) names a place in every matching folder,
// attributed to the application the folder belongs to (p.apps): a file
// ("~/.*/extensions/extensions.json": every editor's extension folder), or, with nothing
// after the "*", every folder laid out as one of kFolderLayouts ("~/.config/*"), whose
// profiles' extension lists are read. Returns every non-empty identifier read, in file
// order across the paths, duplicates kept. Missing and unreadable files are passed
// over; so is, with a warning record, a file that cannot be examined, read or decoded.
// A blank path is a failure of its own; the other paths are still read. Blocks (file
// I/O and the scan throttle); the caller holds s.mu.
[[nodiscard]] IDEExtensionsFound FindVSCodeBasedPlugins(ProfileScan& p, const backend::OSProbe& probe,
                                                        const std::string& appName);

// Reads the extension file of every browser profile named by a "PluginBrowser" probe:
// each path is a pattern whose part before the first "*" is the profile root and whose
// last element is the file; the profiles are the root's "Default" and "Profile N"
// folders (every folder for firefox). A file named "Preferences" is read together with
// "Secure Preferences" of the same profile. Records the wanted identifiers as above.
// Returns the failures of its paths: a blank path, or a profile root that exists but
// cannot be examined or listed, each costing only its path. Blocks like
// FindVSCodeBasedPlugins.
[[nodiscard]] LookupFailures FindBrowserPlugins(ProfileScan& p, const backend::OSProbe& probe,
                                                const std::string& appName);

}  // namespace scanner
