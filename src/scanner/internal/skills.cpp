#include "scanner/internal/skills.h"

#include <algorithm>
#include <map>
#include <vector>

#include "backend/records.h"
#include "core/strings.h"
#include "logging/log.h"
#include "scanner/internal/paths.h"
#include "scanner/internal/places.h"
#include "scanner/internal/walk.h"

namespace scanner {

namespace {

bool IsSkillFile(std::string_view, std::string_view name) { return core::EqualFold(name, "SKILL.md"); }

// Collects the skill files below `root` (or `root` itself when it is a file), walking
// in lexical order without following links below it and pausing a tenth of the
// throttle at every entry; then, through the links that `links` follows, the folder
// `root` links to and the folders its entries link to, each walked in a memory of its
// own. Missing and denied entries are passed over.
core::Error CollectSkillFiles(ProfileScan& p, const std::string& root, internal::LinkRule& links,
                              std::vector<std::string>& out) {
  ScanState& s = p.s;
  internal::WalkMemory& walks = p.skillWalks;
  auto crawlError = [&](const std::string& path, const core::Error& err) {
    return core::Wrap("unable to crawl path '" + root + "'",
                      core::Wrap("unable to get stat info on path '" + path + "'", err));
  };
  auto atEntry = [&](const std::string&) {
    p.Pause(s.scanThrottle / 10);
    return p.ctx.Err();
  };
  if (core::Error err = p.ctx.Err()) return crawlError(root, err);
  p.Pause(s.scanThrottle / 10);

  internal::WalkMemory linked;  // the walks through links
  internal::WalkMemory* memory = &walks;
  internal::WalkTop top = internal::WalkTop::kAsFound;
  bool folder = false;
  if (auto info = s.fs->Lstat(root); info.ok()) {
    if (info->type == platform::FileType::kSymlink) {
      auto target = links.Follow(*s.fs, root);
      if (!target) return core::Error();
      if (target->type == platform::FileType::kDirectory) {
        memory = &linked;
        top = internal::WalkTop::kFollowLink;
        folder = true;
      }
    } else if (info->type == platform::FileType::kDirectory) {
      links.MarkVisited(*info, root);
      folder = true;
    }
  }
  if (folder) memory->KeepListing(root);
  std::vector<std::string> found;
  // A failed walk keeps what it found before it failed; the first failure is returned.
  const internal::WalkLimits limits{.maxDepth = kSkillWalkDepth, .maxEntries = kSkillWalkEntryBudget};
  core::Error failed = memory->Walk(*s.fs, root, IsSkillFile, atEntry, crawlError, found, nullptr, top, limits);
  if (folder && !failed) {
    const auto& entries = memory->List(*s.fs, root);
    if (entries.ok()) {
      for (const platform::DirEntry& e : *entries) {
        if (e.type != platform::FileType::kSymlink) continue;
        const std::string path = JoinPath(root, e.name);
        if (s.ignoreList->Contains(path)) continue;
        auto target = links.Follow(*s.fs, path);
        if (!target || target->type != platform::FileType::kDirectory) continue;
        internal::WalkMemory own;
        // A linked entry stands where a skill's folder would: one level is spent already.
        core::Error err = own.Walk(*s.fs, path, IsSkillFile, atEntry, crawlError, found, nullptr,
                                   internal::WalkTop::kFollowLink,
                                   {.maxDepth = kSkillWalkDepth - 1, .maxEntries = kSkillWalkEntryBudget});
        if (err && !failed) failed = err;
      }
    }
  }
  for (std::string& file : found) {
    if (!s.ignoreList->Contains(file)) out.push_back(std::move(file));
  }
  return failed;
}

}  // namespace

LookupFailures FindAppSkills(ProfileScan& p, const backend::OSProbe& probe, const std::string& appName) {
  ScanState& s = p.s;
  LookupFailures failures;
  const std::string& user = p.user;
  // The links followed are counted per probe, as in the MCP lookup.
  internal::LinkRule links = p.links;
  internal::WalkMemory& walks = p.skillWalks;
  StringSet homeRelative;
  std::vector<StarPath> homeStars;             // "~/" paths with a "*" standing for tools' folders
  std::map<std::string, std::string> roots;    // folder -> the application its skills belong to
  auto addPlaces = [&](const StarPath& star, std::string_view home) {
    for (Place& place : ExpandStarPath(*s.fs, walks, p.apps, p.systemRoot, home, star)) {
      if (!s.ignoreList->Contains(place.path)) roots.emplace(std::move(place.path), std::move(place.app));
    }
  };

  for (const std::string& configured : probe.Paths) {
    std::string path = configured;
    if (auto star = StarPathOf(configured); star && !star->rest.empty()) {
      // A "*" followed by more: the folder in every matching folder, skills belonging to
      // the application of that folder ("~/.*/skills", "/etc/*/skills").
      if (core::HasPrefix(star->base, "~/")) homeStars.push_back(*star);
      addPlaces(*star, p.profilePath);
      continue;
    }
    std::string prefix;
    bool wildcard = !path.empty() && path.back() == '*';
    if (wildcard) {
      size_t sep = path.find_last_of("/\\");
      std::string last = sep == std::string::npos ? path : path.substr(sep + 1);
      prefix = core::ToLower(std::string_view(last).substr(0, last.size() - 1));
      path = sep == std::string::npos ? "." : path.substr(0, sep);
    }
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (core::HasPrefix(slashed, "~/")) homeRelative.insert(slashed.substr(2));

    auto normalized = NormalizePath(p.systemRoot, p.profilePath, path);
    if (!normalized.ok()) {
      failures.push_back(
          p.Failure(core::Wrap("unable to normalize skills path '' for app '" + appName + "'", normalized.error())));
      continue;
    }
    std::string root = *normalized;
    if (wildcard) {
      const auto& entries = walks.List(*s.fs, root);
      if (!entries.ok()) {
        if (!entries.error().Is(platform::ErrPermission())) {
          logging::Debug("Unable to read directory for wildcard matching",
                         {{"path", root}, {"match", prefix}, {entries.error()}});
        }
        continue;
      }
      std::string found;
      for (const auto& e : *entries) {
        if (core::HasPrefix(core::ToLower(e.name), prefix)) {
          found = e.name;
          break;
        }
      }
      if (found.empty()) continue;
      root = JoinPath(root, found);
    }
    if (!s.ignoreList->Contains(root)) roots.emplace(root, appName);
  }

  for (const auto& folder : p.workspaceFolders) {
    for (const auto& rel : homeRelative) roots.emplace(JoinPath(folder, rel), appName);
    for (const StarPath& star : homeStars) addPlaces(star, folder);
  }

  for (const auto& [root, app] : roots) {
    if (p.ctx.Err()) break;
    std::vector<std::string> files;
    // A walk that fails keeps the files it found before; the other roots are walked.
    if (core::Error err = CollectSkillFiles(p, root, links, files)) failures.push_back(p.Failure(err));

    for (const auto& file : files) {
      p.Pause();
      SmallFile read = ReadSmallFile(*s.fs, file, &links);
      if (read.Failed()) {
        // One file that cannot be examined or read costs only itself.
        core::Error err = read.step == SmallFile::Step::kStatFailed
                              ? core::Wrap("unable to get stat info for '" + file + "'", read.err)
                              : core::Wrap("unable to read skill file '" + file + "'", read.err);
        logging::Warn("Unable to read skill file. Skipping...", {{"path", file}, err});
        continue;
      }
      if (!read.Read()) continue;
      const std::string* content = &read.content;
      if (content->empty()) {
        logging::Debug("Skill file is empty. Ignoring", {{"path", file}});
        s.ignoreList->Set(file, kIgnoreEmptyFor);
        continue;
      }
      logging::Debug("Attempting to extract skill contents", {{"appName", app}, {"user", user}, {"path", file}});
      std::string frontMatter = GetSkillData(*content);
      if (frontMatter.empty()) continue;
      auto skill = DecodeSkillInfo(frontMatter);
      if (!skill.ok()) {
        // Hand-written front matter is often not valid YAML (an unquoted "Use when: ...");
        // such a file is passed over, the other skills are still found.
        logging::Warn("Unable to decode skill file. Skipping...",
                      {{"path", file}, core::Wrap("unable to decode skill file '" + file + "'", skill.error())});
        continue;
      }
      if (skill->name.empty()) continue;
      std::string link = FindRepoLink(*content);

      auto& skills = s.userToAppToSkills[user][app];
      if (skills.count(skill->name) == 0) {
        logging::Debug("Adding skill", {{"user", user}, {"app", app}, {"name", skill->name}, {"repo", link}});
        auto record = std::make_shared<backend::AgentDiscoveredSkill>();
        record->Name = skill->name;
        record->Path = file;
        record->Repo = link;
        skills.emplace(skill->name, std::move(record));
      }
    }
  }
  return failures;
}

}  // namespace scanner
