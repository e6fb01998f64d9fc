// Writing the log bundle's archive: the format and top folder chosen from the path, the
// member names, and the archives read back: member names as stored in the archive's own
// bytes (ZIP local and central headers, tar headers and pax records) and member contents,
// for both path flavours. Built and run on Linux and for Windows (under Wine), where
// libarchive's writers turn every "\" of a member name into "/".
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/temp_dir.h"
#include "logging/internal/bundle_archive.h"
#include "logging/memory_archive.h"

namespace logging::internal {
namespace {

namespace fs = std::filesystem;
using testio::ReadFile;
using testio::WriteFile;
using pathtext::PathStyle;
using testarchive::Contents;
using testarchive::ZipNames;

// The member names of a tar.gz as its headers hold them (libarchive's reader keeps a
// name's bytes; the pax "path" record wins over the ustar fields).
std::vector<std::string> TarNames(const std::string& tgz) {
  std::vector<std::string> out;
  for (const auto& member : testarchive::ReadMembers(tgz).members) out.push_back(member.first);
  return out;
}

TEST(BundlePaths, ArchivePlan) {
  using F = ArchiveFormat;
  constexpr std::nullopt_t kUnsupported = std::nullopt;
  struct Case {
    const char* path;
    std::optional<F> format;
    const char* archive;
    const char* top;
    const char* ext;
  } cases[] = {
      {"/d/discover_logs_12-15-2026_13-04-05.tar.gz", F::kTarGz, "/d/discover_logs_12-15-2026_13-04-05.tar.gz",
       "discover_logs_12-15-2026_13-04-05", ".tar.gz"},
      {"/d/B.TAR.GZ", F::kTarGz, "/d/B.TAR.GZ", "B.TAR.GZ", ".tar.gz"},
      {"/d/b.tgz", F::kTarGz, "/d/b.tgz", "b", ".tgz"},
      {"/d/b.zip", F::kZip, "/d/b.zip", "b", ".zip"},
      {"/d.x/bundle", F::kZip, "/d.x/bundle.zip", "bundle", ""},
      {"/d/b.gz", kUnsupported, "/d/b.gz", "b", ".gz"},
      {"/d/b.Rar", kUnsupported, "/d/b.Rar", "b.Rar", ".rar"},
  };
  for (const Case& c : cases) {
    ArchivePlan p = PlanArchive(c.path, PathStyle::kPosix);
    EXPECT_EQ(p.format, c.format) << c.path;
    EXPECT_EQ(p.path, c.archive) << c.path;
    EXPECT_EQ(p.extension, c.ext) << c.path;
    if (c.format) {
      EXPECT_EQ(p.top, c.top) << c.path;
    }
  }
}

TEST(BundlePaths, MemberNamesWithGrandparentPrefix) {
  MemberNames win(PathStyle::kWindows);
  EXPECT_EQ(win.Choose("C:\\Users\\Ann\\AppData\\Local\\tavenrick\\app.log"), "app.log");
  EXPECT_EQ(win.Choose("C:\\a b\\x.y\\tavenrick\\app.log"), "x_y_app.log");
  EXPECT_EQ(win.Choose("C:\\ProgramData\\Tavenrick\\connection.log"), "connection.log");
  EXPECT_EQ(win.Choose("C:\\Other\\Tavenrick\\connection.log"), "other_connection.log");
  // A prefixed name that is itself taken is used again unchanged.
  EXPECT_EQ(win.Choose("D:\\x.y\\t\\app.log"), "x_y_app.log");
  EXPECT_EQ(MemberPath("discover_logs_1", "x_y_app.log", PathStyle::kWindows), "discover_logs_1\\x_y_app.log");

  MemberNames posix(PathStyle::kPosix);
  EXPECT_EQ(posix.Choose("/home/ann/.local/share/tavenrick/app.log"), "app.log");
  EXPECT_EQ(posix.Choose("/etc/tavenrick/app.log"), "etc_app.log");
  EXPECT_EQ(MemberPath("top", "etc_app.log", PathStyle::kPosix), "top/etc_app.log");
}

class BundleArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(tmp_.Path());
    files = {(root / "logs" / "app.log").generic_string(), (root / "Program Data" / "x" / "app.log").generic_string(),
             (root / "logs" / std::string(120, 'n').append(".log")).generic_string()};
    WriteFile(files[0], "from the log folder\n");
    WriteFile(files[1], std::string(70000, 'z'));  // more than one copy buffer
    WriteFile(files[2], "long name\n");
  }
  TempDir tmp_;
  fs::path root;
  std::vector<std::string> files;
  const std::string longName = std::string(120, 'n') + ".log";
};

TEST_F(BundleArchiveTest, ZipMemberNamesUseTheSeparatorOfTheirFlavour) {
  struct Case {
    PathStyle style;
    std::string sep;
  };
  for (const Case& c : {Case{PathStyle::kWindows, "\\"}, Case{PathStyle::kPosix, "/"}}) {
    const std::string path = (root / "bundle.zip").string();
    auto made = CreateArchive(
        {.path = path, .top = "discover_logs_1", .files = files, .format = ArchiveFormat::kZip, .style = c.style});
    ASSERT_TRUE(made.ok()) << made.error().Text();
    const std::string zip = ReadFile(path);
    const std::vector<std::string> want = {"discover_logs_1" + c.sep + "app.log",
                                           "discover_logs_1" + c.sep + "program_data_app.log",
                                           "discover_logs_1" + c.sep + longName};
    std::vector<std::pair<std::string, std::string>> names;
    ASSERT_NO_THROW(names = ZipNames(zip)) << "separator " << c.sep;
    ASSERT_EQ(names.size(), want.size()) << "separator " << c.sep;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(names[i].first, want[i]) << "central directory, separator " << c.sep;
      EXPECT_EQ(names[i].second, want[i]) << "local header, separator " << c.sep;
    }
    EXPECT_EQ(Contents(zip), (std::vector<std::string>{ReadFile(files[0]), ReadFile(files[1]), ReadFile(files[2])}))
        << "separator " << c.sep;
  }
}

TEST_F(BundleArchiveTest, TarMemberNamesUseTheSeparatorOfTheirFlavour) {
  for (PathStyle style : {PathStyle::kWindows, PathStyle::kPosix}) {
    const std::string sep = style == PathStyle::kWindows ? "\\" : "/";
    const std::string path = (root / "bundle.tar.gz").string();
    auto made = CreateArchive(
        {.path = path, .top = "discover_logs_1", .files = files, .format = ArchiveFormat::kTarGz, .style = style});
    ASSERT_TRUE(made.ok()) << made.error().Text();
    const std::string tgz = ReadFile(path);
    EXPECT_EQ(TarNames(tgz), (std::vector<std::string>{"discover_logs_1" + sep + "app.log",
                                                       "discover_logs_1" + sep + "program_data_app.log",
                                                       "discover_logs_1" + sep + longName}))
        << "separator " << sep;
    EXPECT_EQ(Contents(tgz), (std::vector<std::string>{ReadFile(files[0]), ReadFile(files[1]), ReadFile(files[2])}))
        << "separator " << sep;
  }
}

}  // namespace
}  // namespace logging::internal
