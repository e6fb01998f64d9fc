// Reading a configuration file that is a FIFO or a device on a POSIX host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/config_file.h"
#include "common/temp_dir.h"
#include "core/strings.h"

namespace {

// A FIFO fails at once instead of waiting for a writer, a device is not read without end.
TEST(ConfigFilePosixTest, FifosAndDevicesAreNotRead) {
  TempDir dir;
  const std::string fifo = dir / "tavenrick.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    auto values = app::ReadConfigFile(path, app::ConfigFormat::kYAML);
    ASSERT_FALSE(values.ok()) << path;
    EXPECT_EQ(values.error().Text(), "open " + path + ": not a regular file") << path;
  }
}

}  // namespace
