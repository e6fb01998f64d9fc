#include <gtest/gtest.h>

#include "scanner/scanner.h"

namespace {

TEST(FixedReportJitter, AcceptsOnlyNonNegativeDurations) {
  struct Case {
    const char* text;
    std::optional<core::Duration> want;
  };
  const Case cases[] = {
      {"0s", core::Duration::zero()},
      {"0", core::Duration::zero()},
      {"1500ms", std::chrono::milliseconds(1500)},
      {"2m", std::chrono::minutes(2)},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"5", std::nullopt},
      {"-1s", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanner::fixedReportJitter(c.text), c.want) << "'" << c.text << "'";
  }
}

}  // namespace
