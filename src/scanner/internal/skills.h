// Agent skills: folders holding a SKILL.md file whose front matter names the skill.
// The lookup over a user's folders; the front-matter decoder and the repository-link
// finder it uses are in their own headers, included here for the lookup's users.
#pragma once

#include <string>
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

// Looks for the skills of one "Skill" probe in one user profile: every path of the
// probe (a trailing "*" picks the first entry of its folder whose name starts with
// the rest, any case), and every home-relative path ("~/...") also below each of the
// profile's workspace folders (p.workspaceFolders), walked for SKILL.md files (any
// case). Stores one skill per name in s.userToAppToSkills[p.user][appName]; an empty file goes on the ignore list for
// 24 hours. Missing and unreadable files and folders are passed over; a skill file that
// cannot be examined, read or decoded is passed over with a warning record naming the
// path and the reason. Fails on a blank path or a walk error other than not-found or
// denied access. A path that is a link, an entry of a probed folder that is a link and a
// skill file that is a link are followed as p.links allows, each folder once in the
// call; what is found keeps the link's path. The folders listed and walked stay in
// p.skillWalks. Blocks (file I/O and the scan throttle); the caller holds s.mu.
[[nodiscard]] core::Error FindAppSkills(ProfileScan& p, const backend::OSProbe& probe, const std::string& appName);

}  // namespace scanner
