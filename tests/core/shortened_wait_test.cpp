#include "core/shortened_wait.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ShortenedWait, OnlyShortensAndIgnoresNonsense) {
  struct Case {
    std::optional<std::string_view> text;
    core::Duration want;
  };
  const Case cases[] = {
      {std::nullopt, 3s}, {"200ms", 200ms}, {"3s", 3s},   {"4s", 3s},   {"1000h", 3s},
      {"0s", 3s},         {"-1s", 3s},      {"soon", 3s}, {"", 3s},     {"1.5s", 1500ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::ShortenedWait(c.text, 3s), c.want) << (c.text ? std::string(*c.text) : "<unset>");
  }
}

}  // namespace
