#include "scanner/internal/places.h"

#include <algorithm>

#include "backend/records.h"
#include "core/strings.h"
#include "logging/log.h"
#include "scanner/internal/paths.h"
#include "scanner/internal/state.h"

namespace scanner {
namespace {

// A name with letter case, blanks and punctuation left out: "LM Studio" is "lmstudio".
std::string Squeezed(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// A folder's name in lower case without one leading dot.
std::string Undotted(std::string_view name) {
  std::string lower = core::ToLower(name);
  if (core::HasPrefix(lower, ".")) lower.erase(0, 1);
  return lower;
}

// A probe path as written: quotes and blanks trimmed, backslashes read as slashes.
std::string Slashed(std::string_view raw) {
  while (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) raw.remove_prefix(1);
  while (!raw.empty() && (raw.back() == '"' || raw.back() == '\'')) raw.remove_suffix(1);
  std::string s(core::TrimSpace(raw));
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The elements of a home- or root-relative path (its part after "~/" or "/"), and
// which of the two it is; nullopt for any other path.
std::optional<std::pair<bool, std::vector<std::string>>> RelativeElements(std::string_view slashed) {
  bool inHome = false;
  if (core::HasPrefix(slashed, "~/")) {
    inHome = true;
    slashed.remove_prefix(2);
  } else if (core::HasPrefix(slashed, "/")) {
    slashed.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  std::vector<std::string> elements;
  for (const std::string& e : core::Split(slashed, "/")) {
    if (!e.empty() && e != ".") elements.push_back(e);
  }
  return std::make_pair(inHome, std::move(elements));
}

}  // namespace

AppFolders AppFolders::From(const std::vector<backend::OSProbe>& probes) {
  AppFolders out;
  auto name = [&out](const std::string& text, const std::string& app, bool weak) {
    const std::string key = Squeezed(text);
    if (key.empty()) return;
    auto [it, added] = out.names_.emplace(key, Name{app, weak});
    if (added || !weak || !it->second.weak) return;
    // A weak name (a first word) never displaces a full one; two weak claims cancel.
    if (it->second.app != app) it->second.app.clear();
  };
  // Full names first, then aliases, then first words: a full name wins.
  for (const backend::OSProbe& probe : probes) name(TableKey(probe.AssociatedAppName), TableKey(probe.AssociatedAppName), false);
  for (const backend::OSProbe& probe : probes) {
    if (probe.Type != backend::OSProbeTypeApp) continue;
    for (const std::string& alias : probe.Aliases) name(alias, TableKey(probe.AssociatedAppName), false);
  }
  for (const backend::OSProbe& probe : probes) {
    const std::string app = TableKey(probe.AssociatedAppName);
    const size_t blank = app.find(' ');
    if (blank != std::string::npos && blank > 0) name(app.substr(0, blank), app, true);
  }
  for (const backend::OSProbe& probe : probes) {
    if (probe.Type == backend::OSProbeTypeProcess) continue;
    const std::string app = TableKey(probe.AssociatedAppName);
    for (const std::string& raw : probe.Paths) {
      auto relative = RelativeElements(Slashed(raw));
      if (!relative) continue;
      ProbeFolder folder{relative->first, {}, app};
      for (const std::string& e : relative->second) {
        if (e.find('*') != std::string::npos) break;
        folder.elements.push_back(core::ToLower(e));
      }
      if (!folder.elements.empty()) out.folders_.push_back(std::move(folder));
    }
  }
  return out;
}

std::string AppFolders::AppOf(bool inHome, const std::vector<std::string>& elements, Naming naming) const {
  if (elements.empty()) return "";
  const std::string own = Undotted(elements.back());
  const std::string squeezed = Squeezed(own);
  const std::string stem = Squeezed(own.substr(0, own.find_first_of(" -_.")));
  // Whether the folder is named after `app`: its name or stem and one of the
  // application's names, one the start of the other ("claude" and "claudecode").
  auto namedAfter = [&](const std::string& app) {
    for (const auto& [name, owner] : names_) {
      if (owner.app != app) continue;
      for (const std::string& mine : {squeezed, stem}) {
        if (mine.size() < 3) continue;
        if (core::HasPrefix(name, mine) || core::HasPrefix(mine, name)) return true;
      }
    }
    return false;
  };
  std::map<std::string, size_t> votes;
  size_t total = 0;
  for (const ProbeFolder& f : folders_) {
    if (f.inHome != inHome || f.elements.size() < elements.size()) continue;
    bool below = true;
    for (size_t i = 0; i < elements.size() && below; ++i) below = core::EqualFold(f.elements[i], elements[i]);
    if (!below) continue;
    ++votes[f.app];
    ++total;
  }
  for (const auto& [app, n] : votes) {
    if (2 * n > total && (naming == Naming::kAny || namedAfter(app))) return app;
  }
  for (const std::string& candidate : {squeezed, stem}) {
    auto it = names_.find(candidate);
    if (it != names_.end() && !it->second.app.empty()) return it->second.app;
  }
  return "";
}

std::string AppFolders::AppOrFolderName(bool inHome, const std::vector<std::string>& elements) const {
  std::string app = AppOf(inHome, elements);
  if (!app.empty() || elements.empty()) return app;
  return Undotted(elements.back());
}

std::optional<StarPath> StarPathOf(std::string_view raw) {
  const std::string p = Slashed(raw);
  const size_t star = p.find('*');
  if (star == std::string::npos || p.find('*', star + 1) != std::string::npos) return std::nullopt;
  if (star + 1 < p.size() && p[star + 1] != '/') return std::nullopt;
  const size_t elementStart = p.rfind('/', star);
  if (elementStart == std::string::npos) return std::nullopt;
  StarPath out;
  out.base = p.substr(0, elementStart);
  // The profile folder and the root keep their separator: "~/.*/skills", "/*/skills".
  if (out.base.empty()) out.base = "/";
  if (out.base == "~") out.base = "~/";
  out.prefix = core::ToLower(p.substr(elementStart + 1, star - elementStart - 1));
  if (star + 1 < p.size()) out.rest = p.substr(star + 2);
  while (!out.rest.empty() && out.rest.back() == '/') out.rest.pop_back();
  return out;
}

std::vector<Place> ExpandStarPath(const platform::FileSystem& fs, internal::WalkMemory& walks, const AppFolders& apps,
                                  std::string_view systemRoot, std::string_view profilePath, const StarPath& star) {
  std::vector<Place> out;
  auto base = NormalizePath(systemRoot, profilePath, star.base);
  if (!base.ok()) return out;
  const auto& entries = walks.List(fs, *base);
  if (!entries.ok()) {
    if (!platform::IsNotExistOrPermission(entries.error())) {
      logging::Debug("Unable to read folder of a '*' path. Skipping...", {{"path", *base}, {"err", entries.error()}});
    }
    return out;
  }
  auto relative = RelativeElements(star.base);
  for (const platform::DirEntry& e : *entries) {
    if (e.type != platform::FileType::kDirectory) continue;
    if (!core::HasPrefix(core::ToLower(e.name), star.prefix)) continue;
    std::string path = JoinPath(*base, e.name);
    if (!star.rest.empty()) {
      path = CleanPath(JoinPath(path, pathtext::FromSlash(HostPathStyle(), star.rest)));
    }
    std::string app;
    if (relative) {
      std::vector<std::string> elements = relative->second;
      elements.push_back(e.name);
      app = apps.AppOrFolderName(relative->first, elements);
    } else {
      app = apps.AppOrFolderName(true, {e.name});
    }
    out.push_back(Place{std::move(path), std::move(app)});
  }
  return out;
}

const FolderLayout* LayoutOf(const platform::FileSystem& fs, internal::WalkMemory& walks, const std::string& folder) {
  for (const FolderLayout& layout : kFolderLayouts) {
    const auto& entries = walks.List(fs, JoinPath(folder, std::string(layout.anchor)));
    if (!entries.ok()) continue;
    bool marked = false;
    bool companion = false;
    for (const platform::DirEntry& e : *entries) {
      if (e.name == layout.marker && e.type == platform::FileType::kDirectory) marked = true;
      for (std::string_view c : layout.companions) companion = companion || e.name == c;
    }
    if (marked && companion) return &layout;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> LayoutProfiles(const platform::FileSystem& fs,
                                                                internal::WalkMemory& walks,
                                                                const FolderLayout& layout, const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string profiles = JoinPath(JoinPath(folder, std::string(layout.anchor)), std::string(layout.profiles));
  const auto& entries = walks.List(fs, profiles);
  if (!entries.ok()) return out;
  for (const platform::DirEntry& e : *entries) {
    if (e.type == platform::FileType::kDirectory) out.emplace_back(JoinPath(profiles, e.name), e.name);
  }
  return out;
}

}  // namespace scanner
