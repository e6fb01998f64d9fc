// The extended-length form of long Windows paths: drive and share paths past the limit,
// and the paths that must stay as given. Pure text, so the same cases run on every host.
#include "platform/internal/long_path.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::internal {
namespace {

TEST(LongPathTest, LongDriveAndSharePathsTakeTheExtendedForm) {
  const std::string tail(250, 'a');    // past the limit on its own
  const std::string shortTail(200, 'b');  // under it, with any prefix below
  const std::string cyrillic = std::string(124, 'x') + "\\" + [] {
    std::string s;
    for (int i = 0; i < 62; ++i) s += "д";  // two bytes, one UTF-16 unit each
    return s;
  }();
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"long drive path", "C:\\data\\" + tail, "\\\\?\\C:\\data\\" + tail},
      {"long drive path with slashes", "C:/data/" + tail, "\\\\?\\C:\\data\\" + tail},
      {"long share path", "\\\\server\\share\\" + tail, "\\\\?\\UNC\\server\\share\\" + tail},
      {"long share path with slashes", "//server/share/" + tail, "\\\\?\\UNC\\server\\share\\" + tail},
      {"length in UTF-16 units, not bytes: 191 units stay", "C:\\" + cyrillic, "C:\\" + cyrillic},
      {"four-byte characters count two units",
       "C:\\" + std::string(124, 'x') + [] {
         std::string s;
         for (int i = 0; i < 62; ++i) s += "\xF0\x9F\x98\x80";  // U+1F600
         return s;
       }(),
       "\\\\?\\C:\\" + std::string(124, 'x') + [] {
         std::string s;
         for (int i = 0; i < 62; ++i) s += "\xF0\x9F\x98\x80";
         return s;
       }()},
      // Near misses: left as given.
      {"short drive path", "C:\\data\\" + shortTail, "C:\\data\\" + shortTail},
      {"short share path", "\\\\server\\share\\" + shortTail, "\\\\server\\share\\" + shortTail},
      {"dot-dot element", "C:\\data\\..\\" + tail, "C:\\data\\..\\" + tail},
      {"dot element in a share path", "\\\\server\\share\\.\\" + tail, "\\\\server\\share\\.\\" + tail},
      {"a name that only starts with dots", "C:\\..data\\" + tail, "\\\\?\\C:\\..data\\" + tail},
      {"already extended", "\\\\?\\C:\\" + tail, "\\\\?\\C:\\" + tail},
      {"already extended share", "\\\\?\\UNC\\s\\x\\" + tail, "\\\\?\\UNC\\s\\x\\" + tail},
      {"device path", "\\\\.\\pipe\\" + tail, "\\\\.\\pipe\\" + tail},
      {"relative", "data\\" + tail, "data\\" + tail},
      {"drive-relative", "C:data\\" + tail, "C:data\\" + tail},
      {"root-relative", "\\data\\" + tail, "\\data\\" + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtendedLengthPath(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace platform::internal
