#include "core/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace core {
namespace {

struct ParseCase {
  const char* in;
  int64_t ns;
};

TEST(DurationTest, ParsesWhatTheNotationAccepts) {
  const int64_t s = 1000000000, ms = 1000000, us = 1000, m = 60 * s, h = 60 * m;
  const ParseCase cases[] = {
      {"0", 0},
      {"5s", 5 * s},
      {"30s", 30 * s},
      {"1478s", 1478 * s},
      {"-5s", -5 * s},
      {"+5s", 5 * s},
      {"-0", 0},
      {"+0", 0},
      {"5.0s", 5 * s},
      {"5.6s", 5 * s + 600 * ms},
      {"5.s", 5 * s},
      {".5s", 500 * ms},
      {"1.0s", 1 * s},
      {"1.00s", 1 * s},
      {"1.004s", 1 * s + 4 * ms},
      {"1.0040s", 1 * s + 4 * ms},
      {"100.00100s", 100 * s + 1 * ms},
      {"10ns", 10},
      {"11us", 11 * us},
      {"12\xC2\xB5s", 12 * us},
      {"12\xCE\xBCs", 12 * us},
      {"13ms", 13 * ms},
      {"14s", 14 * s},
      {"15m", 15 * m},
      {"16h", 16 * h},
      {"3h30m", 3 * h + 30 * m},
      {"10.5s4m", 4 * m + 10 * s + 500 * ms},
      {"-2m3.4s", -(2 * m + 3 * s + 400 * ms)},
      {"1h2m3s4ms5us6ns", 1 * h + 2 * m + 3 * s + 4 * ms + 5 * us + 6},
      {"39h9m14.425s", 39 * h + 9 * m + 14 * s + 425 * ms},
      {"52763797000ns", 52763797000},
      {"0.3333333333333333333h", 20 * m},
      {"9007199254740993ns", 9007199254740993},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"9223372036854775.807us", std::numeric_limits<int64_t>::max()},
      {"9223372036s854ms775us807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775.808us", std::numeric_limits<int64_t>::min()},
      {"0.100000000000000000000h", 6 * m},
      {"0.830103483285477580700h", 49 * m + 48 * s + 372539827},
      {"50ms", 50 * ms},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->count(), c.ns) << c.in;
  }
}

TEST(DurationTest, RejectsWithTheSameTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "time: invalid duration \"\""},
      {"3", "time: missing unit in duration \"3\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".", "time: invalid duration \".\""},
      {"-.", "time: invalid duration \"-.\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"fast", "time: invalid duration \"fast\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775.808us", "time: invalid duration \"9223372036854775.808us\""},
      {"9223372036854ms775us808ns", "time: invalid duration \"9223372036854ms775us808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
  };
  for (const auto& [in, text] : cases) {
    auto r = ParseDuration(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().Text(), text) << in;
  }
}

TEST(DurationTest, FormatsLikeTheNotation) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\xC2\xB5s"},
      {850000, "850\xC2\xB5s"},
      {2200000, "2.2ms"},
      {231420000, "231.42ms"},
      {3300000000, "3.3s"},
      {50000000, "50ms"},
      {4 * 60000000000 + 5000000000, "4m5s"},
      {4 * 60000000000 + 5001000000, "4m5.001s"},
      {5 * 3600000000000 + 6 * 60000000000 + 7001000000, "5h6m7.001s"},
      {8 * 60000000000 + 1, "8m0.000000001s"},
      {3723500000000, "1h2m3.5s"},
      {-1, "-1ns"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, text] : cases) {
    EXPECT_EQ(FormatDuration(Duration(ns)), text) << ns;
    auto back = ParseDuration(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back->count(), ns) << text;
  }
}

}  // namespace
}  // namespace core
