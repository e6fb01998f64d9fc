#include "scanner/skills.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "logging/log.h"

namespace scanner {
namespace {

// Records the messages logged while it lives.
class LogCapture : public logging::Handler {
 public:
  static std::shared_ptr<LogCapture> Install() {
    auto c = std::make_shared<LogCapture>();
    logging::SetDefault(logging::Logger(c));
    return c;
  }
  ~LogCapture() override = default;
  bool Enabled(logging::Level) const override { return true; }
  void Handle(logging::Level, std::string_view msg, const std::vector<logging::Attr>&,
              std::initializer_list<logging::Attr> attrs) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::string line(msg);
    for (const auto& a : attrs) line += " " + a.key + "=" + logging::FormatValue(a.value);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  bool Has(std::string_view msg) {
    for (const auto& l : Lines()) {
      if (l.rfind(msg, 0) == 0) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct RestoreLogger {
  ~RestoreLogger() { logging::SetDefault(logging::Logger()); }
};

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
    RestoreLogger restore;
    auto log = LogCapture::Install();
    EXPECT_EQ(getSkillData(c.text), c.want) << c.name;
    EXPECT_EQ(log->Has("no newline"), c.noNewline) << c.name;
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
    auto got = decodeSkillInfo(c.yaml);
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
    auto got = decodeSkillInfo(c.yaml);
    EXPECT_FALSE(got.ok()) << c.name;
  }
  auto ok = decodeSkillInfo(nested);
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
    EXPECT_EQ(findRepoLink(c.text), c.want) << c.name;
  }
}

TEST(FindRepoLink, LargeTextEndsPromptlyAndFindsLateLink) {
  std::string text;
  text.reserve(3u << 20);
  while (text.size() < (3u << 20)) text += "lorem ipsum dolor sit amet github.com ";
  text += "https://github.com/acme/late\n";
  EXPECT_EQ(findRepoLink(text), "https://github.com/acme/late");

  std::string longPath = "https://github.com/acme/" + std::string(2u << 20, 'x');
  EXPECT_EQ(findRepoLink(longPath).size(), std::string("https://github.com/acme/").size() + (2u << 20));
}

}  // namespace
}  // namespace scanner
