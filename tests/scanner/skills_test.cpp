#include "scanner/internal/skills.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <mutex>
#include <string>
#include <vector>

#include "backend/records.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "logging/log.h"
#include "scanner/finder_fixture.h"
#include "scanner/skill_fixture.h"

namespace scanner {
namespace {


TEST(GetSkillData, CutsOutTheFrontMatter) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
    bool noNewline;
  };
  const std::vector<Case> cases = {
      {"plain", "---\nname: a\n---\nbody\n", "name: a\n", false},
      {"text before the opening line", "# Title\nintro\n---\nname: b\n---\n", "name: b\n", false},
      {"markers with blanks and CRLF", "  ---  \r\nname: c\r\n--- \r\nrest", "name: c\r\n", false},
      {"empty front matter", "---\n---\n", "", false},
      {"no marker at all", "just text\nmore\n", "", false},
      {"no closing marker", "---\nname: d\n", "", false},
      {"closing marker without line feed", "---\nname: e\n---", "", true},
      {"last line without line feed before opening", "text", "", true},
      {"marker with extra dashes is not a marker", "----\nname: f\n---\nname: g\n---\n", "name: g\n", false},
      {"third marker ends nothing", "---\na: 1\n---\nb\n---\n", "a: 1\n", false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(GetSkillData(c.text), c.want) << c.name;
    EXPECT_EQ(log.Has("no newline"), c.noNewline) << c.name;
  }
}

TEST(DecodeSkillInfo, ReadsTheThreeKeys) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string wantName, wantDescription, wantRepo;
  };
  const std::vector<Case> cases = {
      {"plain", "name: summarise\ndescription: Sums up\nrepo: x/y\n", "summarise", "Sums up", "x/y"},
      {"keys in any case", "NAME: a\nDescription: b\nRePo: c\n", "a", "b", "c"},
      {"number and boolean as text", "name: 1.50\ndescription: true\n", "1.50", "true", ""},
      {"null leaves empty", "name: ~\ndescription:\n", "", "", ""},
      {"quoted null is text", "name: 'null'\n", "null", "", ""},
      {"other keys of any kind ignored", "tags: [a, b]\nmeta: {x: [1, {y: 2}]}\nname: n\n", "n", "", ""},
      {"later key wins", "name: first\nName: second\n", "second", "", ""},
      {"alias to a scalar", "base: &b shared\nname: *b\n", "shared", "", ""},
      {"block scalar", "name: x\ndescription: |\n  line one\n  line two\n", "x", "line one\nline two\n", ""},
      {"empty document", "", "", "", ""},
      {"comment only", "# nothing here\n", "", "", ""},
  };
  for (const auto& c : cases) {
    auto got = DecodeSkillInfo(c.yaml);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->name, c.wantName) << c.name;
    EXPECT_EQ(got->description, c.wantDescription) << c.name;
    EXPECT_EQ(got->repo, c.wantRepo) << c.name;
  }
}

TEST(DecodeSkillInfo, RejectsWhatCannotBeDecoded) {
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "[";
  for (int i = 0; i < 600; ++i) deep += "]";
  std::string deepUnderOtherKey = "other: " + deep + "\nname: x\n";
  std::string nested = "other: ";
  for (int i = 0; i < 300; ++i) nested += "[";
  for (int i = 0; i < 300; ++i) nested += "]";
  nested += "\nname: ok\n";

  struct Case {
    const char* name;
    std::string yaml;
  };
  const std::vector<Case> cases = {
      {"list under name", "name: [a, b]\n"},
      {"mapping under description", "name: a\ndescription: {x: 1}\n"},
      {"block list under repo", "name: a\nrepo:\n  - x\n"},
      {"alias to a list under name", "l: &l [1]\nname: *l\n"},
      {"document is a text", "just a sentence\n"},
      {"document is a list", "- name: a\n"},
      {"malformed", "name: [unclosed\n"},
      {"sequence entry inside a mapping", "name: a\n- b\n"},
      {"illegal map value", "name: a: b\n"},
      {"nesting beyond 512 levels", deepUnderOtherKey},
  };
  for (const auto& c : cases) {
    auto got = DecodeSkillInfo(c.yaml);
    EXPECT_FALSE(got.ok()) << c.name;
  }
  auto ok = DecodeSkillInfo(nested);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->name, "ok");
}

TEST(FindRepoLink, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain github", "see https://github.com/acme/tool for more", "https://github.com/acme/tool"},
      {"no scheme", "github.com/acme/tool", "https://github.com/acme/tool"},
      {"www and http", "http://www.github.com/acme/tool", "https://github.com/acme/tool"},
      {"host in capitals", "https://GitHub.COM/Acme/Tool", "https://github.com/Acme/Tool"},
      {"deep link keeps owner and project", "https://github.com/acme/tool/blob/main/README.md",
       "https://github.com/acme/tool"},
      {".git removed", "git clone https://github.com/acme/tool.git", "https://github.com/acme/tool"},
      {".git only at the end", "https://github.com/acme/tool.github.io", "https://github.com/acme/tool.github.io"},
      {"trailing full stop", "Code at github.com/acme/tool.", "https://github.com/acme/tool"},
      {"closing parenthesis", "(https://github.com/acme/tool)", "https://github.com/acme/tool"},
      {"markdown link", "[repo](https://github.com/acme/tool)", "https://github.com/acme/tool"},
      {"backquotes", "`https://github.com/acme/tool`", "https://github.com/acme/tool"},
      {"angle brackets end the match", "<https://github.com/acme/tool>", "https://github.com/acme/tool"},
      {"several trailing marks", "github.com/acme/tool?!;", "https://github.com/acme/tool"},
      {"query and fragment dropped", "https://github.com/acme/tool?tab=readme#usage", "https://github.com/acme/tool"},
      {"percent escape decoded", "https://github.com/acme/my%2Dtool", "https://github.com/acme/my-tool"},
      {"blanks inside segments trimmed", "https://github.com/acme/%20tool%20/x", "https://github.com/acme/tool"},
      {"at sign cuts the path", "https://github.com/acme/tool@v1.2", "https://github.com/acme/tool"},
      {"empty segments dropped", "https://github.com//acme///tool", "https://github.com/acme/tool"},
      {"gitlab nested group", "https://gitlab.com/group/subgroup/project/-/blob/main/file.md",
       "https://gitlab.com/group/subgroup/project"},
      {"gitlab tree", "gitlab.com/group/project/tree/main", "https://gitlab.com/group/project"},
      {"gitlab .git", "https://gitlab.com/group/sub/project.git", "https://gitlab.com/group/sub/project"},
      {"gitlab single collected segment", "https://gitlab.com/group/-/issues", ""},
      {"bitbucket", "https://bitbucket.org/team/repo/src/main", "https://bitbucket.org/team/repo"},
      {"codeberg", "codeberg.org/forge/thing", "https://codeberg.org/forge/thing"},
      {"sourcehut git", "https://git.sr.ht/~alice/tool/tree", "https://git.sr.ht/~alice/tool"},
      {"sourcehut main", "https://sr.ht/~alice/tool/", "https://sr.ht/~alice/tool"},
      {"placeholder user stops the search", "https://github.com/user/repo and https://github.com/acme/tool", ""},
      {"placeholder owner stops the search", "github.com/owner/repo github.com/acme/tool", ""},
      {"placeholder check is exact", "https://github.com/User/repo", "https://github.com/User/repo"},
      {"single segment stops the search", "https://github.com/acme then https://github.com/acme/tool", ""},
      {"slash only stops the search", "github.com/?", ""},
      {"host not recognised moves on", "HTTPS://WWW.GITHUB.COM/a/b then https://github.com/acme/tool",
       "https://github.com/acme/tool"},
      {"unknown host is not a match", "https://example.com/acme/tool", ""},
      {"host must start at a word boundary", "https://notgithub.com/acme/tool", ""},
      {"lookalike suffix host", "https://github.com.evil.org/acme/tool", ""},
      {"bad percent escape stops", "https://github.com/acme/to%zzol https://github.com/x/y", ""},
      {"scheme later in the link gives no host", "github.com/acme/tool?u=https://x", ""},
      {"no link", "nothing to see here", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindRepoLink(c.text), c.want) << c.name;
  }
}

TEST(FindRepoLink, LargeTextEndsPromptlyAndFindsLateLink) {
  std::string text;
  text.reserve(3u << 20);
  while (text.size() < (3u << 20)) text += "lorem ipsum dolor sit amet github.com ";
  text += "https://github.com/acme/late\n";
  EXPECT_EQ(FindRepoLink(text), "https://github.com/acme/late");

  std::string longPath = "https://github.com/acme/" + std::string(2u << 20, 'x');
  EXPECT_EQ(FindRepoLink(longPath).size(), std::string("https://github.com/acme/").size() + (2u << 20));
}

}  // namespace
}  // namespace scanner

namespace scanner {
namespace {

using fixture::Profile;
using fixture::TestScanner;
using fixture::found;
using fixture::skill;
using fixture::skillProbe;
namespace fs = std::filesystem;

TEST(FindAppSkills, FixtureHome) {
  TempDir root;
  const std::string home = root.Mkdir("home/alice");
  const std::string p1 = root.Mkdir("projects/p1");
  const std::string p2 = root.Mkdir("projects/p2");
  auto at = [&](const std::string& rel) { return root.Sub(rel); };

  // Probe folder ~/.agent/skills.
  root.Write("home/alice/.agent/skills/summarise/SKILL.md",
             skill("summarise", "Source: https://github.com/acme/summarise/blob/main/SKILL.md.\n"));
  root.Write("home/alice/.agent/skills/lower/nested/skill.md",
             "# Lower-case file name\n---\nname: lowercase\nrepo: x\n---\nsee gitlab.com/grp/sub/proj/-/tree/main\n");
  root.Write("home/alice/.agent/skills/empty/SKILL.md", "");
  root.Write("home/alice/.agent/skills/nofm/SKILL.md", "no front matter here\n");
  root.Write("home/alice/.agent/skills/noname/SKILL.md", "---\ndescription: nameless\n---\n");
  root.Write("home/alice/.agent/skills/unclosed/SKILL.md", "---\nname: unclosed\n---");
  root.Write("home/alice/.agent/skills/README.md", skill("not-a-skill-file"));
  root.Write("home/alice/.agent/skills/a-dup/SKILL.md", skill("summarise", "https://github.com/other/copy\n"));
  // Wildcard ~/.tools/skillpack*: only the first match in name order is searched.
  root.Write("home/alice/.tools/SkillPack-1/one/SKILL.md", skill("pack-one", "https://github.com/user/x\n"));
  root.Write("home/alice/.tools/skillpack-2/two/SKILL.md", skill("pack-two"));
  root.Write("home/alice/.tools/aaa/SKILL.md", skill("not-in-pack"));
  // Project folders: the home-relative folders below each of them.
  root.Write("projects/p1/.agent/skills/proj/SKILL.md", skill("project-skill", "github.com/acme/proj.git\n"));
  root.Write("projects/p2/.tools/anything/SKILL.md", skill("project-tools"));
  root.Write("projects/p2/other/SKILL.md", skill("outside-roots"));

  TestScanner s;
  LogCapture log;
  auto probe = skillProbe({"~/.agent/skills", "~/.tools/skillpack*", "~/.missing/skills", "~/.nomatch/x*"});
  ProfileScan alice = Profile(*s, "alice", home, root.Path() + "/");
  alice.workspaceFolders = {p1, p2};
  const std::string err = fixture::FailureText(FindAppSkills(alice, probe, "agentx"));
  ASSERT_EQ(err, "");

  auto got = found(*s, "alice", "agentx");
  std::map<std::string, std::pair<std::string, std::string>> want = {
      // a-dup comes first in the walk, so its file is the one kept under the name.
      {"summarise", {at("home/alice/.agent/skills/a-dup/SKILL.md"), "https://github.com/other/copy"}},
      {"lowercase", {at("home/alice/.agent/skills/lower/nested/skill.md"), "https://gitlab.com/grp/sub/proj"}},
      {"pack-one", {at("home/alice/.tools/SkillPack-1/one/SKILL.md"), ""}},
      {"project-skill", {at("projects/p1/.agent/skills/proj/SKILL.md"), "https://github.com/acme/proj"}},
      {"project-tools", {at("projects/p2/.tools/anything/SKILL.md"), ""}},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(s->userToAppToSkills.size(), 1u);

  EXPECT_TRUE(s.ignore.Contains(at("home/alice/.agent/skills/empty/SKILL.md")));
  EXPECT_EQ(s.ignore.Size(), 1u);
  EXPECT_TRUE(log.Has("Skill file is empty. Ignoring"));
  EXPECT_TRUE(log.Has("no newline"));
  EXPECT_TRUE(log.Mentions("Unable to read directory for wildcard matching path=" + at("home/alice/.nomatch")));
}

TEST(FindAppSkills, IgnoreListAppliesToProbeRootsOnly) {
  TempDir root;
  const std::string home = root.Mkdir("home/bob");
  const std::string proj = root.Mkdir("proj");
  root.Write("home/bob/.agent/skills/a/SKILL.md", skill("home-skill"));
  root.Write("home/bob/.agent/skills/b/SKILL.md", skill("ignored-file"));
  root.Write("proj/.agent/skills/c/SKILL.md", skill("project-skill"));
  TestScanner s;
  s.ignore.Set(root.Sub("home/bob/.agent/skills/b/SKILL.md"), kIgnoreEmptyFor);

  auto probe = skillProbe({"~/.agent/skills"});
  ProfileScan bob = Profile(*s, "bob", home);
  bob.workspaceFolders = {proj};
  ASSERT_EQ("", fixture::FailureText(FindAppSkills(bob, probe, "agentx")));
  EXPECT_EQ(found(*s, "bob", "agentx").size(), 2u);

  // With the probe root itself on the list, only the project folder is searched.
  TestScanner s2;
  s2.ignore.Set(root.Sub("home/bob/.agent/skills"), kIgnoreEmptyFor);
  s2.ignore.Set(root.Sub("proj/.agent/skills"), kIgnoreEmptyFor);
  ProfileScan bob2 = Profile(*s2, "bob", home);
  bob2.workspaceFolders = {proj};
  ASSERT_EQ("", fixture::FailureText(FindAppSkills(bob2, probe, "agentx")));
  auto got = found(*s2, "bob", "agentx");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->first, "project-skill");
}

TEST(FindAppSkills, UndecodableFilesArePassedOverWithAWarning) {
  TempDir root;
  const std::string home = root.Mkdir("home/carol");
  struct Case {
    const char* dir;
    const char* text;
  };
  const std::vector<Case> bad = {
      {"a-list-name", "---\nname: [a, b]\n---\n"},
      {"b-colon-in-value", "---\nname: helper\ndescription: Use when: the user asks for help\n---\n"},
      {"c-tab-indent", "---\nname: x\n\tdescription: y\n---\n"},
  };
  for (const auto& c : bad) root.Write(std::string("home/carol/.agent/skills/") + c.dir + "/SKILL.md", c.text);
  root.Write("home/carol/.agent/skills/good/SKILL.md", skill("good"));
  TestScanner s;

  auto probe = skillProbe({"~/.agent/skills"});
  for (int scan = 0; scan < 2; ++scan) {
    LogCapture log;
    ProfileScan carol = Profile(*s, "carol", home);
    const std::string err = fixture::FailureText(FindAppSkills(carol, probe, "agentx"));
    ASSERT_EQ(err, "") << scan;
    EXPECT_EQ(found(*s, "carol", "agentx").size(), 1u);
    for (const auto& c : bad) {
      const std::string path = root.Sub("home/carol/.agent/skills/" + std::string(c.dir) + "/SKILL.md");
      const LogRecord warning = log.Find("Unable to decode skill file. Skipping...", path);
      EXPECT_EQ(warning.level, logging::Level::kWarn) << c.dir;
      EXPECT_EQ(warning.Attr("err").rfind("unable to decode skill file '" + path + "': ", 0), 0u) << c.dir;
      EXPECT_FALSE(s.ignore.Contains(path));  // read again, and warned about again, at the next scan
    }
  }

  ProfileScan carol = Profile(*s, "carol", home);
  // A blank path costs only itself: the probe's other paths are still walked.
  TestScanner s2;
  ProfileScan carol2 = Profile(*s2, "carol", root.Sub("home/carol"));
  EXPECT_EQ(fixture::FailureText(FindAppSkills(carol2, skillProbe({"  ", "~/.agent/skills"}), "agentx")),
            "carol: unable to normalize skills path '' for app 'agentx': path is empty\n");
  EXPECT_EQ(found(*s2, "carol", "agentx").size(), 1u);
}

}  // namespace
}  // namespace scanner
