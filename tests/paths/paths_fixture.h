// A test fixture pointing the XDG variables into a temporary folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "paths/internal/reset.h"
#include "paths/paths.h"
#include "platform/environment.h"

namespace paths {

// The value of `r`, or "<error: ...>" (failing the test) when it holds an error.
template <typename T>
std::string Value(const core::Result<T>& r) {
  EXPECT_TRUE(r.ok()) << r.error().Text();
  if (!r.ok()) return "<error: " + r.error().Text() + ">";
  if constexpr (std::is_same_v<T, bool>) return *r ? "true" : "false";
  else return *r;
}

inline void Touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

// Points the XDG variables into a temporary folder and recomputes the base directories.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      saved_.emplace_back(name, platform::LookupEnv(name));
    }
    SetEnvs(tmp_.Sub("data"), tmp_.Sub("cfg"), tmp_.Sub("sys1") + platform::PathListSeparator() + tmp_.Sub("sys2"));
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) platform::SetEnv(name, value);
    internal::ResetForTests();
  }
  void SetEnvs(const std::string& data, const std::string& cfg, const std::string& dirs) {
    platform::SetEnv("XDG_DATA_HOME", data);
    platform::SetEnv("XDG_CONFIG_HOME", cfg);
    platform::SetEnv("XDG_CONFIG_DIRS", dirs);
    internal::ResetForTests();
  }

  // `rel` below the temporary folder, its parts joined with the host's separator.
  std::string Sub(const std::string& rel) const {
    std::string out = tmp_.Path();
    size_t start = 0;
    for (;;) {
      const size_t slash = rel.find('/', start);
      out += platform::PathSeparator();
      out += rel.substr(start, slash - start);
      if (slash == std::string::npos) return out;
      start = slash + 1;
    }
  }

  TempDir tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace paths
