// The discover command's CA file reader on a POSIX host: a FIFO fails at once instead of
// holding the run (and its instance lock) forever, a device is not read without end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/discover.h"
#include "common/temp_dir.h"
#include "core/strings.h"

namespace {

TEST(DiscoverPosix, CAFileReaderRefusesFifosAndDevices) {
  TempDir dir;
  const std::string fifo = dir / "ca.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto readFile = app::DefaultDiscoverDeps().readFile;
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    auto got = readFile(path);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error().Text(), "open " + path + ": not a regular file") << path;
  }
}

}  // namespace
