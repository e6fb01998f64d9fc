#include "app/cleanup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(CheckRemovableDir, RefusesWhatIsNotTheAgentsDirectory) {
  struct Case {
    const char* name;
    std::string dir;
    bool ok;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"root", "/", false},
      {"root with dots", "/./", false},
      {"other name", "/home/u/.local/share/other", false},
      {"parent of the agent's directory", "/home/u/.local/share", false},
      {"climbs out of the agent's directory", "/home/u/.local/share/tavenrick/..", false},
      {"name only as a prefix", "/home/u/.local/share/tavenrick-old", false},
      {"agent's directory", "/home/u/.local/share/tavenrick", true},
      {"agent's directory with trailing slash", "/home/u/.local/share/tavenrick/", true},
      {"agent's directory with blanks above it", "/tmp/a b/tavenrick", true},
  };
  for (const auto& c : cases) {
    core::Error err = app::CheckRemovableDir(c.dir);
    EXPECT_EQ(err.Ok(), c.ok) << c.name << ": " << err.Text();
    if (!c.ok) {
      EXPECT_NE(err.Text().find("refusing to remove directory"), std::string::npos) << c.name;
    }
  }
}

TEST(RemoveArtifacts, RefusedDirectoryStartsNothing) {
  int started = 0;
  core::Error err = app::RemoveArtifacts("/", "/tmp/exe", [&](const std::string&, const std::string&) {
    ++started;
    return core::Error();
  });
  EXPECT_TRUE(err);
  EXPECT_EQ(started, 0);
}

TEST(RemoveArtifacts, StartFailureIsWrapped) {
  std::string gotDir, gotExe;
  core::Error err = app::RemoveArtifacts("/d/tavenrick", "/d/exe", [&](const std::string& d, const std::string& e) {
    gotDir = d;
    gotExe = e;
    return core::Error::New("fork: out of memory");
  });
  EXPECT_EQ(err.Text(), "unable to start cleanup process: fork: out of memory");
  EXPECT_EQ(gotDir, "/d/tavenrick");
  EXPECT_EQ(gotExe, "/d/exe");
}

// The real removal shell: a directory and an executable whose paths hold blanks and
// shell metacharacters are both removed, and nothing beside them.
TEST(RemoveArtifacts, RemovesDirectoryAndExecutableOnly) {
  TempDir tmp;
  const fs::path base = fs::path(tmp.Path()) / "cleanup test $(touch x) 'q'";
  fs::path dir = base / "tavenrick";
  fs::path exe = base / "my tool; rm -rf ~";
  fs::path keep = base / "keep.txt";
  fs::create_directories(dir / "logs");
  std::ofstream(dir / "logs" / "a.log") << "x";
  std::ofstream(exe) << "binary";
  std::ofstream(keep) << "stay";

  ASSERT_FALSE(app::RemoveArtifacts(dir.string(), exe.string()));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((fs::exists(dir) || fs::exists(exe)) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_TRUE(fs::exists(keep));
}

}  // namespace
