#include "scanner/internal/links.h"

#include "logging/log.h"

namespace scanner::internal {
namespace {

void PassOver(const std::string& path, std::string_view reason) {
  logging::Debug("Not following symbolic link. Skipping...", {{"path", path}, {"reason", reason}});
}

}  // namespace

LinkRule LinkRule::ForProfile(const platform::FileSystem& fs, const std::string& profilePath) {
  LinkRule rule;
  auto info = fs.Stat(profilePath);
  if (info.ok()) rule.owner_ = info->owner;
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
  if (target->type == platform::FileType::kDirectory && !MarkVisited(*target, path)) {
    PassOver(path, "target folder followed already");
    return std::nullopt;
  }
  return *target;
}

}  // namespace scanner::internal
