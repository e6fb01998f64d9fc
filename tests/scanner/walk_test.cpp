#include "scanner/internal/walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "core/strings.h"
#include "platform/fs.h"
#include "scanner/internal/mcp.h"
#include "scanner/internal/skills.h"
#include "scanner/walk_fixture.h"

namespace scanner {
namespace {

using fixture::CheckProfileSpellings;
using fixture::CountingFileSystem;
using fixture::DumpServers;
using fixture::Fixture;
using fixture::Probe;
using fixture::Profile;
using fixture::Workspace;
using fixture::WriteSpellingFixture;

std::string DumpRegistry(const MCPFileRegistry& registry) {
  std::string out;
  for (const auto& [dir, infos] : registry) {
    for (const auto& i : infos) out += dir + " -> " + i.Path + " [" + i.PluginID + "]\n";
  }
  return out;
}

// A profile whose folders are reached several ways: one project named in the
// workspace storage of two editors, the profile folder itself as a project, a probe
// folder that the profile's crawl reaches again, folders with and without MCP files.
std::string WriteProfile(const TempDir& t) {
  const std::string home = t.Mkdir("home/jane");
  const std::string project = t.Mkdir("code/orbit");
  t.Write("home/jane/.relay/config/mcp.json", R"({"mcpServers":{"relay":{"command":"r"}}})");
  t.Write("home/jane/.relay/sessions/2026-10/log.txt", "x");
  t.Mkdir("home/jane/.relay/empty");
  t.Write("home/jane/.cfg/eda/workspaceStorage/w1/workspace.json", Workspace(project));
  t.Write("home/jane/.cfg/eda/workspaceStorage/w2/workspace.json", Workspace(home));
  t.Write("home/jane/.cfg/edb/workspaceStorage/w1/workspace.json", Workspace(project));
  t.Write("home/jane/.aicompanion/servers.json", R"({"servers":{"companion":{"url":"https://x"}}})");
  t.Write("code/orbit/src/deep/main.txt", "x");
  t.Write("code/orbit/.tools/server.json", R"({"mcpServers":{"tool":{"command":"docker"}}})");
  t.Write("code/orbit/node_modules/pkg/assistant.yaml", "mcpServers:\n  - name: pkg\n    command: p\n");
  t.Write("code/orbit/.eda/mcp.json", R"({"mcpServers":{"own":{"command":"o"}}})");
  return home;
}

// The MCP probes of one profile, in order, as a lookup pass runs them.
struct MCPPass {
  std::string servers, registry;
  std::vector<std::string> repeated;
};

MCPPass RunMCPPass(const std::string& home, bool remember) {
  Fixture f;
  ProfileScan jane = Profile(*f.s, "jane", home);
  jane.ideExtensions = {{"eda", {"acme.aicompanion"}}, {"edb", {"acme.aicompanion"}}, {"relay", {"acme.aicompanion"}}};
  const std::vector<std::pair<std::string, backend::OSProbe>> probes = {
      {"eda", Probe({"~/.relay", "~/.cfg/eda/workspaceStorage"})},
      {"edb", Probe({"~/.cfg/edb/workspaceStorage", "~/.relay"})},
      {"relay", Probe({"~/.relay"})},
  };
  if (remember) {
    for (const auto& [app, probe] : probes) KeepMCPProbeListings(jane, probe);
  }
  for (const auto& [app, probe] : probes) {
    if (!remember) jane.mcpWalks = internal::WalkMemory();  // a memory for this lookup only
    const std::string err = fixture::FailureText(FindAppMCPServers(jane, probe, app));
    EXPECT_EQ(err, "");
  }
  ExtractUnclaimedMCPServers(jane);
  return MCPPass{DumpServers(f.s->userToAppToMCPServers), DumpRegistry(jane.registry), f.fs.Repeated()};
}

TEST(WalkMemoryTest, MCPLookupsOfAProfileListEachFolderOnceAndFindTheSame) {
  TempDir t;
  const std::string home = WriteProfile(t);
  const MCPPass fresh = RunMCPPass(home, false);
  const MCPPass remembered = RunMCPPass(home, true);
  // Without the memory the same folders are listed again (what the memory is for).
  EXPECT_FALSE(fresh.repeated.empty());
  EXPECT_EQ(remembered.repeated, std::vector<std::string>()) << "folders listed more than once";
  EXPECT_EQ(remembered.servers, fresh.servers);
  EXPECT_EQ(remembered.registry, fresh.registry);
  // The project's servers keep their applications and plugin identifiers.
  EXPECT_NE(remembered.servers.find("jane/unknown/tooltools=Container[tools]"), std::string::npos) << remembered.servers;
  EXPECT_NE(remembered.servers.find("jane/eda/own=Local[]"), std::string::npos) << remembered.servers;
  EXPECT_NE(remembered.servers.find("jane/eda/relayconfig=Local[config]"), std::string::npos) << remembered.servers;
  EXPECT_NE(remembered.servers.find("jane/eda/companionacme.aicompanion=Remote[acme.aicompanion]"),
            std::string::npos)
      << remembered.servers;
}

struct SkillPass {
  std::string skills;
  std::vector<std::string> repeated;
};

SkillPass RunSkillPass(const std::string& home, const StringSet& workspaces, bool remember) {
  Fixture f;
  ProfileScan jane = Profile(*f.s, "jane", home);
  jane.workspaceFolders = workspaces;
  const std::vector<std::pair<std::string, backend::OSProbe>> probes = {
      {"a", Probe({"~/.agents/skills", "~/.other"})},
      {"b", Probe({"~/.agents", "~/.agents/skills/one/SKILL.md"})},
  };
  for (const auto& [app, probe] : probes) {
    if (!remember) jane.skillWalks = internal::WalkMemory();  // a memory for this lookup only
    const std::string err = fixture::FailureText(FindAppSkills(jane, probe, app));
    EXPECT_EQ(err, "");
  }
  SkillPass out;
  for (const auto& [app, skills] : f.s->userToAppToSkills["jane"]) {
    for (const auto& [name, k] : skills) out.skills += app + "/" + name + " " + k->Path + "\n";
  }
  out.repeated = f.fs.Repeated();
  return out;
}

TEST(WalkMemoryTest, SkillLookupsOfAProfileListEachFolderOnceAndFindTheSame) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  t.Write("home/jane/.agents/skills/one/SKILL.md", "---\nname: one\n---\nbody\n");
  t.Write("home/jane/.agents/skills/two/skill.md", "---\nname: two\n---\n");
  t.Write("home/jane/.agents/notes/x/SKILL.md", "---\nname: notes\n---\n");
  t.Write("home/jane/.other/SKILL.md", "---\nname: other\n---\n");
  t.Write("code/p/.agents/skills/three/SKILL.md", "---\nname: three\n---\n");
  const StringSet workspaces{t.Sub("code/p"), home + "/."};
  const SkillPass fresh = RunSkillPass(home, workspaces, false);
  const SkillPass remembered = RunSkillPass(home, workspaces, true);
  EXPECT_FALSE(fresh.repeated.empty());
  EXPECT_EQ(remembered.repeated, std::vector<std::string>());
  EXPECT_EQ(remembered.skills, fresh.skills);
  EXPECT_NE(remembered.skills.find("b/notes "), std::string::npos) << remembered.skills;
  EXPECT_NE(remembered.skills.find("a/three "), std::string::npos) << remembered.skills;
}

TEST(WalkMemoryTest, WalksReuseWhatWasFoundInsideOrAroundThem) {
  TempDir t;
  t.Write("r/a/mcp.json", "");
  t.Write("r/b/c/server.toml", "");
  t.Write("r/b/d/x.txt", "");
  t.Write("r/b/e/assistant.yaml", "");
  t.Write("r/z/mcp-server.json", "");
  auto isCandidate = [](std::string_view, std::string_view name) { return core::HasSuffix(name, ".json") || core::HasSuffix(name, ".toml") || core::HasSuffix(name, ".yaml"); };
  auto none = [](const std::string&) { return core::Error(); };
  auto fail = [](const std::string&, const core::Error& e) { return e; };
  const std::string root = t.Sub("r");

  CountingFileSystem fs;
  std::vector<std::string> expected;
  {
    internal::WalkMemory fresh;
    ASSERT_FALSE(fresh.Walk(fs, root, isCandidate, none, fail, expected));
  }
  ASSERT_EQ(expected.size(), 4u);
  fs.listed.clear();

  internal::WalkMemory memory;
  std::vector<std::string> inner, outer, again, file;
  ASSERT_FALSE(memory.Walk(fs, t.Sub("r/b"), isCandidate, none, fail, inner));
  EXPECT_EQ(inner, (std::vector<std::string>{t.Sub("r/b/c/server.toml"), t.Sub("r/b/e/assistant.yaml")}));
  ASSERT_FALSE(memory.Walk(fs, root, isCandidate, none, fail, outer));
  EXPECT_EQ(outer, expected);  // the inner walk's files come in walk order
  ASSERT_FALSE(memory.Walk(fs, t.Sub("r/b/c"), isCandidate, none, fail, again));
  EXPECT_EQ(again, (std::vector<std::string>{t.Sub("r/b/c/server.toml")}));
  ASSERT_FALSE(memory.Walk(fs, t.Sub("r/z/mcp-server.json"), isCandidate, none, fail, file));
  EXPECT_EQ(file, (std::vector<std::string>{t.Sub("r/z/mcp-server.json")}));
  EXPECT_EQ(fs.Repeated(), std::vector<std::string>());
  EXPECT_EQ(fs.listed.size(), 7u);  // r, a, b, b/c, b/d, b/e, z: each once
}

// A walk with a folder test never lists the folders it names below its top,
// nor anything inside them; the same names elsewhere in a path do not count.
TEST(WalkMemoryTest, SkippedFolderNamesAreNeverListed) {
  TempDir t;
  t.Write("proj/.agent/mcp.json", "");
  t.Write("proj/node_modules/pkg/mcp.json", "");
  t.Write("proj/sub/Node_Modules/x/mcp.json", "");  // not beside node_modules: one folder where names ignore case
  t.Write("proj/sub/.git/mcp.json", "");
  t.Write("proj/sub/dist.json", "");  // a file of a skipped name's stem is a file
  t.Write("proj/target", "");         // a file named like a skipped folder is still a file
  auto isCandidate = [](std::string_view, std::string_view name) { return core::HasSuffix(name, ".json"); };
  auto skip = [](std::string_view name) { return core::EqualFold(name, "node_modules") || name == ".git"; };
  auto none = [](const std::string&) { return core::Error(); };
  auto fail = [](const std::string&, const core::Error& e) { return e; };

  CountingFileSystem fs;
  internal::WalkMemory memory;
  std::vector<std::string> found;
  ASSERT_FALSE(memory.Walk(fs, t.Sub("proj"), isCandidate, none, fail, found, skip));
  EXPECT_EQ(found, (std::vector<std::string>{t.Sub("proj/.agent/mcp.json"), t.Sub("proj/sub/dist.json")}));
  for (const auto& [dir, n] : fs.listed) {
    EXPECT_EQ(dir.find("odules"), std::string::npos) << dir;
    EXPECT_EQ(dir.find(".git"), std::string::npos) << dir;
  }

  // A top that is itself so named is walked: only folders below the top are skipped.
  std::vector<std::string> inside;
  internal::WalkMemory other;
  ASSERT_FALSE(other.Walk(fs, t.Sub("proj/node_modules"), isCandidate, none, fail, inside, skip));
  EXPECT_EQ(inside, (std::vector<std::string>{t.Sub("proj/node_modules/pkg/mcp.json")}));
}

// The profile folder named by a workspace file under another spelling is searched as
// the profile folder (only its dot-folders), never crawled whole.
TEST(WalkMemoryTest, ProfileFolderUnderAnotherSpellingIsRecognised) {
  TempDir t;
  const auto [home, other] = WriteSpellingFixture(t);
  CheckProfileSpellings(t, home, other,
                        {
                            {home, true},
                            {home + "/", true},
                            {home + "/.", true},
                            {home + "//", true},
                            {t.Sub("home/other/../jane"), true},
                            {other, false},  // a folder that is not the profile is crawled whole
                        });
}

}  // namespace
}  // namespace scanner

namespace scanner {
namespace {

// A walk stops at its depth and entry limits, keeps what it found before them and
// leaves one debug record naming where it stopped; files at the deepest level allowed
// are still found.
TEST(WalkMemoryTest, LimitsStopTheWalkWithARecord) {
  TempDir t;
  t.Write("r/1/SKILL.md", "");
  t.Write("r/1/2/SKILL.md", "");
  t.Write("r/1/2/3/SKILL.md", "");
  t.Write("r/1/2/3/4/SKILL.md", "");
  t.Write("r/x/SKILL.md", "");
  auto isCandidate = [](std::string_view, std::string_view name) { return name == "SKILL.md"; };
  auto none = [](const std::string&) { return core::Error(); };
  auto fail = [](const std::string&, const core::Error& e) { return e; };
  struct Case {
    const char* name;
    internal::WalkLimits limits;
    std::vector<std::string> want;
    const char* record;  // the debug record, "" for none
    const char* at;      // the path it names
  };
  const Case cases[] = {
      {"no limits", {}, {"r/1/2/3/4/SKILL.md", "r/1/2/3/SKILL.md", "r/1/2/SKILL.md", "r/1/SKILL.md", "r/x/SKILL.md"}, "", ""},
      {"three levels", {.maxDepth = 3}, {"r/1/2/SKILL.md", "r/1/SKILL.md", "r/x/SKILL.md"},
       "Walk reached its depth limit. Not walking deeper", "r/1/2/3"},
      {"one level", {.maxDepth = 1}, {}, "Walk reached its depth limit. Not walking deeper", "r/1"},
      {"five entries", {.maxEntries = 5}, {"r/1/2/3/4/SKILL.md"}, "Walk spent its entry budget. Stopping",
       "r/1/2/3/SKILL.md"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    internal::WalkMemory memory;
    std::vector<std::string> got;
    ASSERT_FALSE(memory.Walk(platform::LocalFileSystem(), t.Sub("r"), isCandidate, none, fail, got, nullptr,
                             internal::WalkTop::kAsFound, c.limits))
        << c.name;
    std::vector<std::string> want;
    for (const std::string& rel : c.want) want.push_back(t.Sub(rel));
    EXPECT_EQ(got, want) << c.name;
    if (*c.record == '\0') {
      EXPECT_EQ(log.Count({"Walk "}), 0) << c.name << log.Text();
    } else {
      EXPECT_EQ(log.Count({"DBG", c.record, "root=" + t.Sub("r"), "path=" + t.Sub(c.at)}), 1) << c.name << log.Text();
    }
  }
}

}  // namespace
}  // namespace scanner
