// The one way the lookups read a file they found: looked up, checked to be a regular
// file no larger than kMaxReadBytes, then read whole. What lookups pass over (missing,
// denied, not a regular file, too large) comes back as "nothing to read"; any other
// failure names the step that failed so that each lookup wraps it in its own words.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "platform/fs.h"
#include "scanner/internal/links.h"

namespace scanner {

// The outcome of ReadSmallFile.
struct SmallFile {
  enum class Step { kRead, kPassOver, kStatFailed, kReadFailed };
  Step step = Step::kPassOver;
  std::string content;  // Read only
  core::Error err;      // StatFailed and ReadFailed only: the file system's error

  bool Read() const { return step == Step::kRead; }
  bool Failed() const { return step == Step::kStatFailed || step == Step::kReadFailed; }
};

// Looks `path` up and reads it when it is a regular file of at most kMaxReadBytes. A
// link is followed as `links` allows (none: whatever its target's owner); a link not
// followed, a file that is not regular or one too large is passed over with a debug
// record ("path", and "size" for a large one). Does I/O.
SmallFile ReadSmallFile(const platform::FileSystem& fs, const std::string& path,
                        internal::LinkRule* links = nullptr);

// True when a failed read of a file found by a lookup means "pass it over": the file
// is gone, access is denied, or it turned out not to be a small regular file.
bool PassOverReadError(const core::Error& err);

}  // namespace scanner
