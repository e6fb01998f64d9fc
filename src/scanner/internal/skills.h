// Agent skills: folders holding a SKILL.md file whose front matter names the skill.
// The lookup over a user's folders; the front-matter decoder and the repository-link
// finder it uses are in their own headers, included here for the lookup's users.
#pragma once

#include <string>
#include <cstddef>
#include <string_view>

#include "core/error.h"
#include "platform/fs.h"
#include "scanner/internal/links.h"
#include "scanner/internal/profile_scan.h"
#include "scanner/internal/repo_link.h"
#include "scanner/internal/skill_front_matter.h"
#include "scanner/internal/small_file.h"
#include "scanner/internal/state.h"
#include "scanner/internal/walk.h"

namespace backend {
struct OSProbe;
}  // namespace backend

namespace scanner {

// Where the agents keep skills below a folder a probe names: the layout, and the level
// of its SKILL.md below that folder. A walk goes as deep as the deepest layout.
struct SkillLayout {
  std::string_view folder;
  std::string_view skillFile;
  size_t depth;
};
inline constexpr SkillLayout kSkillLayouts[] = {
    {"skill folder", "SKILL.md", 1},
    {"skills folder", "<name>/SKILL.md", 2},
    {"plugin folder", "<plugin>/skills/<name>/SKILL.md", 4},
    {"plugin marketplace", "<marketplace>/plugins/<plugin>/skills/<name>/SKILL.md", 5},
    {"plugin cache", "<marketplace>/<plugin>/<version>/skills/<name>/SKILL.md", 6},
};
// The levels a skill walk goes below a probed folder.
inline constexpr size_t kSkillWalkDepth = [] {
  size_t deepest = 0;
  for (const SkillLayout& l : kSkillLayouts) deepest = l.depth > deepest ? l.depth : deepest;
  return deepest;
}();
// The most entries one skill walk visits.
inline constexpr size_t kSkillWalkEntryBudget = 50000;

// Looks for the skills of one "Skill" probe in one user profile: every path of the
// probe (a trailing "*" picks the first entry of its folder whose name starts with
// the rest, any case), and every home-relative path ("~/...") also below each of the
// profile's workspace folders (p.workspaceFolders), walked for SKILL.md files (any
// case). A path whose "*" is followed by more (StarPathOf: "~/.*/skills",
// "/etc/*/skills") names that folder in every matching folder, its skills belonging to
// the application of the folder (p.apps; a project's ".kiro" as the home's). Stores one
// skill per name in s.userToAppToSkills[p.user][app], app being appName for the other
// paths; an empty file goes on the ignore list for
// 24 hours. Missing and unreadable files and folders are passed over; a skill file that
// cannot be examined, read or decoded is passed over with a warning record naming the
// path and the reason. A blank path and a walk error other than not-found or denied
// access cost only their path and are returned; the files a failed walk found before
// its failure are still read. A path that is a link, an entry of a probed folder that is a link and a
// skill file that is a link are followed as p.links allows, each folder once in the
// call; what is found keeps the link's path. The folders listed and walked stay in
// p.skillWalks. Each walk goes kSkillWalkDepth levels deep and visits at most
// kSkillWalkEntryBudget entries (a debug record says where it stopped). Blocks (file I/O and the scan throttle); the caller holds s.mu.
[[nodiscard]] LookupFailures FindAppSkills(ProfileScan& p, const backend::OSProbe& probe,
                                           const std::string& appName);

}  // namespace scanner
