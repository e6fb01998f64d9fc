// Places by layout: probe paths whose "*" element stands for the folder of whatever
// application is installed there, the applications such folders belong to (learnt from
// the probe list itself), and the folder layouts that editors share, read by their
// layout rather than by a list of editor names.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "scanner/internal/walk.h"

namespace backend {
struct OSProbe;
}  // namespace backend

namespace scanner {

// The applications of a probe list, by the folders and names they are known by.
class AppFolders {
 public:
  // Learns from `probes`: the folders each probe's home-relative ("~/...") and
  // root-relative ("/...") paths run through, up to their first "*", and each
  // application's names (its table key, its App probes' aliases, and the first word of
  // a key of several words). Pure.
  static AppFolders From(const std::vector<backend::OSProbe>& probes);

  // The application (table key) that the folder `elements` (below the profile when
  // `inHome`, else below the system root; the last element is the folder's name)
  // belongs to, or empty when none does:
  //  1. the application that holds most of the probe paths running through the folder,
  //     when it holds more than every other together ("~/.gemini" is Gemini CLI's);
  //  2. else the application whose name is the folder's name or its stem, the name up
  //     to its first " ", "-", "_" or "." (letter case, blanks and punctuation not
  //     significant; one leading dot dropped): "Code - Insiders" is "code", an alias of
  //     VS Code; ".cursor-server" is "cursor".
  // With Naming::kOwnName the first rule also asks that the folder be named after the
  // application (its name or stem and one of the application's names, one the start of
  // the other: ".claude" and "claude code"), so that a shared folder with one
  // application's paths (".local", ".cache") is not taken for that application's. Pure.
  enum class Naming { kAny, kOwnName };
  std::string AppOf(bool inHome, const std::vector<std::string>& elements, Naming naming = Naming::kAny) const;

  // AppOf, or else the folder's own name in lower case without one leading dot (a
  // fork no probe names, "VSCodium", is "vscodium"). Pure.
  std::string AppOrFolderName(bool inHome, const std::vector<std::string>& elements) const;

 private:
  struct ProbeFolder {
    bool inHome;
    std::vector<std::string> elements;  // lower case
    std::string app;
  };
  struct Name {
    std::string app;  // empty when several first words claim it
    bool weak;        // the first word of an application's name
  };
  std::vector<ProbeFolder> folders_;
  std::map<std::string, Name, std::less<>> names_;  // squeezed name -> application
};

// A probe path with one "*" standing for every folder of a place: BASE/PREFIX*/REST
// ("~/.config/*", "~/.*/extensions/extensions.json", "/etc/*/skills"). The "*" ends its
// element; REST may be empty.
struct StarPath {
  std::string base;    // as written, with slashes
  std::string prefix;  // the text of the element before "*", lower case
  std::string rest;    // the elements after it, with slashes; may be empty
};

// The StarPath of a probe path (quotes and blanks trimmed, backslashes read as
// slashes); nullopt when it holds no "*", more than one, or one that is not at the
// end of its element. Pure.
std::optional<StarPath> StarPathOf(std::string_view raw);

// One folder or file a StarPath names, and the application it belongs to.
struct Place {
  std::string path;  // clean full path: BASE/<subfolder>/REST
  std::string app;   // AppOrFolderName of BASE/<subfolder>
};

// The places of `star` for the profile `profilePath` on the system root `systemRoot`:
// one per subfolder of BASE whose name starts with PREFIX (any case), in name order,
// listed through `walks`. None when BASE is missing, denied or cannot be listed (a
// debug record for the last). Does I/O.
std::vector<Place> ExpandStarPath(const platform::FileSystem& fs, internal::WalkMemory& walks, const AppFolders& apps,
                                  std::string_view systemRoot, std::string_view profilePath, const StarPath& star);

// A folder layout that editors share: the anchor folder, the marks that make a folder
// one of its kind, and where it keeps what the lookups read (each a name in the anchor
// and in every profile folder of `profiles`).
struct FolderLayout {
  std::string_view name;
  std::string_view anchor;                     // the folder holding the layout
  std::string_view marker;                     // a folder the anchor always holds
  std::array<std::string_view, 4> companions;  // at least one of them stands beside it
  std::array<std::string_view, 2> mcpFiles;    // MCP files, in the anchor and each profile
  std::string_view storage;                    // extensions' storage: each subfolder crawled
  std::string_view workspaces;                 // workspace storage: it names project folders
  std::string_view profiles;                   // one subfolder per profile, in the anchor
  std::string_view extensionList;              // the editor's extension list, in each profile
};

// The layouts known. VS Code's user data folder ("Code", "Code - Insiders", "VSCodium",
// "Cursor", "Windsurf", "Kiro" and every other fork): "User/" holding "globalStorage"
// (extensions' state, made at the first start) and settings, its MCP file, workspace
// storage or profiles; each "User/profiles/<id>/" with its own MCP file, settings,
// global storage and extension list.
inline constexpr FolderLayout kFolderLayouts[] = {
    {"VS Code user data", "User", "globalStorage", {"settings.json", "mcp.json", "workspaceStorage", "profiles"},
     {"mcp.json", "settings.json"}, "globalStorage", "workspaceStorage", "profiles", "extensions.json"},
};

// The layout of `folder`, listing its anchor through `walks`; null when it has none.
// Does I/O.
const FolderLayout* LayoutOf(const platform::FileSystem& fs, internal::WalkMemory& walks, const std::string& folder);

// The profile folders of a folder of layout `layout` (anchor/profiles/<id>), with the
// profile identifiers, in name order; listed through `walks`. Does I/O.
std::vector<std::pair<std::string, std::string>> LayoutProfiles(const platform::FileSystem& fs,
                                                                internal::WalkMemory& walks,
                                                                const FolderLayout& layout, const std::string& folder);

}  // namespace scanner
