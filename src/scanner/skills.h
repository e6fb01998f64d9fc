// Agent skills: folders holding a SKILL.md file whose front matter names the skill.
// The parsers here never touch the disk; the lookup over a user's folders is below them.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/fs.h"
#include "scanner/internal/walk.h"
#include "scanner/scanner.h"

namespace backend {
struct OSProbe;
}  // namespace backend

namespace scanner {

// What a skill file's front matter declares. Only `name` is reported; the other two
// are read so that a wrong kind of value under them is a decoding error.
struct yamlSkillInfo {
  std::string name;
  std::string description;
  std::string repo;
};

// The bytes between the first line reading "---" and the next one (marker lines
// excluded). Empty when there is no opening line, no closing line, or when a line
// without a line feed comes before the closing line (then "no newline" is logged at
// debug level). Pure apart from that log record.
std::string getSkillData(std::string_view text);

// Decodes front matter (YAML) into its three keys, matched without regard to case.
// Scalars are taken as their text and null leaves a key empty. Fails when the
// document is malformed, is neither a mapping nor empty, holds a list or mapping
// under one of the three keys, or nests deeper than 512 levels. Pure.
[[nodiscard]] core::Result<yamlSkillInfo> decodeSkillInfo(std::string_view frontMatter);

// The first source-repository link of `text` on one of the known code hosts, in the
// form "https://host/owner/project" (GitLab: the full group path), or empty when the
// first recognised link is unusable or there is none. Pure.
std::string findRepoLink(std::string_view text);

// True when a file a lookup is about to read must be passed over because it is not a
// regular file or is larger than kMaxReadBytes (logged at debug level with "path"
// and "size"). Pure apart from the log record.
bool skipUnreadableKind(const std::string& path, const platform::FileInfo& info);

// True when a failed read of a file found by a lookup means "pass it over": the file
// is gone, access is denied, or it turned out not to be a small regular file.
bool passOverReadError(const core::Error& err);

// Looks for the skills of one "Skill" probe in one user profile: every path of the
// probe (a trailing "*" picks the first entry of its folder whose name starts with
// the rest, any case), and every home-relative path ("~/...") also below each of the
// user's workspace folders, walked for SKILL.md files (any case). Stores one skill per
// name in s.userToAppToSkills[user][appName]; an empty file goes on the ignore list for
// 24 hours. Missing and unreadable files and folders are passed over. Fails on a blank
// path, a walk error other than those, or front matter that cannot be decoded.
// `memory` keeps the folders listed and walked for the rest of the profile's pass
// (none: for this call only). Blocks (file I/O and the scan throttle); the caller
// holds s.mu.
[[nodiscard]] core::Error findAppSkills(Scanner& s, const backend::OSProbe& probe, const std::string& appName,
                                        const std::string& user, const std::string& systemRoot,
                                        const StringSet& workspaceFolders, const std::string& profilePath,
                                        internal::WalkMemory* memory = nullptr);

}  // namespace scanner
