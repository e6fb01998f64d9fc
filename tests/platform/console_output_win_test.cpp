// Output of console programs in the OEM code page becomes UTF-8; UTF-8 output stays. This
// test program carries the tool's manifest (activeCodePage UTF-8), under which Windows
// makes the process's own OEM code page UTF-8 while console tools keep the system's.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "platform/child_process.h"
#include "platform/internal/child.h"

namespace platform {
namespace {

// The system locale's OEM code page as the documentation gives it, read here on its own.
unsigned LocaleOemCodePage() {
  wchar_t buf[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE, buf, 8) <= 0) return 0;
  return unsigned(std::wcstoul(buf, nullptr, 10));
}

TEST(ConsoleOutputWinTest, TheSystemLocalesOemPageNotTheProcesssOne) {
  const unsigned cp = internal::SystemOemCodePage();
  EXPECT_NE(cp, unsigned(CP_UTF8)) << "console tools do not write UTF-8 as their OEM page";
  const unsigned locale = LocaleOemCodePage();
  if (locale != 0) {
    EXPECT_EQ(cp, locale);
  }
  // Under the manifest on Windows 10 1903+ the process's page is UTF-8 and must not be used.
  if (GetOEMCP() == CP_UTF8) {
    EXPECT_NE(cp, GetOEMCP());
  }
}

TEST(ConsoleOutputWinTest, OemTextBecomesUtf8AndUtf8Stays) {
  const unsigned cp = internal::SystemOemCodePage();
  if (cp != 437) GTEST_SKIP() << "the cases are written for OEM code page 437, this system has " << cp;
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"ASCII", "Proxy Server(s) : none\r\n", "Proxy Server(s) : none\r\n"},
      {"code page 437", "caf\x82 \x9c 5\xf8", "café £ 5°"},
      {"UTF-8 already", "данные-データ", "данные-データ"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConsoleOutputToUtf8(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace platform
