// The member-name fix-up of the log bundle's archive bytes: with Windows member names the
// tar and ZIP streams give back the backslashes that libarchive's Windows writers turn
// into slashes, and leave every other byte alone.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "logging/internal/name_fixup.h"
#include "logging/memory_archive.h"

namespace logging::internal {
namespace {

using testarchive::Contents;
using testarchive::ZipNames;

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
testarchive::MemberList Members(const std::string& tar) {
  testarchive::ReadBack read = testarchive::ReadMembers(tar);
  return read.complete ? read.members : testarchive::MemberList{};
}

// Feeds `tar` through a TarStream in pieces of `chunk` bytes.
std::string FilterTar(const std::string& tar, bool windowsNames, size_t chunk) {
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
    auto members = Members(FilterTar(slashed, true, chunk));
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
  EXPECT_EQ(FilterTar(tar, false, 700), tar);
  auto members = Members(FilterTar(tar, true, 700));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].second, lookalike);
  EXPECT_EQ(members[1].first, "top\\b.log");
}

// A ZIP archive written in memory, with where its local headers and central directory start.
struct MemoryZip {
  std::string bytes;
  std::vector<uint64_t> locals;
  uint64_t central = 0;
};

MemoryZip Zip(const std::vector<std::pair<std::string, std::string>>& members) {
  MemoryZip z;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=deflate");
  testarchive::OpenInMemory(a, &z.bytes);
  testarchive::WriteMembers(a, members, [&] {
    archive_write_finish_entry(a);
    z.locals.push_back(uint64_t(archive_filter_bytes(a, 0)));
  });
  archive_write_finish_entry(a);
  z.central = uint64_t(archive_filter_bytes(a, 0));
  archive_write_close(a);
  archive_write_free(a);
  return z;
}

// Feeds `z` through a ZipStream in pieces of `chunk` bytes, each header announced before
// the piece that holds its first byte.
std::string FilterZip(const MemoryZip& z, bool windowsNames, size_t chunk) {
  std::string out;
  ZipStream stream([&out](std::string_view bytes) { out.append(bytes); return true; }, windowsNames);
  size_t next = 0;
  bool centralGiven = false;
  for (size_t at = 0; at < z.bytes.size(); at += chunk) {
    const size_t end = std::min(z.bytes.size(), at + chunk);
    for (; next < z.locals.size() && z.locals[next] < end; ++next) stream.LocalHeaderAt(z.locals[next]);
    if (!centralGiven && z.central < end) {
      stream.CentralDirectoryAt(z.central);
      centralGiven = true;
    }
    EXPECT_TRUE(stream.Write(z.bytes.data() + at, end - at));
  }
  EXPECT_TRUE(stream.Flush());
  return out;
}

TEST(ZipStreamTest, NamesTakeBackslashesWhateverTheChunks) {
  // Contents that do not compress, hold slashes and header signatures: headers fall at
  // every position relative to the pieces, and contents must pass untouched.
  std::mt19937 rng(7);
  std::string noise(30011, '\0');
  for (char& c : noise) c = char(rng());
  const std::string tricky = std::string("PK\x01\x02//PK\x03\x04/a/b", 14) + noise.substr(0, 999);
  const std::string longName = std::string(300, 'n') + ".log";
  const MemoryZip z = Zip({{"top/a.log", noise}, {"top/" + longName, tricky}, {"top/empty.log", ""}});
  for (size_t chunk : {size_t(1), size_t(29), size_t(10240), z.bytes.size()}) {
    const std::string out = FilterZip(z, true, chunk);
    ASSERT_EQ(out.size(), z.bytes.size()) << "chunk " << chunk;
    std::vector<std::pair<std::string, std::string>> names;
    ASSERT_NO_THROW(names = ZipNames(out)) << "chunk " << chunk;
    const std::vector<std::string> want = {"top\\a.log", "top\\" + longName, "top\\empty.log"};
    ASSERT_EQ(names.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(names[i], std::make_pair(want[i], want[i])) << "chunk " << chunk;
    }
    EXPECT_EQ(Contents(out), (std::vector<std::string>{noise, tricky, ""})) << "chunk " << chunk;
    size_t changed = 0;
    for (size_t i = 0; i < out.size(); ++i) changed += out[i] != z.bytes[i];
    EXPECT_EQ(changed, 6u) << "only the three names' slashes, in two headers each; chunk " << chunk;
  }
  EXPECT_EQ(FilterZip(z, false, 29), z.bytes) << "without Windows names the stream passes unchanged";
}

}  // namespace
}  // namespace logging::internal
