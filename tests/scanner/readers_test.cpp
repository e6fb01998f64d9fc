// The readers of the files the lookups find, on hostile and odd input: byte-order marks
// and UTF-16, numbers out of range, bad entries beside good ones, documents past the
// readers' budgets (too many values, too deep, one huge string, alias bombs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "scanner/fs_fixture.h"
#include "scanner/internal/config_readers.h"
#include "scanner/internal/extensions.h"
#include "scanner/internal/mcp.h"
#include "scanner/internal/mcp_files.h"
#include "scanner/internal/skill_front_matter.h"
#include "scanner/internal/small_file.h"

namespace scanner {
namespace {

std::string Utf16(std::string_view ascii, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

TEST(DecodeDocumentText, TurnsMarkedTextIntoUTF8) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain UTF-8 stays", "{\"a\":1}", "{\"a\":1}"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
      {"UTF-16 little-endian", Utf16("{\"a\":1}", true), "{\"a\":1}"},
      {"UTF-16 big-endian", Utf16("{\"a\":1}", false), "{\"a\":1}"},
      {"UTF-16 beyond ASCII and a surrogate pair", std::string("\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE", 8),
       "\xC3\xA9\xF0\x9F\x98\x80"},
      {"unpaired surrogate and odd last byte", std::string("\xFE\xFF\xD8\x00\x00\x61\x62", 7), "\xEF\xBF\xBD" "a"},
      {"mark alone", "\xFF\xFE", ""},
      // Near misses: no mark at the start, or half a mark.
      {"mark later in the text stays", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
      {"zero bytes without a mark stay", std::string("{\0\"\0", 4), std::string("{\0\"\0", 4)},
      {"half a UTF-16 mark stays", "\xFF{}", "\xFF{}"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    ASSERT_TRUE(DecodeDocumentText(text, 1024)) << c.name;
    EXPECT_EQ(text, c.want) << c.name;
  }
  // Text that would grow past the limit as UTF-8 is refused and left as it was.
  std::string wide = std::string("\xFF\xFE", 2) + std::string(200, '\x30') ;  // 100 units of U+3030: 300 bytes
  const std::string before = wide;
  EXPECT_FALSE(DecodeDocumentText(wide, 299));
  EXPECT_EQ(wide, before);
  EXPECT_TRUE(DecodeDocumentText(wide, 300));
}

TEST(ReadSmallFile, DecodesAndPassesOverFilesPastTheLimitWithAWarning) {
  TempDir t;
  const std::string path = t.Write("mcp.json", Utf16("{\"mcpServers\":{}}", false));
  testing::FaultyFileSystem fs;
  SmallFile read = ReadSmallFile(fs, path);
  ASSERT_TRUE(read.Read());
  EXPECT_EQ(read.content, "{\"mcpServers\":{}}");

  LogCapture logs;
  fs.sizes[path] = kMaxDocumentBytes + 1;
  EXPECT_EQ(ReadSmallFile(fs, path).step, SmallFile::Step::kPassOver);
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::kWarn);
  EXPECT_EQ(records[0].Attr("path"), path);
  EXPECT_EQ(records[0].Attr("limit"), std::to_string(kMaxDocumentBytes));
  fs.sizes[path] = kMaxDocumentBytes;  // at the limit: read
  EXPECT_TRUE(ReadSmallFile(fs, path).Read());
}

// What a reader made of a document, as one line: its names, or "ERR " and the error.
using Reader = std::string (*)(const std::string& text);

template <typename T>
std::string Joined(const core::Result<std::vector<T>>& got) {
  if (!got.ok()) return "ERR " + got.error().Text();
  std::string out;
  for (const auto& v : *got) out += (out.empty() ? "" : ",") + v;
  return out;
}

std::string MCPNames(const char* path, const std::string& text) {
  auto got = ParseMCPFile(path, text);
  if (!got.ok()) return "ERR " + got.error().Text();
  std::string out;
  for (const auto& [name, s] : got->servers) out += (out.empty() ? "" : ",") + name + (s.command.empty() ? "" : "=" + s.command);
  return out;
}

std::string JsonMCP(const std::string& text) { return MCPNames("/p/settings.json", text); }
std::string YamlMCP(const std::string& text) { return MCPNames("/p/servers.yaml", text); }
std::string TomlMCP(const std::string& text) { return MCPNames("/p/config.toml", text); }
std::string IdeList(const std::string& text) { return Joined(ParseIdeExtensions(text)); }
std::string BrowserList(const std::string& text) { return Joined(ParseBrowserExtensions(text)); }
std::string Projects(const std::string& text) { return Joined(ParseAgentProjects(text)); }
std::string Workspace(const std::string& text) {
  auto got = ParseWorkspaceFolder(text);
  return got.ok() ? *got : "ERR " + got.error().Text();
}
std::string FrontMatter(const std::string& text) {
  auto got = DecodeSkillInfo(GetSkillData(text));
  return got.ok() ? got->name : "ERR " + got.error().Text();
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// "Billion laughs": each anchor a list of ten aliases of the one before.
std::string YamlAliasBomb() {
  std::string out = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char n = 'b', prev = 'a'; n <= 'i'; ++n, ++prev) {
    out += std::string(1, n) + ": &" + n + " [" + Repeat(std::string("*") + prev + ", ", 9) + "*" + prev + "]\n";
  }
  return out + "mcpServers:\n  - name: s\n    command: c\n";
}

// Mappings nested `levels` deep in block style.
std::string DeepYamlBlocks(int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += std::string(i, ' ') + "k:\n";
  return out;
}

const std::string kOverNodes = std::to_string(internal::kMaxDocumentNodes) + " values, the limit";
const std::string kOverText = std::to_string(internal::kMaxJsonTextBytes) + " bytes, the limit";
const std::string kHugeString(internal::kMaxJsonTextBytes + 1, 'x');
const size_t kMany = internal::kMaxDocumentNodes + 10;

struct Case {
  const char* name;
  Reader reader;
  std::string text;  // as the file holds it; read through DecodeDocumentText
  std::string want;  // the reader's line, or "ERR" and a part of the error
};

TEST(Readers, ReadWhatIsReadableAndStayWithinTheirBudget) {
  const std::string mcp = R"({"mcpServers":{"a":{"command":"x"}}})";
  const std::string yaml = "mcpServers:\n  - name: a\n    command: x\n";
  const std::string toml = "[mcp_servers.a]\ncommand = \"x\"\n";
  const std::string ide = R"([{"identifier":{"id":"pub.ext"}}])";
  const std::string browser = R"({"extensions":{"settings":{"abc":{}}}})";
  const std::string skill = "---\nname: s\n---\nbody\n";
  const std::string workspace = R"({"folder":"file:///w"})";
  const std::string projects = R"({"projects":{"/w":{}}})";
  const Case cases[] = {
      // Marks and UTF-16, in every reader.
      {"JSON with UTF-8 mark", JsonMCP, "\xEF\xBB\xBF" + mcp, "a=x"},
      {"JSON in UTF-16 LE", JsonMCP, Utf16(mcp, true), "a=x"},
      {"JSON in UTF-16 BE", JsonMCP, Utf16(mcp, false), "a=x"},
      {"YAML with UTF-8 mark", YamlMCP, "\xEF\xBB\xBF" + yaml, "a=x"},
      {"YAML in UTF-16 LE", YamlMCP, Utf16(yaml, true), "a=x"},
      {"TOML with UTF-8 mark", TomlMCP, "\xEF\xBB\xBF" + toml, "a=x"},
      {"TOML in UTF-16 BE", TomlMCP, Utf16(toml, false), "a=x"},
      {"extension list with UTF-8 mark", IdeList, "\xEF\xBB\xBF" + ide, "pub.ext"},
      {"extension list in UTF-16 LE", IdeList, Utf16(ide, true), "pub.ext"},
      {"browser preferences in UTF-16 BE", BrowserList, Utf16(browser, false), "abc"},
      {"skill with UTF-8 mark", FrontMatter, "\xEF\xBB\xBF" + skill, "s"},
      {"skill in UTF-16 LE", FrontMatter, Utf16(skill, true), "s"},
      {"workspace file in UTF-16 LE", Workspace, Utf16(workspace, true), "/w"},
      {"agent projects with UTF-8 mark", Projects, "\xEF\xBB\xBF" + projects, "/w"},

      // A number out of range costs only its field; a bad entry only itself.
      {"JSON 1e999 beside good entries", JsonMCP,
       R"({"mcpServers":{"a":{"command":"x","timeout":1e999},"b":{"command":[["bad"]]},"c":{"command":"z","args":[-1E+400]}}})",
       "a=x,c=z"},
      {"JSON 1e999 as the command", JsonMCP, R"({"mcpServers":{"a":{"command":1e999},"b":{"command":"y"}}})", "a,b=y"},
      {"near miss: 1e308 is a number", JsonMCP, R"({"mcpServers":{"a":{"command":1e308}}})", "a=1e+308"},
      {"YAML 1e999 is text", YamlMCP, "mcpServers:\n  - name: a\n    command: 1e999\n", "a=1e999"},
      {"YAML bad entry beside a good one", YamlMCP, "mcpServers:\n  - name: a\n    command: [[1]]\n  - name: b\n    command: y\n",
       "b=y"},
      {"TOML float out of range", TomlMCP, "[mcp_servers.a]\ncommand = \"x\"\ntimeout = 1e999\n", "a=x"},
      {"TOML integer out of range", TomlMCP, "[mcp_servers.a]\ncommand = \"x\"\nretries = [1, 99999999999999999999]\n",
       "a=x"},
      {"TOML date and large integer stay", TomlMCP,
       "[mcp_servers.a]\ncommand = \"x\"\nwhen = 1979-05-27\nn = 9223372036854775807\n", "a=x"},
      {"TOML bad entry beside a good one", TomlMCP,
       "[mcp_servers.a]\ncommand = [1]\n[mcp_servers.b]\ncommand = \"y\"\n", "b=y"},
      {"extension list 1e999 beside the ids", IdeList,
       R"([{"identifier":{"id":"a.b"},"size":1e999},{"identifier":{"id":"c.d"}}])", "a.b,c.d"},
      {"workspace file 1e999 beside the folder", Workspace, R"({"n":1e999,"folder":"/w"})", "/w"},

      // Past the budget: the document fails with the limit named.
      {"JSON of many empty objects", JsonMCP, "{\"mcpServers\":{\"a\":{\"args\":[" + Repeat("{},", kMany) + "{}]}}}",
       "ERR " + kOverNodes},
      {"JSON deep nesting", JsonMCP, "{\"mcpServers\":" + std::string(600, '[') + std::string(600, ']') + "}",
       "ERR nesting exceeds the maximum depth of 512"},
      {"JSON huge string", JsonMCP, "{\"mcpServers\":{\"a\":{\"command\":\"" + kHugeString + "\"}}}",
       "ERR " + kOverText},
      {"YAML long list", YamlMCP, "mcpServers:\n" + Repeat("  - x\n", kMany), "ERR " + kOverNodes},
      {"YAML alias bomb", YamlMCP, YamlAliasBomb(), "ERR " + kOverNodes},
      // yaml-cpp's own guard against deep recursion ("bad file") stops this one a little
      // before the readers' 512 levels.
      {"YAML deep nesting", YamlMCP, DeepYamlBlocks(600), "ERR "},
      {"YAML flow nesting on one line", YamlMCP, "x: " + std::string(600, '[') + std::string(600, ']') + "\n", "ERR "},
      {"YAML long flow list", YamlMCP, "mcpServers: [" + Repeat("x, ", 5000) + "x]\n" + yaml,
       "ERR a flow collection of more than 4096 entries, the limit"},
      {"near miss: flow lists of 4000 entries each", YamlMCP,
       "a: [" + Repeat("x, ", 3999) + "x]\nb: [" + Repeat("'y, z', ", 3999) + "x]\n" + yaml, "a=x"},
      {"TOML long array", TomlMCP, "x = [" + Repeat("1,", kMany) + "1]\n" + toml, "ERR " + kOverNodes},
      {"TOML deep nesting", TomlMCP, "x = " + std::string(600, '[') + std::string(600, ']') + "\n",
       "ERR nesting exceeds the maximum depth of 512"},
      {"extension list too long", IdeList, "[" + Repeat(R"({"identifier":{"id":"a.b"}},)", kMany / 4) + "{}]",
       "ERR " + kOverNodes},
      {"extension list huge string", IdeList, "[{\"identifier\":{\"id\":\"" + kHugeString + "\"}}]",
       "ERR " + kOverText},
      {"workspace file huge string", Workspace, "{\"folder\":\"" + kHugeString + "\"}", "ERR " + kOverText},

      // Within the budget: what is large but not used is read past, not built.
      {"a user file's project history is not built", JsonMCP,
       R"({"projects":{"/w":{"history":[)" + Repeat(R"({"display":"x"},)", kMany) +
           R"({}],"mcpServers":{"h":{"command":"y"}}}},"mcpServers":{"a":{"command":"x"}}})",
       "a=x,h=y"},
      {"agent projects beside a long history", Projects,
       R"({"projects":{"/w":{"history":[)" + Repeat("1,", kMany) + "1]}}}", "/w"},
      {"YAML huge single string", YamlMCP, "mcpServers:\n  - name: a\n    command: " + kHugeString + "\n",
       "a=" + kHugeString},
      {"skill huge description", FrontMatter, "---\nname: s\ndescription: " + kHugeString + "\n---\n", "s"},
      {"skill alias bomb is not expanded", FrontMatter, "---\n" + YamlAliasBomb() + "name: s\n---\n", "s"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    ASSERT_TRUE(DecodeDocumentText(text, kMaxDocumentBytes)) << c.name;
    const std::string got = c.reader(text);
    if (c.want.rfind("ERR ", 0) == 0) {
      EXPECT_EQ(got.rfind("ERR ", 0), 0u) << c.name << ": " << got.substr(0, 200);
      EXPECT_NE(got.find(c.want.substr(4)), std::string::npos) << c.name << ": " << got.substr(0, 200);
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace scanner
