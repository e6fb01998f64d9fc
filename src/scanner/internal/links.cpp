#include "scanner/internal/links.h"

#include "core/strings.h"
#include "logging/log.h"

namespace scanner::internal {
namespace {

void PassOver(const std::string& path, std::string_view reason) {
  logging::Debug("Not following symbolic link. Skipping...", {{"path", path}, {"reason", reason}});
}

// Whether `path` is `dir` or lies below it; Windows paths compare without regard to case.
bool AtOrBelow(pathtext::PathStyle style, std::string_view path, std::string_view dir) {
  if (dir.empty() || path.size() < dir.size()) return false;
  const std::string_view head = path.substr(0, dir.size());
  const bool same = style == pathtext::PathStyle::kWindows ? core::EqualFold(head, dir) : head == dir;
  if (!same) return false;
  return path.size() == dir.size() || pathtext::IsSeparator(style, dir.back()) ||
         pathtext::IsSeparator(style, path[dir.size()]);
}

// Whether the clean path `clean` is a file-system root: "/", or a drive root ("C:\\").
bool IsRoot(pathtext::PathStyle style, std::string_view clean) {
  if (style == pathtext::PathStyle::kPosix) return clean == "/";
  return clean.size() <= 3 && clean.size() >= 2 && clean[1] == ':';
}

}  // namespace

LinkBarriers LinkBarriers::For(pathtext::PathStyle style, std::string_view systemRoot,
                               const std::vector<std::string>& otherProfiles) {
  LinkBarriers b;
  b.style = style;
  if (style == pathtext::PathStyle::kWindows) {
    for (std::string_view folder : kWindowsClosedFolders) b.closedFolders.push_back(pathtext::JoinPath(style, systemRoot, folder));
  } else {
    for (std::string_view folder : kPosixClosedFolders) b.closedFolders.push_back(pathtext::CleanPath(style, folder));
  }
  for (const std::string& other : otherProfiles) b.otherProfiles.push_back(pathtext::CleanPath(style, other));
  return b;
}

std::string LinkBarriers::Refusal(std::string_view clean) const {
  if (IsRoot(style, clean)) return "target is the file-system root";
  for (const std::string& folder : closedFolders) {
    if (AtOrBelow(style, clean, folder)) return "target is in a system folder";
  }
  for (const std::string& other : otherProfiles) {
    if (AtOrBelow(style, clean, other)) return "target is in another profile";
    if (AtOrBelow(style, other, clean)) return "target holds another profile";
  }
  return "";
}

LinkRule LinkRule::ForProfile(const platform::FileSystem& fs, LinkRuleOptions options) {
  LinkRule rule;
  auto info = fs.Stat(options.profilePath);
  if (info.ok()) rule.owner_ = info->owner;
  rule.barriers_ = std::move(options.barriers);
  return rule;
}

bool LinkRule::MarkVisited(const platform::FileInfo& info, const std::string& path) {
  if (info.device == 0 && info.inode == 0) return visitedPaths_.insert(path).second;
  return visitedIds_.emplace(info.device, info.inode).second;
}

std::optional<platform::FileInfo> LinkRule::Follow(const platform::FileSystem& fs, const std::string& path) {
  auto target = fs.Stat(path);
  if (!target.ok()) {
    if (target.error().Is(platform::ErrNotExist())) {
      PassOver(path, "dangling link");
    } else if (target.error().Is(platform::ErrPermission())) {
      PassOver(path, "target not accessible");
    } else {
      PassOver(path, "target cannot be resolved (a loop?): " + target.error().Text());
    }
    return std::nullopt;
  }
  if (target->type != platform::FileType::kRegular && target->type != platform::FileType::kDirectory) {
    PassOver(path, "target is neither a file nor a folder");
    return std::nullopt;
  }
  if (owner_ && target->owner && *owner_ != *target->owner) {
    PassOver(path, "target belongs to another user");
    return std::nullopt;
  }
  if (!barriers_.closedFolders.empty() || !barriers_.otherProfiles.empty()) {
    auto where = fs.FinalPath(path);
    if (!where.ok()) {
      PassOver(path, "target cannot be resolved: " + where.error().Text());
      return std::nullopt;
    }
    if (std::string refusal = barriers_.Refusal(*where); !refusal.empty()) {
      PassOver(path, refusal + ": " + *where);
      return std::nullopt;
    }
  }
  if (target->type == platform::FileType::kDirectory && !MarkVisited(*target, path)) {
    PassOver(path, "target folder followed already");
    return std::nullopt;
  }
  return *target;
}

}  // namespace scanner::internal
