#include "logging/rotating_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "logging/setup.h"
#include "common/temp_dir.h"
#include "logging/rotating_file_fixture.h"
#include "platform/environment.h"

namespace logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

using namespace testing_rotation;

TEST(BackupNameTest, Layout) {
  // The backup lies in the live file's folder, joined with the host's separator.
  const std::string d = std::string("/d") + platform::PathSeparator();
  EXPECT_EQ(BackupName("/d/tavenrick.discover.log", kNow, false), d + "tavenrick.discover-2025-03-14T08-05-09.123.log");
  EXPECT_EQ(BackupName("/d/app", At(2024, 12, 31, 23, 59, 59, 7), false), d + "app-2024-12-31T23-59-59.007");
  EXPECT_EQ(BackupName("rel.log", At(2025, 1, 2), false), "rel-2025-01-02T00-00-00.000.log");
}

TEST(BackupNameTest, Recognition) {
  const std::string base = "tavenrick.discover.log";
  struct Case {
    const char* name;
    std::string file;
    std::optional<system_clock::time_point> want;
  };
  const Case cases[] = {
      {"backup", "tavenrick.discover-2025-03-14T08-05-09.123.log", kNow},
      {"compressed backup", "tavenrick.discover-2025-03-14T08-05-09.123.log.gz", kNow},
      {"leap day", "tavenrick.discover-2024-02-29T00-00-00.000.log", At(2024, 2, 29)},
      {"live file", "tavenrick.discover.log", std::nullopt},
      {"other prefix", "tavenrick.other-2025-03-14T08-05-09.123.log", std::nullopt},
      {"other extension", "tavenrick.discover-2025-03-14T08-05-09.123.txt", std::nullopt},
      {"month 13", "tavenrick.discover-2025-13-14T08-05-09.123.log", std::nullopt},
      {"30 February", "tavenrick.discover-2025-02-30T08-05-09.123.log", std::nullopt},
      {"hour 24", "tavenrick.discover-2025-03-14T24-05-09.123.log", std::nullopt},
      {"no milliseconds", "tavenrick.discover-2025-03-14T08-05-09.log", std::nullopt},
      {"colons", "tavenrick.discover-2025-03-14T08:05:09.123.log", std::nullopt},
      {"words", "tavenrick.discover-notatime.log", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBackupTime(c.file, base), c.want) << c.name;
}

TEST_F(RotatingFileTest, OverLongWriteRefused) {
  RotatingFile f(Opts(1));
  WriteResult r = f.Write(std::string(kMB + 1, 'x'));
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(r.err.Text(), "write length 1048577 exceeds maximum file size 1048576");
  EXPECT_FALSE(fs::exists(live_));

  // With the program's settings the limit is 10 megabytes.
  auto made = NewRotatingFile(tmp_.Sub("logs/x.log"));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ((*made)->Write(std::string(10 * kMB + 1, 'x')).err.Text(),
            "write length 10485761 exceeds maximum file size 10485760");
  EXPECT_TRUE(fs::is_directory(tmp_.Sub("logs")));
}

TEST_F(RotatingFileTest, RotatesBeforeTheWriteThatWouldPassTheLimit) {
  RotatingFile f(Opts(1));
  const std::string first(kMB - 100, 'a');
  ASSERT_FALSE(f.Write(first).err);
  ASSERT_FALSE(f.Write("b").err) << "still under the limit";
  const std::string second(200, 'c');
  WriteResult r = f.Write(second);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.written, second.size());
  EXPECT_EQ(ReadFile(live_), second);
  EXPECT_TRUE(ReadFile(backupNow_) == first + "b") << "the backup holds the earlier writes";
}

TEST_F(RotatingFileTest, ExistingFileAtTheLimitRotatesOnFirstWrite) {
  struct Case {
    const char* name;
    int64_t existing;
    bool rotates;
  };
  const Case cases[] = {
      {"size plus length reaches the limit", kMB - 10, true},
      {"one byte below", kMB - 11, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RotatingFileOptions o = Opts(1);
    o.filename = dir.Sub("app.log");
    WriteFile(o.filename, "");
    fs::resize_file(o.filename, uint64_t(c.existing));
    {
      RotatingFile f(o);
      ASSERT_FALSE(f.Write("0123456789").err) << c.name;
    }
    const std::string backup = dir.Sub("app-2025-03-14T08-05-09.123.log");
    if (c.rotates) {
      EXPECT_EQ(ReadFile(o.filename), "0123456789") << c.name;
      ASSERT_TRUE(fs::exists(backup)) << c.name;
      EXPECT_EQ(int64_t(fs::file_size(backup)), c.existing) << c.name;
    } else {
      EXPECT_EQ(int64_t(fs::file_size(o.filename)), c.existing + 10) << c.name;
      EXPECT_FALSE(fs::exists(backup)) << c.name;
    }
  }
}

TEST_F(RotatingFileTest, CloseThenWriteReopensAndAppends) {
  RotatingFile f(Opts());
  ASSERT_FALSE(f.Write("one\n").err);
  ASSERT_FALSE(f.Close());
  ASSERT_FALSE(f.Close()) << "closing twice is fine";
  ASSERT_FALSE(f.Write("two\n").err);
  EXPECT_EQ(ReadFile(live_), "one\ntwo\n");
}

TEST_F(RotatingFileTest, CopiesWhenRenameFails) {
  WriteFile(live_, std::string(kMB - 2, 'o'));
  RotatingFileOptions o = Opts();
  int renames = 0;
  o.rename = [&](const std::string&, const std::string&) {
    ++renames;
    return core::Error::New("rename: file in use");
  };
  RotatingFile f(o);
  ASSERT_FALSE(f.Write("new").err);
  EXPECT_EQ(renames, 1);
  EXPECT_TRUE(ReadFile(backupNow_) == std::string(kMB - 2, 'o')) << "the backup holds the old content";
  EXPECT_EQ(ReadFile(live_), "new") << "the live file restarts empty";
}

TEST_F(RotatingFileTest, RotationFailsWhenRenameAndCopyFail) {
  WriteFile(live_, std::string(kMB - 2, 'o'));
  WriteFile(backupNow_, "already here");
  RotatingFileOptions o = Opts();
  o.rename = [](const std::string&, const std::string&) { return core::Error::New("rename: file in use"); };
  RotatingFile f(o);
  WriteResult r = f.Write("new");
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(r.err.Text(), "unable to copy file: unable to open destination file '" + backupNow_ + "': open " +
                              backupNow_ + ": file exists (rename error: rename: file in use)");
  EXPECT_EQ(ReadFile(backupNow_), "already here");
  EXPECT_EQ(fs::file_size(live_), uint64_t(kMB - 2)) << "nothing lost";
  // No file is left open: the next write tries again (and fails the same way).
  EXPECT_TRUE(f.Write("again").err);
}

TEST_F(RotatingFileTest, CleanupByCount) {
  RotatingFileOptions o = Opts();
  o.maxBackups = 3;
  const std::vector<std::string> stamps = {"2025-03-10T00-00-00.000", "2025-03-11T00-00-00.000",
                                           "2025-03-12T00-00-00.000", "2025-03-13T00-00-00.000"};
  for (const auto& s : stamps) WriteFile(Backup(s), s);
  // A compressed and an uncompressed copy of the same backup count once.
  WriteFile(Backup(stamps[3], ".gz"), "gz");
  RotatingFile f(o);
  ASSERT_FALSE(f.CleanupOnce());
  EXPECT_EQ(Names(tmp_.Path()), (std::set<std::string>{
                                    "tavenrick.discover-2025-03-11T00-00-00.000.log",
                                    "tavenrick.discover-2025-03-12T00-00-00.000.log",
                                    "tavenrick.discover-2025-03-13T00-00-00.000.log",
                                    "tavenrick.discover-2025-03-13T00-00-00.000.log.gz",
                                }));
}

TEST_F(RotatingFileTest, CleanupByAge) {
  RotatingFileOptions o = Opts();
  o.maxBackups = 3;
  o.maxAgeDays = 28;
  WriteFile(Backup("2025-02-13T00-00-00.000"), "old");    // 29 days before now
  WriteFile(Backup("2025-02-15T00-00-00.000"), "young");  // 27 days
  RotatingFile f(o);
  ASSERT_FALSE(f.CleanupOnce());
  EXPECT_EQ(Names(tmp_.Path()), (std::set<std::string>{"tavenrick.discover-2025-02-15T00-00-00.000.log"}));
}

TEST_F(RotatingFileTest, UnparsableBackupNamesLeftAlone) {
  RotatingFileOptions o = Opts();
  o.maxBackups = 1;
  o.maxAgeDays = 1;
  const std::set<std::string> odd = {"tavenrick.discover-2025-99-01T00-00-00.000.log",
                                     "tavenrick.discover-notatime.log", "tavenrick.discover-2020-01-01.log"};
  for (const auto& n : odd) WriteFile(tmp_.Sub(n), "x");
  fs::create_directory(Backup("2020-01-01T00-00-00.000"));  // a folder is never a backup
  RotatingFile f(o);
  ASSERT_FALSE(f.CleanupOnce());
  std::set<std::string> want = odd;
  want.insert("tavenrick.discover-2020-01-01T00-00-00.000.log");
  EXPECT_EQ(Names(tmp_.Path()), want);
}

TEST_F(RotatingFileTest, RotationTriggersBackgroundCleanup) {
  RotatingFileOptions o = Opts();
  o.maxBackups = 3;
  for (const char* s : {"2025-03-10T00-00-00.000", "2025-03-11T00-00-00.000", "2025-03-12T00-00-00.000"}) {
    WriteFile(Backup(s), s);
  }
  WriteFile(live_, std::string(kMB, 'o'));
  RotatingFile f(o);
  ASSERT_FALSE(f.Write("x").err);  // rotates: four backups now
  ASSERT_TRUE(f.WaitCleanupIdle(10s));
  EXPECT_FALSE(fs::exists(Backup("2025-03-10T00-00-00.000"))) << "the oldest goes";
  EXPECT_TRUE(fs::exists(backupNow_));
  EXPECT_EQ(Names(tmp_.Path()).size(), 4u) << "three backups and the live file";
}

TEST_F(RotatingFileTest, CompressesBackups) {
  RotatingFileOptions o = Opts();
  o.compress = true;
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\n";
  const std::string backup = Backup("2025-03-13T00-00-00.000");
  WriteFile(backup, content);
  RotatingFile f(o);
  ASSERT_FALSE(f.CleanupOnce());
  EXPECT_FALSE(fs::exists(backup));
  const std::string gz = backup + ".gz";
  ASSERT_TRUE(fs::exists(gz));
  gzFile in = gzopen(gz.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::string got;
  char buf[8192];
  int n;
  while ((n = gzread(in, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  gzclose(in);
  EXPECT_EQ(got, content);
}

// The clean-up thread waits for work without any time limit: only the destructor's
// wake-up ends it, so the test finishing at all shows that every destruction (some while
// a clean-up pass runs, some before the thread got going) ended the thread.
TEST_F(RotatingFileTest, DestructionEndsTheCleanupThread) {
  RotatingFileOptions o = Opts();
  o.maxBackups = 1;
  for (int i = 0; i < 20; ++i) {
    RotatingFile f(o);
    ASSERT_FALSE(f.Write("x").err);  // starts the clean-up thread
  }
}

}  // namespace
}  // namespace logging
