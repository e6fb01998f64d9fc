// Folder walks of the lookups, remembered for one profile's part of a lookup pass so
// that a lookup lists each folder at most once: what a walk found is kept per folder
// walked, and a later walk of that folder, of a folder inside it or of a folder holding
// it takes the files from what was kept instead of listing again. Keys are clean paths;
// inside a walk a child's path is its folder's path, a separator and the entry's name,
// built in one reused buffer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/fs.h"

namespace scanner::internal {

using Listing = std::vector<platform::DirEntry>;

// Whether a file is collected by a walk, from its name (the last element, as listed)
// and the name of the folder holding it.
using CandidateTest = bool (*)(std::string_view folderName, std::string_view name);

// Whether a walk passes over a folder of that name below its top, with all it holds.
using FolderSkipTest = bool (*)(std::string_view name);

// How far a walk goes. Entries directly in the top are at level 1; a folder at level
// `maxDepth` is not listed, and the walk stops after visiting `maxEntries` entries.
// Either stop leaves one debug record naming the walk and the path where it stopped;
// the walk keeps what it found until then.
struct WalkLimits {
  size_t maxDepth = SIZE_MAX;
  size_t maxEntries = SIZE_MAX;
};

// The debug records of a walk that reached its limits (see WalkLimits).
void RecordDepthStop(const std::string& top, const std::string& path, size_t depth);
void RecordBudgetStop(const std::string& top, const std::string& path, size_t entries);

// How a walk takes its top when it is a link: as a file (AsFound), or as what the link
// leads to (FollowLink). Links below the top are never followed.
enum class WalkTop { kAsFound, kFollowLink };

class WalkMemory {
 public:

  // The listing of the folder `dir` (a clean path): the one kept from an earlier call,
  // or a fresh one, kept with its error, if any, for the rest of the memory's life.
  const core::Result<Listing>& List(const platform::FileSystem& fs, const std::string& dir);

  // Walks `top` (a clean path) depth first, entries in name order, without following
  // links, and appends to `out`, in walk order, the path of every file (any entry that
  // is not a folder) whose name passes `isCandidate`; a `top` that is not a folder is
  // taken as such a file itself. Folders below `top` that `skip` (may be null) names
  // are passed over unlisted; what the walk keeps lacks their files, so a memory
  // should not mix walks with and without a skip test over the same folders. With
  // WalkTop::kFollowLink a `top` that is a link is taken for its target (the walk's paths
  // still start with `top`); such a walk belongs in a memory of its own. Before every other entry below `top` it calls
  // `onEntry(path)`; an error from it ends the walk. Entries that vanish or deny access
  // are passed over; any other failure ends the walk with `fail(path, error)`. A
  // folder kept from an earlier walk or listing is not listed again. One memory serves
  // one candidate test. The walk goes no further than `limits`. Does I/O.
  template <class OnEntry, class Fail>
  core::Error Walk(const platform::FileSystem& fs, const std::string& top, CandidateTest isCandidate,
                   OnEntry&& onEntry, Fail&& fail, std::vector<std::string>& out, FolderSkipTest skip = nullptr,
                   WalkTop topLink = WalkTop::kAsFound, const WalkLimits& limits = {});

  // Asks that a walk which lists the folder `dir` (a clean path) keep its listing, for a
  // lookup that will list that folder later.
  void KeepListing(std::string dir) { wanted_.insert(std::move(dir)); }

  // Appends the files that an earlier walk found at or below `path` (a clean path), in
  // walk order; false when no earlier walk covered `path`.
  bool Recall(std::string_view path, std::vector<std::string>& out) const;

 private:
  // Whether a kept walk or listing lies strictly below `top`, or a listing at it.
  bool HoldsBelow(std::string_view top) const;
  void Remember(const std::string& top, std::vector<std::string> found);

  std::map<std::string, core::Result<Listing>, std::less<>> listings_;
  std::set<std::string, std::less<>> wanted_;  // folders whose listing a walk keeps
  std::map<std::string, std::vector<std::string>, std::less<>> walked_;  // folder -> files found below it
};

// The name of the last element of `path` (everything after the last `sep`).
inline std::string_view LastElement(std::string_view path, char sep) {
  const size_t cut = path.find_last_of(sep);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The host's path separator.
char PathSeparator();

template <class OnEntry, class Fail>
core::Error WalkMemory::Walk(const platform::FileSystem& fs, const std::string& top, CandidateTest isCandidate,
                             OnEntry&& onEntry, Fail&& fail, std::vector<std::string>& out, FolderSkipTest skip,
                             WalkTop topLink, const WalkLimits& limits) {
  const bool followTop = topLink == WalkTop::kFollowLink;
  if (!followTop && Recall(top, out)) return core::Error();
  auto topInfo = followTop ? fs.Stat(top) : fs.Lstat(top);
  if (!topInfo.ok()) {
    if (platform::IsNotExistOrPermission(topInfo.error())) return core::Error();
    return fail(top, topInfo.error());
  }
  const char sep = PathSeparator();
  if (topInfo->type != platform::FileType::kDirectory) {
    const size_t cut = top.find_last_of(sep);
    const std::string_view name = cut == std::string::npos ? std::string_view(top) : std::string_view(top).substr(cut + 1);
    const std::string_view folder = cut == std::string::npos ? std::string_view() : std::string_view(top).substr(0, cut);
    if (isCandidate(LastElement(folder, sep), name)) out.push_back(top);
    return core::Error();
  }

  struct Frame {
    Listing owned;                    // a listing made by this walk
    const Listing* kept = nullptr;    // or one kept by the memory
    size_t next = 0;
    size_t base = 0;                  // length of the folder's path with its separator
    const Listing& entries() const { return kept != nullptr ? *kept : owned; }
  };
  const size_t first = out.size();
  const bool consult = HoldsBelow(top);  // whether folders below may be known already
  std::string path = top;
  std::vector<Frame> stack;
  // Opens the folder whose path is in `path`: a frame for its entries, or its files
  // taken from the memory, or nothing when it vanished or denies access.
  auto open = [&](bool isTop) -> core::Error {
    const core::Result<Listing>* listing = nullptr;
    std::optional<core::Result<Listing>> fresh;
    if (consult || isTop) {
      if (!isTop) {
        if (auto it = walked_.find(path); it != walked_.end()) {
          out.insert(out.end(), it->second.begin(), it->second.end());
          walked_.erase(it);  // the walk of `top` keeps them from now on
          return core::Error();
        }
      }
      if (auto it = listings_.find(path); it != listings_.end()) listing = &it->second;
    }
    if (listing == nullptr) {
      if (!wanted_.empty() && wanted_.count(path)) {
        listing = &listings_.emplace(path, fs.ReadDir(path)).first->second;
      } else {
        fresh.emplace(fs.ReadDir(path));
        listing = &*fresh;
      }
    }
    if (!listing->ok()) {
      if (platform::IsNotExistOrPermission(listing->error())) return core::Error();
      return fail(path, listing->error());
    }
    Frame frame;
    if (fresh) {
      frame.owned = std::move(**fresh);
    } else {
      frame.kept = &**listing;
    }
    if (path.empty() || path.back() != sep) path.push_back(sep);
    frame.base = path.size();
    stack.push_back(std::move(frame));
    return core::Error();
  };
  if (core::Error err = open(true)) return err;
  size_t entriesLeft = limits.maxEntries;  // counted down: one test per entry
  const size_t maxDepth = limits.maxDepth;
  bool depthRecorded = false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Listing& entries = frame.entries();
    if (frame.next == entries.size()) {
      stack.pop_back();
      continue;
    }
    const platform::DirEntry& entry = entries[frame.next++];
    const bool isFolder = entry.type == platform::FileType::kDirectory;
    if (isFolder && skip != nullptr && skip(entry.name)) continue;
    path.resize(frame.base);
    path.append(entry.name);
    if (entriesLeft-- == 0) {
      RecordBudgetStop(top, path, limits.maxEntries);
      break;
    }
    if (core::Error err = onEntry(path)) return fail(path, err);
    if (isFolder) {
      if (stack.size() >= maxDepth) {
        if (!depthRecorded) RecordDepthStop(top, path, maxDepth);
        depthRecorded = true;
        continue;
      }
      if (core::Error err = open(false)) return err;  // `frame` and `entry` are not used after this
    } else if (isCandidate(LastElement(std::string_view(path.data(), frame.base - 1), sep), entry.name)) {
      out.push_back(path);
    }
  }
  Remember(top, std::vector<std::string>(out.begin() + std::ptrdiff_t(first), out.end()));
  return core::Error();
}

}  // namespace scanner::internal
