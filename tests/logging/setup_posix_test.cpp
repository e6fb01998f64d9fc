// Logging set-up with a data folder that is a dangling symbolic link (a POSIX host makes
// one; Windows needs a privilege for links, and Wine cannot make them).
#include <gtest/gtest.h>

#include <filesystem>

#include "logging/configure_fixture.h"

namespace logging {
namespace {

using fixture::ConfigureTest;

TEST_F(ConfigureTest, DataFolderAsDanglingLinkFallsBackToStandardError) {
  std::filesystem::create_symlink(tmp_.Sub("nowhere/deeper"), tmp_.Sub("dangling"));
  platform::SetEnv("XDG_DATA_HOME", tmp_.Sub("dangling"));
  paths::internal::ResetForTests();
  ExpectStandardErrorFallback("unable to make data dir");
}

}  // namespace
}  // namespace logging
