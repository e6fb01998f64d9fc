#include "scanner/internal/walk.h"

#include "logging/log.h"
#include "platform/environment.h"
#include "platform/fs.h"

namespace scanner::internal {
namespace {

// Whether `path` lies strictly below the folder `dir` (both clean, `dir` ending in the
// separator only when it is a root).
bool Below(std::string_view path, std::string_view dir, char sep) {
  if (path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  return dir.back() == sep || path[dir.size()] == sep;
}

}  // namespace

void RecordDepthStop(const std::string& top, const std::string& path, size_t depth) {
  logging::Debug("Walk reached its depth limit. Not walking deeper", {{"root", top}, {"path", path}, {"depth", depth}});
}

void RecordBudgetStop(const std::string& top, const std::string& path, size_t entries) {
  logging::Debug("Walk spent its entry budget. Stopping", {{"root", top}, {"path", path}, {"entries", entries}});
}

char PathSeparator() {
  static const char sep = platform::HostUsesWindowsPaths() ? '\\' : '/';
  return sep;
}

const core::Result<Listing>& WalkMemory::List(const platform::FileSystem& fs, const std::string& dir) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) it = listings_.emplace(dir, fs.ReadDir(dir)).first;
  return it->second;
}

bool WalkMemory::Recall(std::string_view path, std::vector<std::string>& out) const {
  if (walked_.empty() || path.empty()) return false;
  const char sep = PathSeparator();
  std::string_view dir = path;
  for (;;) {
    if (auto it = walked_.find(dir); it != walked_.end()) {
      for (const std::string& file : it->second) {
        if (dir.size() == path.size() || file == path || Below(file, path, sep)) out.push_back(file);
      }
      return true;
    }
    const size_t cut = dir.find_last_of(sep);
    if (cut == std::string_view::npos || cut + 1 == dir.size()) return false;  // no parent, or a root
    // The parent keeps its separator when it is a root ("/", "C:\").
    const bool root = cut == 0 || dir[cut - 1] == ':';
    dir = dir.substr(0, root ? cut + 1 : cut);
  }
}

bool WalkMemory::HoldsBelow(std::string_view top) const {
  const char sep = PathSeparator();
  std::string prefix(top);
  if (prefix.empty() || prefix.back() != sep) prefix.push_back(sep);
  if (auto it = walked_.lower_bound(prefix); it != walked_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    return true;
  }
  if (listings_.count(top)) return true;
  auto it = listings_.lower_bound(prefix);
  return it != listings_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

void WalkMemory::Remember(const std::string& top, std::vector<std::string> found) {
  walked_[top] = std::move(found);
}

}  // namespace scanner::internal
