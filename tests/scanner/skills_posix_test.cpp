// Skill lookup on a POSIX host: files and folders the user may not read, a FIFO named like
// a skill file, and symbolic links (followed to what the profile's owner owns, once).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "scanner/finder_fixture.h"
#include "scanner/skill_fixture.h"
#include "scanner/internal/skills.h"

namespace scanner {
namespace {

using fixture::found;
using fixture::skill;
using fixture::skillProbe;
using fixture::Profile;
using fixture::TestScanner;
namespace fs = std::filesystem;

TEST(FindAppSkills, PassesOverWhatCannotBeRead) {
  TempDir root;
  const std::string home = root.Mkdir("home/dan");
  root.Write("home/dan/.agent/skills/ok/SKILL.md", skill("ok"));
  root.Write("home/dan/.agent/skills/locked/SKILL.md", skill("locked"));
  root.Write("home/dan/.agent/skills/closed/inner/SKILL.md", skill("closed"));
  fs::permissions(root.Sub("home/dan/.agent/skills/locked/SKILL.md"), fs::perms::none);
  fs::permissions(root.Sub("home/dan/.agent/skills/closed"), fs::perms::none);
  // A FIFO named like a skill file must not block the scan.
  std::string fifo = root.Sub("home/dan/.agent/skills/SKILL.md");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link to a folder outside is followed (skill managers install skills this way).
  root.Write("outside/SKILL.md", skill("outside"));
  fs::create_directory_symlink(root.Sub("outside"), root.Sub("home/dan/.agent/skills/link"));

  TestScanner s;
  ProfileScan dan = Profile(*s, "dan", home);
  const std::string err = fixture::FailureText(FindAppSkills(dan, skillProbe({"~/.agent/skills"}), "agentx"));
  fs::permissions(root.Sub("home/dan/.agent/skills/closed"), fs::perms::owner_all);
  ASSERT_EQ(err, "");
  std::set<std::string> names;
  for (const auto& [name, rec] : found(*s, "dan", "agentx")) names.insert(name);
  // The FIFO is passed over, the link followed; locked files only count for a user they lock out.
  if (::geteuid() == 0) EXPECT_EQ(names, (std::set<std::string>{"ok", "locked", "closed", "outside"}));
  else EXPECT_EQ(names, (std::set<std::string>{"ok", "outside"}));
}

// Links in a skills folder and links as the skills folder: followed to a folder or file
// of the profile's owner, each folder once, found under the link's path; a loop, a
// dangling link, a link to a FIFO and a link to another user's folder are passed over
// with a debug record naming the link.
TEST(FindAppSkills, FollowsLinksToWhatTheOwnerOwns) {
  TempDir root;
  const std::string home = root.Mkdir("home/eve");
  const std::string skills = root.Mkdir("home/eve/.agent/skills");
  root.Write("store/linked/SKILL.md", skill("linked"));
  root.Write("store/file.md", skill("filelink"));
  root.Write("store/nested/deep/SKILL.md", skill("nested"));
  fs::create_directory_symlink(root.Sub("store/linked"), skills + "/linked");
  fs::create_directory_symlink(root.Sub("store/linked"), skills + "/linked-again");
  fs::create_directory_symlink(root.Sub("store/nested"), skills + "/nested");
  root.Mkdir("home/eve/.agent/skills/by-file");
  fs::create_symlink(root.Sub("store/file.md"), skills + "/by-file/SKILL.md");
  fs::create_symlink(skills + "/loop-b", skills + "/loop-a");
  fs::create_symlink(skills + "/loop-a", skills + "/loop-b");
  fs::create_symlink(root.Sub("store/gone"), skills + "/dangling");
  const std::string fifo = root.Sub("store/fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, skills + "/fifo");
  // A folder of another user, reachable only through a link.
  root.Write("foreign/SKILL.md", skill("foreign"));
  const bool canGiveAway = ::chown(root.Sub("foreign").c_str(), 4242, 4242) == 0;
  fs::create_directory_symlink(root.Sub("foreign"), skills + "/foreign");
  // The whole skills folder of another tool is a link.
  root.Write("dotfiles/tool-skills/mine/SKILL.md", skill("dotfile"));
  fs::create_directory_symlink(root.Sub("dotfiles/tool-skills"), root.Sub("home/eve/.tool-skills"));

  LogCapture logs;
  TestScanner s;
  ProfileScan eve = Profile(*s, "eve", home);
  const std::string err = fixture::FailureText(FindAppSkills(eve, skillProbe({"~/.agent/skills", "~/.tool-skills"}), "agentx"));
  ASSERT_EQ(err, "");
  const auto got = found(*s, "eve", "agentx");
  std::map<std::string, std::string> paths;
  for (const auto& [name, rec] : got) paths[name] = rec.first;
  std::map<std::string, std::string> want = {
      {"linked", skills + "/linked/SKILL.md"},
      {"filelink", skills + "/by-file/SKILL.md"},
      {"nested", skills + "/nested/deep/SKILL.md"},
      {"dotfile", root.Sub("home/eve/.tool-skills/mine/SKILL.md")},
  };
  if (!canGiveAway) want["foreign"] = skills + "/foreign/SKILL.md";
  EXPECT_EQ(paths, want);

  const std::string passOver = "Not following symbolic link. Skipping...";
  for (const char* link : {"loop-a", "loop-b", "dangling", "fifo", "linked-again"}) {
    EXPECT_EQ(logs.Find(passOver, skills + "/" + link).level, logging::Level::kDebug) << link;
    EXPECT_NE(logs.Find(passOver, skills + "/" + link).msg, "<none>") << link;
  }
  if (canGiveAway) {
    EXPECT_NE(logs.Find(passOver, skills + "/foreign").msg, "<none>");
  }
}

}  // namespace
}  // namespace scanner
