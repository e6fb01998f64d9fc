#include "logging/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"
#include "logging/configure_fixture.h"
#include "paths/internal/reset.h"
#include "platform/environment.h"

namespace logging {
namespace {

namespace fs = std::filesystem;
using fixture::ConfigureTest;
using fixture::Lines;
using fixture::ReadFile;

const std::regex kStamp(R"(^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d )");

TEST(LevelTextTest, Table) {
  struct Case {
    const char* text;
    Level level;
    const char* backend;
  };
  const Case cases[] = {
      {"debug", Level::kDebug, "Debug"}, {"DEBUG", Level::kDebug, "Debug"},  {"Trace", Level::kDebug, "Debug"},
      {"info", Level::kInfo, "Info"},    {"information", Level::kInfo, "Info"}, {"", Level::kInfo, "Info"},
      {"verbose", Level::kInfo, "Info"}, {"warn", Level::kWarn, "Warn"},     {"WARN", Level::kWarn, "Warn"},
      {"warning", Level::kInfo, "Info"}, {"error", Level::kError, "Error"},  {"Fatal", Level::kError, "Error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelFromText(c.text), c.level) << "'" << c.text << "'";
    EXPECT_EQ(StringToLogLevel(c.text), c.backend) << "'" << c.text << "'";
  }
}

TEST(UTCOffsetTest, Table) {
  const std::pair<int, const char*> cases[] = {
      {3600, "+1:00"},   {-18000, "-5:00"}, {19800, "+5:30"},  {-12600, "-3:30"},  {0, "+0:00"},
      {20700, "+5:45"},  {-1800, "-0:30"},  {46800, "+13:00"}, {-36000, "-10:00"}, {34200, "+9:30"},
  };
  for (const auto& [secs, want] : cases) EXPECT_EQ(FormatUTCOffset(secs), want) << secs << " s";
}

TEST(FanOutTest, ConsoleFirstAndFailureKeepsRecordFromFile) {
  std::vector<std::string> order;
  core::Error consoleErr;
  Writer w = NewFanOutWriter(
      [&](std::string_view b) {
        order.push_back("console:" + std::string(b));
        return consoleErr;
      },
      [&](std::string_view b) {
        order.push_back("file:" + std::string(b));
        return core::Error();
      });
  EXPECT_FALSE(w("a"));
  consoleErr = core::Error::New("broken pipe");
  EXPECT_TRUE(w("b").Is(consoleErr));
  EXPECT_EQ(order, (std::vector<std::string>{"console:a", "file:a", "console:b"}));
}

// Points the data directory into a temporary folder and restores the logger afterwards.
TEST_F(ConfigureTest, WritesPlainRecordsToTheLogFile) {
  CloseFunc close = Configure("debug", false, ".discover");
  Debug("Token verified", {{"error", core::Error::New("bad token")}, {"paths", std::vector<std::string>{"a", "b"}}});
  Info("Price", {{"text", "5\u20ac"}});
  Logger cmd = Default()->With({{"cmd", "discover"}});
  cmd.Warn("Run finished", {{"run-time", "1s"}});
  ASSERT_FALSE(close());

  const std::string content = ReadFile(logPath_);
  EXPECT_EQ(content.find('\x1b'), std::string::npos) << "no escape sequences in the file";
  std::vector<std::string> lines = Lines(content);
  ASSERT_EQ(lines.size(), 5u) << content;
  // A zone name with blanks (Windows names its zones in words) is quoted like every value.
  const std::string zoneBody = "INF Time zone abbreviation=" + FormatValue(LocalZone().abbreviation) +
                               " UTC=" + FormatUTCOffset(LocalZone().offsetSeconds);
  const std::vector<std::string> want = {
      "INF Logging to file path=" + logPath_,
      zoneBody,
      R"(DBG Token verified err="bad token" paths="[a b]")",
      "INF Price text=5\xe2\xac",  // the euro sign loses its byte 0x82
      "WRN Run finished cmd=discover run-time=1s",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_search(lines[i], kStamp)) << lines[i];
    EXPECT_EQ(lines[i].substr(16), want[i]) << "line " << i;
  }
}

TEST_F(ConfigureTest, LevelTextSetsTheProcessLevel) {
  (void)Configure("warn", false, ".discover");
  Info("Dropped");
  Warn("Kept");
  std::vector<std::string> lines = Lines(ReadFile(logPath_));
  ASSERT_EQ(lines.size(), 1u) << "the set-up records are informational, so only the warning remains";
  EXPECT_EQ(lines[0].substr(16), "WRN Kept");
}

TEST_F(ConfigureTest, NoLogFileWritesToStandardErrorOnly) {
  testing::internal::CaptureStderr();
  CloseFunc close = Configure("info", true, ".discover");
  Info("Hello");
  EXPECT_FALSE(close());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(logPath_));
  EXPECT_EQ(err.find("Logging to file"), std::string::npos);
  EXPECT_NE(err.find("Time zone"), std::string::npos);
  EXPECT_NE(err.find("Hello"), std::string::npos);
  // Captured standard error is no terminal: a tool reading it gets plain text.
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << "colours on a captured standard error";
}

// A data folder below a regular file cannot be made. (The reason differs: POSIX fails the
// look-up of the folder, "not a directory"; Windows finds no such path and fails making it.)
TEST_F(ConfigureTest, UnusableLogDirectoryFallsBackToStandardError) {
  tmp_.Write("file", "x");
  platform::SetEnv("XDG_DATA_HOME", tmp_.Sub("file/deeper"));
  paths::internal::ResetForTests();
  ExpectStandardErrorFallback("deeper");
}

TEST_F(ConfigureTest, RecordAfterCloseReopensTheFile) {
  CloseFunc close = Configure("info", false, ".discover");
  ASSERT_FALSE(close());
  Info("After close");
  std::vector<std::string> lines = Lines(ReadFile(logPath_));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].substr(16), "INF After close");
}

TEST_F(ConfigureTest, ManyThreadsWriteWholeLines) {
  CloseFunc close = Configure("info", false, ".discover");
  constexpr int kThreads = 8, kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) Info("Concurrent record", {{"thread", t}, {"i", i}, {"pad", std::string(100, 'p')}});
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_FALSE(close());
  std::vector<std::string> lines = Lines(ReadFile(logPath_));
  ASSERT_EQ(lines.size(), size_t(2 + kThreads * kRecords));
  const std::regex body("INF Concurrent record thread=\\d i=\\d+ pad=" + std::string(100, 'p'));
  for (size_t i = 2; i < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_search(lines[i], kStamp) && std::regex_match(lines[i].substr(16), body))
        << "torn line " << i << ": " << lines[i].substr(0, 200);
  }
}

}  // namespace
}  // namespace logging
