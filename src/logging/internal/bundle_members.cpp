#include "logging/internal/bundle_members.h"

#include <algorithm>

#include "core/strings.h"
#include "logging/log.h"
#include "paths/paths.h"
#include "platform/fs.h"

namespace logging::internal {

using pathtext::PathStyle;

core::Result<std::vector<std::string>> BundleDirectories(const std::string& logDir) {
  std::vector<std::string> dirs = paths::ConfigSystemDir();
  auto configHome = paths::ConfigHomeDir();
  if (!configHome.ok()) return configHome.error();
  dirs.push_back(*configHome);
  dirs.push_back(logDir);
  dirs.push_back(paths::SharedDir());
  return UniqueDirectories(dirs, pathtext::HostPathStyle());
}

std::vector<std::string> UniqueDirectories(const std::vector<std::string>& dirs, PathStyle style) {
  std::vector<std::string> out;
  for (const std::string& d : dirs) {
    std::string key = pathtext::CleanPath(style, d);
    if (style == PathStyle::kWindows) key = core::ToLower(key);
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
  }
  return out;
}

bool IsBundledFileName(std::string_view name) {
  const std::string ext = pathtext::Extension(PathStyle::kPosix, name);
  return ext == ".yaml" || ext == ".log" || ext == ".pac" || ext == ".xml";
}

std::vector<std::string> CollectLogFiles(const std::vector<std::string>& dirs, const std::string& extraFile) {
  const platform::FileSystem& fs = platform::LocalFileSystem();
  std::vector<std::string> files;
  for (const std::string& dir : dirs) {
    auto entries = fs.ReadDir(dir);
    if (!entries.ok()) {
      if (!entries.error().Is(platform::ErrNotExist())) {
        Warn("Unable to read directory. Skipping...", {{"path", dir}, entries.error()});
      }
      continue;
    }
    for (const platform::DirEntry& e : *entries) {
      if (e.type == platform::FileType::kDirectory || !IsBundledFileName(e.name)) continue;
      if (e.type == platform::FileType::kOther) {
        Debug("Not a regular file. Skipping...", {{"path", pathtext::AppendPath(dir, e.name)}});
        continue;
      }
      files.push_back(pathtext::AppendPath(dir, e.name));
    }
  }
  if (!extraFile.empty()) files.push_back(extraFile);
  return files;
}

}  // namespace logging::internal
