// The one way the lookups read a file they found: looked up, checked to be a regular
// file no larger than kMaxDocumentBytes, read whole and decoded to UTF-8 text. What
// lookups pass over (missing, denied, not a regular file, too large) comes back as
// "nothing to read"; any other failure names the step that failed so that each lookup
// wraps it in its own words.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "platform/fs.h"
#include "scanner/internal/links.h"

namespace scanner {

// The largest file a lookup reads (configuration documents, skill files, extension
// lists): a larger one is passed over with a warning naming the limit. Every reader
// holds the text once or twice plus what it builds from it, so this bounds their memory.
inline constexpr uint64_t kMaxDocumentBytes = 16ull << 20;

// The outcome of ReadSmallFile.
struct SmallFile {
  enum class Step { kRead, kPassOver, kStatFailed, kReadFailed };
  Step step = Step::kPassOver;
  std::string content;  // Read only
  core::Error err;      // StatFailed and ReadFailed only: the file system's error

  bool Read() const { return step == Step::kRead; }
  bool Failed() const { return step == Step::kStatFailed || step == Step::kReadFailed; }
};

// Looks `path` up and reads it when it is a regular file of at most kMaxDocumentBytes,
// its text passed through DecodeDocumentText. A link is followed as `links` allows
// (none: whatever its target's owner); a link not followed or a file that is not
// regular is passed over with a debug record ("path"); one too large, or whose UTF-16
// text grows past the limit as UTF-8, with a warning ("path", "size", "limit"). Does I/O.
SmallFile ReadSmallFile(const platform::FileSystem& fs, const std::string& path,
                        internal::LinkRule* links = nullptr);

// Turns the bytes of a text file into UTF-8 without a byte-order mark, in place: a
// UTF-8 mark is dropped; UTF-16 little- or big-endian text behind its mark is converted
// (an unpaired surrogate becomes U+FFFD, an odd last byte is dropped); anything else is
// left as it is. False, leaving `bytes` as it was, when the converted text would hold
// more than `maxBytes`. Pure.
bool DecodeDocumentText(std::string& bytes, uint64_t maxBytes);

// True when a failed read of a file found by a lookup means "pass it over": the file
// is gone, access is denied, or it turned out not to be a small regular file.
bool PassOverReadError(const core::Error& err);

}  // namespace scanner
