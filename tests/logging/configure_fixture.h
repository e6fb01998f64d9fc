// The fixture of the logging set-up tests: data and configuration folders of the test's
// own, the process logger and level restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/temp_dir.h"
#include "logging/setup.h"
#include "paths/internal/reset.h"
#include "platform/environment.h"

namespace logging::fixture {

using testio::ReadFile;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

class ConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) saved_.emplace_back(name, platform::LookupEnv(name));
    platform::SetEnv("XDG_DATA_HOME", tmp_.Sub("data"));
    platform::SetEnv("XDG_CONFIG_HOME", tmp_.Sub("cfg"));
    paths::internal::ResetForTests();
  }
  void TearDown() override {
    ProcessLevel()->Set(Level::kInfo);
    SetDefault(Logger(NewTextHandler(WriteStderr, ProcessLevel())));
    for (auto& [name, value] : saved_) platform::SetEnv(name, value);
    paths::internal::ResetForTests();
  }

  TempDir tmp_;
  // The data folder's log file, joined with the host's separator.
  const std::string logPath_ = tmp_.Sub("data") + platform::PathSeparator() + "tavenrick" + platform::PathSeparator() +
                               "tavenrick.discover.log";
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;

  // Configures logging while the data folder cannot be made: the records go to standard
  // error, after one saying why, which holds `why`.
  static void ExpectStandardErrorFallback(const std::string& why) {
    testing::internal::CaptureStderr();
    CloseFunc close = Configure("info", false, ".discover");
    Info("Still logging");
    EXPECT_FALSE(close());
    const std::string err = testing::internal::GetCapturedStderr();
    auto plain = Lines(err);
    ASSERT_GE(plain.size(), 4u) << err;
    EXPECT_NE(plain[0].find("Unable to override stderr"), std::string::npos) << plain[0];
    EXPECT_NE(plain[0].find(why), std::string::npos) << plain[0];
    EXPECT_NE(plain[1].find("Logging to file"), std::string::npos) << plain[1];
    EXPECT_NE(plain[1].find("tavenrick.discover.log"), std::string::npos) << plain[1];
    EXPECT_NE(plain[3].find("Still logging"), std::string::npos) << plain[3];
  }
};

}  // namespace logging::fixture
