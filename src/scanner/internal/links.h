// Symbolic links met by the lookups of one user profile. A link (a junction too) that
// a probe names, or that stands in a skills folder, is followed when its target is a
// regular file or a folder belonging to the profile folder's owner, and lies in none of
// the places closed to links (see LinkBarriers); a folder is followed once. What is
// found through a link keeps the link's path.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pathtext/pathtext.h"

#include "platform/fs.h"

namespace scanner::internal {

// The system folders no followed link leads into, with all below them: POSIX paths, and
// Windows folders below the system drive's root.
inline constexpr std::string_view kPosixClosedFolders[] = {"/proc", "/sys", "/dev"};
inline constexpr std::string_view kWindowsClosedFolders[] = {"Windows"};

// The places a followed link never leads into, in one path flavour: the file-system
// root, the closed system folders and every other profile's folder, each with all
// below it; and no folder holding another profile's folder.
struct LinkBarriers {
  pathtext::PathStyle style = pathtext::PathStyle::kPosix;
  std::vector<std::string> closedFolders;  // clean full paths
  std::vector<std::string> otherProfiles;  // clean full paths

  // The barriers of a profile on a host of `style` whose system drive root is
  // `systemRoot`, beside the profiles `otherProfiles`. Pure.
  static LinkBarriers For(pathtext::PathStyle style, std::string_view systemRoot,
                          const std::vector<std::string>& otherProfiles);
  // Why a link whose target is `clean` (a clean full path, links resolved) is not
  // followed, or empty when it may be. Pure.
  std::string Refusal(std::string_view clean) const;
};

// What a profile's rule is built from.
struct LinkRuleOptions {
  std::string profilePath{};
  // The places closed to links; none when empty.
  LinkBarriers barriers{};
};

class LinkRule {
 public:
  // A rule that checks no owner and no place (the targets' kinds and the folders' visits only).
  LinkRule() = default;
  // The rule of the profile folder `options.profilePath`: targets must belong to its
  // owner, when the host tells owners, and lie outside `options.barriers`. Does I/O (one
  // status lookup).
  static LinkRule ForProfile(const platform::FileSystem& fs, LinkRuleOptions options);

  // The status of the target of the link at `path` when the lookups follow it: a
  // regular file or a folder of the owner, a folder not followed before (it is then
  // marked followed). Otherwise nullopt with a debug record naming the link and why
  // (dangling, a loop, neither file nor folder, another owner, a closed place, followed
  // already).
  // Does I/O.
  std::optional<platform::FileInfo> Follow(const platform::FileSystem& fs, const std::string& path);

  // The places closed to links, which the lookups also keep out of otherwise.
  const LinkBarriers& Barriers() const { return barriers_; }

  // Marks the folder of status `info` at `path` as visited, so that no link leads into
  // it again. False when it was visited already.
  bool MarkVisited(const platform::FileInfo& info, const std::string& path);

 private:
  std::optional<uint64_t> owner_;
  LinkBarriers barriers_;
  // Folders visited: (device, file number), or the path where the host gives no identity.
  std::set<std::pair<uint64_t, uint64_t>> visitedIds_;
  std::set<std::string> visitedPaths_;
};

}  // namespace scanner::internal
