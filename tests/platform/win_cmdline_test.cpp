#include "platform/internal/win_cmdline.h"

#include <gtest/gtest.h>

namespace platform::internal {
namespace {

// The quoting rules of Windows command lines, checked as text on every host (under
// Windows the round trip through the system's parser is checked as well).
TEST(WinCmdlineTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string arg, want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},                       // no blank: backslashes stay as they are
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},           // before the closing quote: doubled
      {"a\\\"b", "\"a\\\\\\\"b\""},                     // backslash then quote
      {"\\\\server\\share", "\\\\server\\share"},
      {"Zoë プロジェクト", "\"Zoë プロジェクト\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArg(c.arg), c.want) << c.arg;
  EXPECT_EQ(WindowsCommandLine("C:\\Program Files\\x.exe", {"-a", "b c"}), "\"C:\\Program Files\\x.exe\" -a \"b c\"");
}

}  // namespace
}  // namespace platform::internal
