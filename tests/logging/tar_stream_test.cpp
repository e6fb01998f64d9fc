// The tar stream filter of the log bundle: with Windows member names it gives back the
// backslashes that libarchive's Windows tar writer turns into slashes.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "logging/bundle.h"
#include "logging/memory_archive.h"

namespace logging {
namespace {

// A pax-restricted tar of (name, content) members, written in one piece.
std::string Tar(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  testarchive::OpenInMemory(a, &out);
  testarchive::WriteMembers(a, members);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The members of a tar; an empty list when it does not read to its end.
std::vector<std::pair<std::string, std::string>> Members(const std::string& tar) {
  std::vector<std::pair<std::string, std::string>> out;
  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  archive_read_open_memory(a, tar.data(), tar.size());
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    std::string content(size_t(archive_entry_size(e)), '\0');
    archive_read_data(a, content.data(), content.size());
    out.emplace_back(archive_entry_pathname(e), content);
  }
  if (r != ARCHIVE_EOF) out.clear();
  archive_read_free(a);
  return out;
}

// Feeds `tar` through a TarStream in pieces of `chunk` bytes.
std::string Filter(const std::string& tar, bool windowsNames, size_t chunk) {
  std::string out;
  TarStream stream([&out](std::string_view bytes) { out.append(bytes); return true; }, windowsNames);
  for (size_t at = 0; at < tar.size(); at += chunk) {
    EXPECT_TRUE(stream.Write(tar.data() + at, std::min(chunk, tar.size() - at)));
  }
  EXPECT_TRUE(stream.Flush());
  return out;
}

TEST(TarStreamTest, WindowsNamesGetTheirBackslashesBack) {
  const std::string longName(140, 'n');  // beyond the ustar name field: a pax "path" record
  const std::string slashed =
      Tar({{"discover_logs_1/a.log", "first"}, {"discover_logs_1/" + longName + ".log", std::string(1500, 'x')}});
  for (size_t chunk : {size_t(1), size_t(511), size_t(10240)}) {
    auto members = Members(Filter(slashed, true, chunk));
    ASSERT_EQ(members.size(), 2u) << "chunk " << chunk;
    EXPECT_EQ(members[0], std::make_pair(std::string("discover_logs_1\\a.log"), std::string("first")));
    EXPECT_EQ(members[1].first, "discover_logs_1\\" + longName + ".log");
    EXPECT_EQ(members[1].second, std::string(1500, 'x'));
  }
}

TEST(TarStreamTest, PosixNamesAndContentPassUnchanged) {
  // Content that looks like a header must not be touched either way.
  const std::string lookalike = Tar({{"x/y", "z"}});
  const std::string tar = Tar({{"top/a.log", lookalike}, {"top/b.log", ""}});
  EXPECT_EQ(Filter(tar, false, 700), tar);
  auto members = Members(Filter(tar, true, 700));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].second, lookalike);
  EXPECT_EQ(members[1].first, "top\\b.log");
}

}  // namespace
}  // namespace logging
