// Saving log bundles on a POSIX host: the archives are read back with tar and unzip, and
// FIFOs among the log files are passed over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/scoped_env.h"
#include "common/file_io.h"
#include "common/temp_dir.h"
#include "logging/bundle.h"
#include "logging/internal/bundle_archive.h"
#include "logging/internal/bundle_members.h"
#include "paths/internal/reset.h"
#include "paths/paths.h"

namespace logging {
namespace {

namespace fs = std::filesystem;
using testio::ReadFile;
using testio::WriteFile;
using pathtext::PathStyle;


// Runs a shell command of the test; returns its standard output, or "<failed>".
std::string Shell(const std::string& cmd, const std::string& scratch) {
  const std::string out = scratch + "/shell.out";
  if (std::system((cmd + " > '" + out + "' 2>&1").c_str()) != 0) return "<failed>: " + ReadFile(out);
  return ReadFile(out);
}

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp_.Path();
    env_.Set("XDG_CONFIG_HOME", root + "/cfghome");
    env_.Set("XDG_CONFIG_DIRS", root + "/sys");
    env_.Set("XDG_DATA_HOME", root + "/data");
    paths::internal::ResetForTests();
    logDir = root + "/Run Dir.v1/logs";
    WriteFile(root + "/sys/tavenrick/config.yaml", "level: debug\n");
    WriteFile(root + "/cfghome/tavenrick/app.log", "from config home\n");
    WriteFile(logDir + "/app.log", "from log dir\n");
    WriteFile(logDir + "/connection.log", "Generated: now\n");
    WriteFile(logDir + "/wfp-state.xml", "<x/>");
    WriteFile(logDir + "/UPPER.LOG", "not collected");
    WriteFile(logDir + "/old.tar.gz", "not collected");
    WriteFile(logDir + "/sub/inner.log", "not collected");
    ASSERT_EQ(std::system(("mkfifo '" + logDir + "/pipe.log'").c_str()), 0);
  }
  void TearDown() override { paths::internal::ResetForTests(); }

  const std::vector<std::string> kMembers = {"config.yaml", "app.log", "run_dir_v1_app.log", "connection.log",
                                              "wfp-state.xml"};
  TempDir tmp_;
  ScopedEnv env_;
  std::string root;
  std::string logDir;
};

// `opts` with the host, user, log folder and uploader of a call.
SaveOptions With(SaveOptions opts, const std::string& hostname, const std::string& user, const std::string& logDir,
                 LogBundleUploader uploader) {
  opts.hostname = hostname;
  opts.user = user;
  opts.logDir = logDir;
  opts.uploader = std::move(uploader);
  return opts;
}

TEST_F(SaveTest, TarGzExtractsIntoOneTopFolder) {
  SaveOptions opts{root + "/out/discover_logs_12-15-2026_13-04-05.tar.gz", false};
  fs::create_directories(root + "/out");
  auto saved = Save(core::Context::Background(), With(opts, "host", "ann", logDir, nullptr));
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_EQ(*saved, opts.path);

  std::string listing = Shell("tar -tzf '" + opts.path + "'", root);
  std::string expected;
  for (const auto& m : kMembers) expected += "discover_logs_12-15-2026_13-04-05/" + m + "\n";
  EXPECT_EQ(listing, expected);

  fs::create_directories(root + "/x");
  ASSERT_EQ(Shell("tar -xzmf '" + opts.path + "' -C '" + root + "/x'", root), "");
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(root + "/x")) top.push_back(e.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"discover_logs_12-15-2026_13-04-05"});
  const std::string dir = root + "/x/discover_logs_12-15-2026_13-04-05/";
  EXPECT_EQ(ReadFile(dir + "app.log"), "from config home\n");
  EXPECT_EQ(ReadFile(dir + "run_dir_v1_app.log"), "from log dir\n");
  EXPECT_EQ(ReadFile(dir + "config.yaml"), "level: debug\n");
  // Plain ustar: mode and size as recorded.
  std::string verbose = Shell("tar -tvzf '" + opts.path + "'", root);
  EXPECT_NE(verbose.find("-rw-r--r--"), std::string::npos) << verbose;
}

TEST_F(SaveTest, PathWithoutExtensionBecomesZip) {
  SaveOptions opts{root + "/bundle", false};
  auto saved = Save(core::Context::Background(), With(opts, "host", "ann", logDir, nullptr));
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_EQ(*saved, root + "/bundle.zip");
  fs::create_directories(root + "/x");
  ASSERT_NE(Shell("unzip -o '" + *saved + "' -d '" + root + "/x'", root).rfind("<failed>", 0), 0u);
  for (const auto& m : kMembers) EXPECT_TRUE(fs::exists(root + "/x/bundle/" + m)) << m;
  EXPECT_EQ(ReadFile(root + "/x/bundle/run_dir_v1_app.log"), "from log dir\n");
  EXPECT_NE(Shell("unzip -v '" + *saved + "'", root).find("Defl"), std::string::npos);
}

TEST_F(SaveTest, RefusedExtensionAndNothingToCollect) {
  SaveOptions gz{root + "/out.gz", false};
  auto saved = Save(core::Context::Background(), With(gz, "host", "ann", logDir, nullptr));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().Text(), "unsupported file extension: .gz");
  EXPECT_FALSE(fs::exists(gz.path));

  const std::string empty = root + "/empty";
  fs::remove_all(root + "/sys");
  fs::remove_all(root + "/cfghome/tavenrick");
  fs::create_directories(empty);
  SaveOptions opts{root + "/out.tar.gz", false};
  saved = Save(core::Context::Background(), With(opts, "host", "ann", empty, nullptr));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().Text(), "unable to find log files to save");
  EXPECT_FALSE(fs::exists(opts.path));
}

TEST_F(SaveTest, UploadThenRemove) {
  SaveOptions opts{root + "/b.tar.gz", true};
  std::string uploadedBytes;
  std::vector<std::string> got;
  LogBundleUploader ok = [&](const core::Context&, const std::string& user, const std::string& path,
                             const std::string& host) {
    got = {user, path, host};
    uploadedBytes = ReadFile(path);
    return core::Error();
  };
  auto saved = Save(core::Context::Background(), With(opts, "host1", "ann", logDir, ok));
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_EQ(*saved, "");
  EXPECT_EQ(got, (std::vector<std::string>{"ann", opts.path, "host1"}));
  EXPECT_GT(uploadedBytes.size(), 20u);
  EXPECT_EQ(uploadedBytes.substr(0, 2), "\x1f\x8b");
  EXPECT_FALSE(fs::exists(opts.path));

  LogBundleUploader failing = [](const core::Context&, const std::string&, const std::string&, const std::string&) {
    return core::ErrForbidden();
  };
  saved = Save(core::Context::Background(), With(opts, "host1", "ann", logDir, failing));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().Text(), "unable to upload log bundle '" + opts.path + "': forbidden");
  EXPECT_TRUE(saved.error().Is(core::ErrForbidden()));
  EXPECT_TRUE(fs::exists(opts.path));
}

TEST_F(SaveTest, EachDirectoryIsReadOnce) {
  // The log folder given as the configuration home, spelt differently.
  const std::string configHome = root + "/cfghome/tavenrick";
  auto dirs = internal::BundleDirectories(root + "/cfghome//tavenrick/");
  ASSERT_TRUE(dirs.ok()) << dirs.error().Text();
  EXPECT_EQ(*dirs, (std::vector<std::string>{root + "/sys/tavenrick", configHome, paths::SharedDir()}));
}

TEST_F(SaveTest, VanishedAndGrowingFilesDoNotFailTheArchive) {
  std::vector<std::string> files = internal::CollectLogFiles({logDir}, "");
  ASSERT_EQ(files.size(), 3u);  // app.log, connection.log, wfp-state.xml: no FIFO, no subfolder
  fs::remove(logDir + "/connection.log");
  // A procfs file reports size 0 yet yields bytes: like a log written while copied, it
  // is cut at the size it had when opened.
  if (fs::exists("/proc/self/status")) files.push_back("/proc/self/status");
  files.push_back(logDir + "/pipe.log");  // a FIFO given directly is skipped, never waited on
  const std::string archive = root + "/a.tar.gz";
  auto made = internal::CreateArchive({.path = archive,
                                        .top = "top",
                                        .files = files,
                                        .format = internal::ArchiveFormat::kTarGz,
                                        .style = PathStyle::kPosix});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  std::string listing = Shell("tar -tvzf '" + archive + "'", root);
  EXPECT_NE(listing.find("top/app.log"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("connection.log"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("pipe.log"), std::string::npos) << listing;
  if (fs::exists("/proc/self/status")) {
    std::istringstream lines(listing);
    std::string line, statusLine;
    while (std::getline(lines, line)) {
      if (line.find("top/status") != std::string::npos) statusLine = line;
    }
    EXPECT_NE(statusLine.find(" 0 "), std::string::npos) << listing;
  }
}

TEST_F(SaveTest, ArchiveInMissingFolder) {
  const std::string archive = root + "/no/such/dir/a.zip";
  auto made = internal::CreateArchive(
      {.path = archive, .top = "a", .files = {logDir + "/app.log"}, .format = internal::ArchiveFormat::kZip});
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().Text().rfind("unable to create archive file " + archive + ": ", 0), 0u)
      << made.error().Text();
}

}  // namespace
}  // namespace logging
