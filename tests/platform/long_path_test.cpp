// The extended-length form of long Windows paths: drive and share paths past the limit,
// and the paths that must stay as given. Pure text, so the same cases run on every host.
#include "platform/internal/long_path.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::internal {
namespace {

// The parts one after another (appended, never through operator+, on which GCC 12 at -O2
// warns wrongly about long strings).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string Repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(unit);
  return out;
}

TEST(LongPathTest, LongDriveAndSharePathsTakeTheExtendedForm) {
  const std::string tail(250, 'a');       // past the limit on its own
  const std::string shortTail(200, 'b');  // under it, with any prefix below
  const std::string x124(124, 'x');
  const std::string cyrillic = Repeat("д", 62);           // two bytes, one UTF-16 unit each
  const std::string emoji = Repeat("\xF0\x9F\x98\x80", 62);  // U+1F600: four bytes, two units
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"long drive path", Cat({"C:\\data\\", tail}), Cat({"\\\\?\\C:\\data\\", tail})},
      {"long drive path with slashes", Cat({"C:/data/", tail}), Cat({"\\\\?\\C:\\data\\", tail})},
      {"long share path", Cat({"\\\\server\\share\\", tail}), Cat({"\\\\?\\UNC\\server\\share\\", tail})},
      {"long share path with slashes", Cat({"//server/share/", tail}), Cat({"\\\\?\\UNC\\server\\share\\", tail})},
      {"length in UTF-16 units, not bytes: 190 units stay", Cat({"C:\\", x124, "\\", cyrillic}),
       Cat({"C:\\", x124, "\\", cyrillic})},
      {"four-byte characters count two units", Cat({"C:\\", x124, emoji}), Cat({"\\\\?\\C:\\", x124, emoji})},
      // Near misses: left as given.
      {"short drive path", Cat({"C:\\data\\", shortTail}), Cat({"C:\\data\\", shortTail})},
      {"short share path", Cat({"\\\\server\\share\\", shortTail}), Cat({"\\\\server\\share\\", shortTail})},
      {"dot-dot element", Cat({"C:\\data\\..\\", tail}), Cat({"C:\\data\\..\\", tail})},
      {"dot element in a share path", Cat({"\\\\server\\share\\.\\", tail}), Cat({"\\\\server\\share\\.\\", tail})},
      {"a name that only starts with dots", Cat({"C:\\..data\\", tail}), Cat({"\\\\?\\C:\\..data\\", tail})},
      {"already extended", Cat({"\\\\?\\C:\\", tail}), Cat({"\\\\?\\C:\\", tail})},
      {"already extended share", Cat({"\\\\?\\UNC\\s\\x\\", tail}), Cat({"\\\\?\\UNC\\s\\x\\", tail})},
      {"device path", Cat({"\\\\.\\pipe\\", tail}), Cat({"\\\\.\\pipe\\", tail})},
      {"relative", Cat({"data\\", tail}), Cat({"data\\", tail})},
      {"drive-relative", Cat({"C:data\\", tail}), Cat({"C:data\\", tail})},
      {"root-relative", Cat({"\\data\\", tail}), Cat({"\\data\\", tail})},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtendedLengthPath(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace platform::internal
