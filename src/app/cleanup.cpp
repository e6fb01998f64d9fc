#include "app/cleanup.h"

#include <filesystem>

#include "paths/paths.h"
#include "platform/machine.h"

namespace app {

core::Error CheckRemovableDir(const std::string& dir) {
  auto refuse = [&dir](const std::string& reason) {
    return core::Error::New("refusing to remove directory '" + dir + "': " + reason);
  };
  if (dir.empty()) return refuse("empty path");
  std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
  // "a/b/" normalises to "a/b/" with an empty file name; drop that trailing separator.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  if (p == p.root_path() || p.relative_path().empty()) return refuse("file-system root");
  if (p.filename() != std::filesystem::path(std::string(paths::kProductDir))) {
    return refuse("not named " + std::string(paths::kProductDir));
  }
  return core::Error();
}

core::Error RemoveArtifacts(const std::string& dir, const std::string& exe, const RemovalStarter& start) {
  if (core::Error err = CheckRemovableDir(dir)) return err;
  if (core::Error err = start(dir, exe)) return core::Wrap("unable to start cleanup process", err);
  return core::Error();
}

core::Error RemoveArtifacts(const std::string& dir, const std::string& exe) {
  return RemoveArtifacts(dir, exe, [](const std::string& d, const std::string& e) {
    return platform::StartRemovalShell(d, e);
  });
}

}  // namespace app
