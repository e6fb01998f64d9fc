#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "logging/ansi_writer.h"
#include "logging/internal/format.h"
#include "logging/log.h"

namespace logging {
namespace {

using namespace std::chrono_literals;
using internal::FormatRecord;

const std::regex kLine(R"(^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d (DBG|INF|WRN|ERR) .*\n$)");

// Everything after the time stamp ("INF Message k=v"), without the line break.
std::string Body(const std::string& line) {
  EXPECT_TRUE(std::regex_match(line, kLine)) << line;
  return line.substr(16, line.size() - 17);
}

TEST(LogFormatTest, ValueQuoting) {
  struct Case {
    const char* name;
    Value value;
    std::string want;
  };
  const Case cases[] = {
      {"plain", std::string("plain"), "plain"},
      {"empty", std::string(""), R"("")"},
      {"blank", std::string("a b"), R"("a b")"},
      {"double quote", std::string("a\"b"), R"("a\"b")"},
      {"equals", std::string("a=b"), R"("a=b")"},
      {"tab", std::string("a\tb"), R"("a\tb")"},
      {"line break", std::string("a\nb"), R"("a\nb")"},
      {"control byte", std::string("a\x01"), R"("a\x01")"},
      {"backslash alone is printable", std::string("C:\\x"), R"(C:\x)"},
      {"non-ASCII letter", std::string("Dörte"), "Dörte"},
      {"no-break space", std::string("a\u00a0b"), R"("a\u00a0b")"},
      {"invalid UTF-8", std::string("a\xff"), R"("a\xff")"},
      {"list", std::vector<std::string>{"a", "b", "c"}, R"("[a b c]")"},
      {"one-element list", std::vector<std::string>{"a"}, "[a]"},
      {"empty list", std::vector<std::string>{}, "[]"},
      {"integer", int64_t(-42), "-42"},
      {"unsigned", uint64_t(7), "7"},
      {"bool", true, "true"},
      {"duration", core::Duration(std::chrono::seconds(90)), "1m30s"},
      {"error text", core::Error::New("unable to read token: boom"), R"("unable to read token: boom")"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatValue(c.value), c.want) << c.name;
}

TEST(LogFormatTest, RecordLayout) {
  struct Case {
    const char* name;
    Level level;
    std::string body;
  };
  const Case cases[] = {
      {"debug", Level::kDebug, "DBG Token verified a=1"},
      {"info", Level::kInfo, "INF Token verified a=1"},
      {"warn", Level::kWarn, "WRN Token verified a=1"},
      {"error", Level::kError, "ERR Token verified a=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Body(FormatRecord(c.level, "Token verified", {}, {{"a", 1}}, false)), c.body) << c.name;
  }
}

TEST(LogFormatTest, ErrorAttributesAreWrittenAsErr) {
  const core::Error err = core::Error::New("boom");
  EXPECT_EQ(Body(FormatRecord(Level::kError, "Failed", {}, {{"error", err}}, false)), "ERR Failed err=boom");
  EXPECT_EQ(Body(FormatRecord(Level::kError, "Failed", {}, {err}, false)), "ERR Failed err=boom");
  // The text of an error is not an error value: its key stays.
  EXPECT_EQ(Body(FormatRecord(Level::kError, "Failed", {}, {{"error", err.Text()}}, false)), "ERR Failed error=boom");
}

TEST(LogFormatTest, DerivedLoggerAttributesComeFirst) {
  std::string out;
  Logger base(NewTextHandler(
                  [&](std::string_view b) {
                    out.append(b);
                    return core::Error();
                  },
                  std::make_shared<LevelVar>(Level::kDebug)),
              {});
  Logger cmd = base.With({{"cmd", "discover"}});
  Logger deeper = cmd.With({{"user", "ann"}});
  deeper.Info("Scan started", {{"a", "b"}});
  auto stripped = StripAnsi(out);
  ASSERT_TRUE(stripped.ok());
  EXPECT_EQ(Body(*stripped), "INF Scan started cmd=discover user=ann a=b");
  out.clear();
  base.Info("Plain");
  EXPECT_EQ(Body(*StripAnsi(out)), "INF Plain") << "deriving must not change the parent";
}

TEST(LogFormatTest, ColoursOnlyAddEscapeSequences) {
  const std::string coloured = FormatRecord(Level::kWarn, "Msg", {{"cmd", "x"}}, {{"k", "v v"}, {"e", core::Error::New("bad")}}, true);
  EXPECT_NE(coloured.find('\x1b'), std::string::npos);
  auto stripped = StripAnsi(coloured);
  ASSERT_TRUE(stripped.ok()) << stripped.error().Text();
  EXPECT_EQ(Body(*stripped), R"(WRN Msg cmd=x k="v v" err=bad)");
}

TEST(LogFormatTest, LevelVariableFiltersBeforeFormatting) {
  auto level = std::make_shared<LevelVar>(Level::kWarn);
  int writes = 0;
  Logger logger(NewTextHandler(
      [&](std::string_view) {
        ++writes;
        return core::Error();
      },
      level));
  logger.Info("dropped");
  logger.Debug("dropped");
  logger.Warn("kept");
  logger.Error("kept");
  EXPECT_EQ(writes, 2);
  level->Set(Level::kDebug);
  EXPECT_TRUE(logger.Enabled(Level::kDebug));
  logger.Debug("kept");
  EXPECT_EQ(writes, 3);
}

TEST(LogFormatTest, ConcurrentRecordsStayWhole) {
  // The writer copies byte by byte with a pause, so only the handler's own
  // serialisation keeps records apart.
  std::mutex byteMu;
  std::string out;
  Writer slow = [&](std::string_view bytes) {
    for (char c : bytes) {
      {
        std::lock_guard<std::mutex> lock(byteMu);
        out += c;
      }
      if (c == ' ') std::this_thread::yield();
    }
    return core::Error();
  };
  Logger logger(NewTextHandler(slow, std::make_shared<LevelVar>(Level::kInfo)));
  constexpr int kThreads = 8, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Logger mine = logger.With({{"thread", t}});
      for (int i = 0; i < kRecords; ++i) mine.Info("Record written", {{"i", i}, {"text", "some words here"}});
    });
  }
  for (auto& th : threads) th.join();
  auto stripped = StripAnsi(out);
  ASSERT_TRUE(stripped.ok());
  std::istringstream lines(*stripped);
  std::string line;
  int count = 0;
  const std::regex body(R"(INF Record written thread=\d+ i=\d+ text="some words here")");
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line.substr(16), body)) << "torn record: " << line;
  }
  EXPECT_EQ(count, kThreads * kRecords);
}

TEST(ColoursWantedTest, OnlyOnATerminalAndWithoutNoColor) {
  struct Case {
    bool terminal;
    std::optional<std::string> noColor;
    bool want;
  };
  const Case cases[] = {
      {true, std::nullopt, true},  {true, "", true},           {true, "1", false},
      {false, std::nullopt, false}, {false, "", false},        {true, "0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColoursWanted(c.terminal, c.noColor), c.want) << c.terminal << " " << c.noColor.value_or("<unset>");
  }
}

TEST(ColoursWantedTest, HandlerWithoutColoursWritesPlainRecords) {
  std::string out;
  Logger logger(NewTextHandler(
      [&](std::string_view b) {
        out.append(b);
        return core::Error();
      },
      std::make_shared<LevelVar>(Level::kInfo), false));
  logger.Error("Failed", {{"err", core::Error::New("boom")}});
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("ERR Failed err=boom"), std::string::npos) << out;
}

}  // namespace
}  // namespace logging
