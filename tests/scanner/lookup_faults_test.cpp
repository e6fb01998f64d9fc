// Each kind of file-system failure at each kind of lookup costs only its path: the whole
// application pass over two profiles still finds every genuine item beside the faulted
// path, and names the faulted path and the reason once per profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "pathtext/pathtext.h"
#include "scanner/apps_fixture.h"
#include "scanner/finder_fixture.h"
#include "scanner/fs_fixture.h"
#include "scanner/internal/apps.h"

namespace scanner {
namespace {

using fixture::FakeWSL;
using fixture::probe;
using fixture::SystemRootGuard;
using fixture::TestScanner;

// The errors a lookup meets besides "missing" and "denied".
constexpr const char* kErrorKinds[] = {"too many levels of symbolic links", "file name too long",
                                       "input/output error"};

// One kind of lookup: its probe, the path (below the profile) that fails, how its
// failure reads (after "<profile>: "; {path} is the faulted path), and what it finds
// beside it in the profile `user`.
struct LookupKind {
  const char* name;
  backend::OSProbe probe;
  const char* faulted;
  const char* failure;  // "": named in a warning record, not a failure
  std::string (*found)(ScanState& s, const std::string& user);
};

std::string InstallPaths(ScanState& s, const std::string& user) {
  std::string out;
  for (const auto& p : s.userToAppToInstallPaths[user]["tool"]) out += p.substr(p.rfind('/') + 1) + " ";
  return out;
}
std::string Servers(ScanState& s, const std::string& user) {
  std::string out;
  for (const auto& [key, server] : s.userToAppToMCPServers[user]["tool"]) out += server->Name + " ";
  return out;
}
std::string Skills(ScanState& s, const std::string& user) {
  std::string out;
  for (const auto& [name, skill] : s.userToAppToSkills[user]["tool"]) out += name + " ";
  return out;
}
std::string Plugins(ScanState& s, const std::string& user) {
  std::string out;
  for (const auto& id : s.userToAppToPlugins[user]["tool"]) out += id + " ";
  return out;
}

std::vector<LookupKind> Kinds() {
  return {
      {"install path", probe("App", "Tool", {"~/faulted", "~/genuine"}), "faulted",
       "unable to find install path for 'tool': unable to get stat info on '{path}': stat {path}: ", InstallPaths},
      {"MCP crawl", probe("MCP", "Tool", {"~/storage"}), "storage/a",
       "unable to find MCP servers for 'tool': unable to crawl path '{path}': unable to get stat info on path "
       "'{path}': lstat {path}: ",
       Servers},
      {"project folder", probe("MCP", "Tool", {"~/.claude.json"}), "p1",
       "unable to find MCP servers for 'tool': unable to read directory '{path}': open {path}: ", Servers},
      {"browser profile", probe("PluginBrowser", "Tool", {"~/fb/*/Preferences", "~/gb/*/Preferences"}, {"ext-b"}), "fb",
       "unable to find browser extensions for 'tool': unable to get stat info for '{path}': stat {path}: ", Plugins},
      {"skills", probe("Skill", "Tool", {"~/faulted-skills", "~/skills"}), "faulted-skills",
       "unable to find AI skills for 'tool': unable to crawl path '{path}': unable to get stat info on path '{path}': "
       "lstat {path}: ",
       Skills},
      {"extension list", probe("PluginIDE", "Tool", {"~/faulted.json", "~/extensions.json"}, {"ext-i"}),
       "faulted.json", "", Plugins},
  };
}

// What each kind finds in a profile.
const std::map<std::string, std::string> kFound = {
    {"install path", "genuine "}, {"MCP crawl", "crawled "},       {"project folder", "project "},
    {"browser profile", "ext-b "}, {"skills", "skill-{user} "},     {"extension list", "ext-i "},
};

struct Machine {
  TempDir root;
  Machine() {
    for (std::string user : {"alice", "bob"}) {
      const std::string home = "home/" + user + "/";
      root.Mkdir(home + "faulted");
      root.Mkdir(home + "genuine");
      root.Write(home + "storage/a/mcp.json", R"({"mcpServers":{"lost":{"command":"x"}}})");
      root.Write(home + "storage/z/mcp.json", R"({"mcpServers":{"crawled":{"command":"x"}}})");
      root.Write(home + "p1/.mcp.json", R"({"mcpServers":{"p1-root":{"command":"x"}}})");
      root.Write(home + "p2/.mcp.json", R"({"mcpServers":{"project":{"command":"x"}}})");
      root.Write(home + ".claude.json",
                 R"({"projects":{")" + root.Sub(home + "p1") + R"(":{},")" + root.Sub(home + "p2") + R"(":{}}})");
      root.Write(home + "fb/Default/Preferences", R"({"extensions":{"install_signature":{"ids":["ext-b"]}}})");
      root.Write(home + "gb/Default/Preferences", R"({"extensions":{"install_signature":{"ids":["ext-b"]}}})");
      root.Write(home + "faulted-skills/s/SKILL.md", "---\nname: lost\n---\n");
      root.Write(home + "skills/s/SKILL.md", "---\nname: skill-" + user + "\n---\n");
      root.Write(home + "faulted.json", R"([{"identifier":{"id":"ext-i"}}])");
      root.Write(home + "extensions.json", R"([{"identifier":{"id":"ext-i"}}])");
    }
  }
};

std::string Replace(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

TEST(LookupFaults, EachErrorAtEachLookupCostsOnlyItsPath) {
  // The profiles come from the account database under the system root; a Windows host
  // reads them from the registry, which this fixture does not fill.
  if (pathtext::HostPathStyle() == pathtext::PathStyle::kWindows) {
    GTEST_SKIP() << "profiles of a Windows host come from the registry";
  }
  Machine m;
  SystemRootGuard guard(m.root.Path());
  for (const LookupKind& kind : Kinds()) {
    for (const char* reason : kErrorKinds) {
      SCOPED_TRACE(std::string(kind.name) + " / " + reason);
      TestScanner s;
      s->skipOSMethods = true;
      testing::FaultyFileSystem files;
      for (std::string user : {"alice", "bob"}) files.failing[m.root.Sub("home/" + user + "/" + kind.faulted)] = reason;
      s->fs = &files;
      FakeWSL wsl;
      LogCapture log;
      LookupFailures failures = FindInfoForApplications(*s, core::Context::Background(), {kind.probe}, wsl.fn());

      std::string want;
      for (std::string user : {"alice", "bob"}) {
        const std::string path = m.root.Sub("home/" + user + "/" + kind.faulted);
        EXPECT_EQ(kind.found(*s, user), Replace(kFound.at(kind.name), "{user}", user)) << user;
        if (*kind.failure != '\0') {
          want += user + ": " + Replace(kind.failure, "{path}", path) + reason + "\n";
        } else {
          EXPECT_EQ(log.Count({"WRN", path, reason}), 1) << log.Text();
        }
      }
      EXPECT_EQ(fixture::FailureText(failures), want);
    }
  }
}

}  // namespace
}  // namespace scanner
