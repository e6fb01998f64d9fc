#pragma once
// Archives written into memory with libarchive, for tests of the archive streams.

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace logging::testarchive {

using MemberList = std::vector<std::pair<std::string, std::string>>;

inline la_ssize_t Append(struct archive*, void* client, const void* buf, size_t len) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), len);
  return static_cast<la_ssize_t>(len);
}

// Opens `a` (its format already set) to write into `out`, without padding the last block.
inline void OpenInMemory(struct archive* a, std::string* out) {
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, out, nullptr, Append, nullptr);
}

// Writes each (name, content) as a regular file; `beforeEach`, when given, runs before
// each member's header is written.
inline void WriteMembers(struct archive* a, const MemberList& members, const std::function<void()>& beforeEach = {}) {
  for (const auto& [name, content] : members) {
    if (beforeEach) beforeEach();
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
}

}  // namespace logging::testarchive
