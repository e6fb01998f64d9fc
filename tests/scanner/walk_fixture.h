// Helpers for the walk-memory tests: a file system counting its listings, a scanner over
// it, and the profile whose folder a workspace file names under other spellings.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.h"
#include "scanner/finder_fixture.h"
#include "platform/fs.h"
#include "scanner/internal/mcp.h"
#include "scanner/internal/state.h"

namespace scanner::fixture {

// The host's file system, counting how often each folder is listed.
class CountingFileSystem final : public platform::FileSystem {
 public:
  core::Result<platform::FileInfo> Stat(const std::string& p) const override { return real().Stat(p); }
  core::Result<platform::FileInfo> Lstat(const std::string& p) const override { return real().Lstat(p); }
  core::Result<std::vector<platform::DirEntry>> ReadDir(const std::string& p) const override {
    ++listed[p];
    return real().ReadDir(p);
  }
  core::Result<std::string> ReadFile(const std::string& p, uint64_t maxBytes) const override {
    return real().ReadFile(p, maxBytes);
  }
  core::Result<std::string> FinalPath(const std::string& p) const override { return real().FinalPath(p); }
  // The folders listed more than once.
  std::vector<std::string> Repeated() const {
    std::vector<std::string> out;
    for (const auto& [path, n] : listed) {
      if (n > 1) out.push_back(path + " x" + std::to_string(n));
    }
    return out;
  }
  mutable std::map<std::string, int> listed;

 private:
  static const platform::FileSystem& real() { return platform::LocalFileSystem(); }
};

struct Fixture {
  IgnoreList ignore{kIgnoreListCapacity};
  CountingFileSystem fs;
  std::unique_ptr<ScanState> s;
  Fixture() {
    ScannerOptions options;
    options.defaultInterval = core::Duration(0);
    options.fileSystem = &fs;
    options.ignoreList = &ignore;
    s = NewScanState(options);
  }
};

inline std::string DumpServers(const UserAppMCPServers& table) {
  std::string out;
  for (const auto& [user, apps] : table) {
    for (const auto& [app, servers] : apps) {
      for (const auto& [key, r] : servers) out += user + "/" + app + "/" + key + "=" + r->Type + "[" + r->PluginID + "]\n";
    }
  }
  return out;
}

inline std::string Workspace(const std::string& folder) { return R"({"folder":")" + FileURI(folder) + R"("})"; }

inline backend::OSProbe Probe(std::vector<std::string> paths) {
  backend::OSProbe p;
  p.Paths = std::move(paths);
  return p;
}

// A profile "jane" with a project below it and a dot-folder, and a profile "other" with
// the same project; returns both profile folders.
inline std::pair<std::string, std::string> WriteSpellingFixture(const TempDir& t) {
  const std::string home = t.Mkdir("home/jane");
  t.Write("home/jane/projects/big/mcp.json", R"({"mcpServers":{"big":{"command":"b"}}})");
  t.Write("home/jane/.aicompanion/mcp.json", R"({"mcpServers":{"dot":{"command":"d"}}})");
  const std::string other = t.Mkdir("home/other");
  t.Write("home/other/projects/big/mcp.json", R"({"mcpServers":{"big":{"command":"b"}}})");
  return {home, other};
}

struct ProfileSpelling {
  std::string folder;
  bool isHome;  // the profile folder "jane" under another spelling
};

// Runs one MCP lookup per case with a workspace file naming the case's folder: a spelling of
// the profile folder is searched as the profile (only its dot-folders), any other folder is
// crawled whole.
inline void CheckProfileSpellings(const TempDir& t, const std::string& home, const std::string& other,
                                  const std::vector<ProfileSpelling>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Fixture f;
    t.Write("home/jane/ws/workspaceStorage/w/workspace.json", Workspace(c.folder));
    ProfileScan jane = Profile(*f.s, "jane", home);
    jane.ideExtensions["editorx"] = {"acme.aicompanion"};
    const std::string err = fixture::FailureText(FindAppMCPServers(jane, Probe({"~/ws/workspaceStorage"}), "editorx"));
    ASSERT_EQ(err, "");
    ExtractUnclaimedMCPServers(jane);
    const StringSet& workspaces = jane.workspaceFolders;
    const std::string servers = DumpServers(f.s->userToAppToMCPServers);
    if (c.isHome) {
      EXPECT_EQ(workspaces, StringSet{home});
      EXPECT_EQ(f.fs.listed.count(HostJoin(home, "projects")), 0u);
      EXPECT_EQ(servers, "jane/editorx/dotacme.aicompanion=Local[acme.aicompanion]\n");
    } else {
      EXPECT_EQ(f.fs.listed.count(HostJoin(other, "projects")), 1u);
      EXPECT_EQ(servers, "jane/unknown/bigprojects=Local[projects]\n");
    }
  }
}

}  // namespace scanner::fixture
