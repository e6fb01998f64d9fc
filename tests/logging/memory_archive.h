#pragma once
// Archives written into and read back from memory with libarchive, for tests of the log
// bundle's archives and of the streams their bytes pass through.

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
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

// The little-endian number of `bytes` bytes at `at`.
inline uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + size_t(i)));
  return v;
}

// The names a ZIP archive stores, as (central directory name, local header name) pairs,
// found by walking from the end-of-central-directory record. Throws on a malformed archive.
inline std::vector<std::pair<std::string, std::string>> ZipNames(const std::string& zip) {
  const size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) throw std::runtime_error("no end of central directory");
  const uint32_t count = Le(zip, eocd + 10, 2);
  size_t at = Le(zip, eocd + 16, 4);
  std::vector<std::pair<std::string, std::string>> out;
  for (uint32_t i = 0; i < count; ++i) {
    if (zip.compare(at, 4, "PK\x01\x02", 4) != 0) throw std::runtime_error("bad central header");
    const uint32_t nameLen = Le(zip, at + 28, 2);
    const uint32_t next = 46 + nameLen + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
    const size_t local = Le(zip, at + 42, 4);
    if (zip.compare(local, 4, "PK\x03\x04", 4) != 0) throw std::runtime_error("bad local header");
    out.emplace_back(zip.substr(at + 46, nameLen), zip.substr(local + 30, Le(zip, local + 26, 2)));
    at += next;
  }
  return out;
}

// An archive's members read back (any format, any filter): (name as stored, content) in
// order, up to the first that does not read whole; `complete` when it read to its end.
struct ReadBack {
  MemberList members;
  bool complete = false;
};

inline ReadBack ReadMembers(const std::string& archive) {
  ReadBack out;
  struct archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  archive_read_open_memory(a, archive.data(), archive.size());
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    std::string content(size_t(archive_entry_size(e)), '\0');
    if (archive_read_data(a, content.data(), content.size()) != la_ssize_t(content.size())) break;
    out.members.emplace_back(archive_entry_pathname(e), content);
  }
  out.complete = r == ARCHIVE_EOF;
  archive_read_free(a);
  return out;
}

// The contents of an archive's members, in order (names are checked from the raw bytes);
// "<unreadable archive>" last when it does not read to its end.
inline std::vector<std::string> Contents(const std::string& archive) {
  const ReadBack read = ReadMembers(archive);
  std::vector<std::string> out;
  for (const auto& member : read.members) out.push_back(member.second);
  if (!read.complete) out.push_back("<unreadable archive>");
  return out;
}

}  // namespace logging::testarchive
