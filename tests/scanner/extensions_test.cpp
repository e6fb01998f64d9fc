#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "scanner/internal/extensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/records.h"
#include "scanner/finder_fixture.h"

namespace scanner {

using Ids = std::vector<std::string>;

namespace {

TEST(ParseIdeExtensions, ReadsIdentifiersInFileOrder) {
  struct Case {
    const char* name;
    std::string json;
    Ids want;
  };
  const std::vector<Case> cases = {
      {"duplicates kept in order",
       R"([{"identifier":{"id":"a"}},{"identifier":{"id":"b","uuid":"x"},"version":"1"},{"identifier":{"id":"a"}}])",
       {"a", "b", "a"}},
      {"null entries skipped", R"([null,{"identifier":{"id":"a"}},null])", {"a"}},
      {"empty and missing identifiers skipped",
       R"([{"identifier":{"id":""}},{"identifier":null},{"identifier":{"id":null}},{},{"identifier":{}}])",
       {}},
      {"keys matched exactly", R"([{"Identifier":{"id":"a"}},{"identifier":{"ID":"b"}}])", {}},
      {"case kept as read", R"([{"identifier":{"id":"Acme.Tool"}}])", {"Acme.Tool"}},
      {"other members of any kind ignored",
       R"([{"identifier":{"id":"a"},"metadata":{"deep":[[[{"x":1}]]],"n":1.5,"b":true}}])",
       {"a"}},
      {"empty list", "[]", {}},
      {"null document", "null", {}},
  };
  for (const auto& c : cases) {
    auto got = ParseIdeExtensions(c.json);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseIdeExtensions, RejectsWrongShapes) {
  std::string deep = R"([{"identifier":{"id":"a"},"x":)";
  for (int i = 0; i < 600; ++i) deep += "[";
  for (int i = 0; i < 600; ++i) deep += "]";
  deep += "}]";
  struct Case {
    const char* name;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"object document", R"({"identifier":{"id":"a"}})"},
      {"text document", R"("a")"},
      {"number entry", R"([{"identifier":{"id":"a"}}, 3])"},
      {"text entry", R"(["a"])"},
      {"identifier is text", R"([{"identifier":"a"}])"},
      {"id is number", R"([{"identifier":{"id":7}}])"},
      {"truncated", R"([{"identifier":{"id":"a"}},)"},
      {"trailing garbage", R"([] x)"},
      {"empty input", ""},
      {"too deep", deep},
  };
  for (const auto& c : cases) {
    auto got = ParseIdeExtensions(c.json);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Text().rfind("unable to decode application/json: ", 0), 0u) << c.name << ": " << got.error().Text();
  }
}

TEST(ParseBrowserExtensions, ReadsTheNamedKeysInOrder) {
  struct Case {
    const char* name;
    std::string json;
    Ids want;
  };
  const std::vector<Case> cases = {
      {"both signature blocks then addons",
       R"({"addons":[{"id":"fx@acme"}],
           "extensions":{"settings":{"zzz":{"path":"x"}},
                         "microsoft_install_signature":{"ids":["ms1"],"signature":"..."},
                         "install_signature":{"expire_date":"x","ids":["c1","c2"]}}})",
       {"c1", "c2", "ms1", "zzz", "fx@acme"}},
      {"every member of extensions.settings", R"({"extensions":{"settings":{"AbC":{"state":1},"def":null}}})",
       {"AbC", "def"}},
      {"firefox add-on list", R"({"schemaVersion":35,"addons":[{"id":"a@x","type":"extension"},{"id":"b@x"}]})",
       {"a@x", "b@x"}},
      {"nothing relevant", R"({"browser":{"x":[1,2,{"ids":["no"]}]},"ids":["no"]})", {}},
      {"nulls allowed", R"({"extensions":null,"addons":null})", {}},
      {"null document", "null", {}},
      {"null addon entry and id", R"({"addons":[null,{"id":null},{"id":"a"}]})", {"", "", "a"}},
      {"ids nested deeper are not read", R"({"extensions":{"other":{"install_signature":{"ids":["no"]}}}})", {}},
      {"settings of a setting are not ids", R"({"extensions":{"settings":{"x":{"settings":{"no":{}}}}}})", {"x"}},
      {"later list replaces earlier", R"({"addons":[{"id":"old"}],"addons":[{"id":"new"}]})", {"new"}},
  };
  for (const auto& c : cases) {
    auto got = ParseBrowserExtensions(c.json);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseBrowserExtensions, RejectsWrongShapes) {
  struct Case {
    const char* name;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"array document", R"([{"addons":[]}])"},
      {"extensions is text", R"({"extensions":"x"})"},
      {"ids is object", R"({"extensions":{"install_signature":{"ids":{"a":1}}}})"},
      {"id in ids is number", R"({"extensions":{"microsoft_install_signature":{"ids":[1]}}})"},
      {"addons is object", R"({"addons":{"id":"a"}})"},
      {"settings is a list", R"({"extensions":{"settings":["a"]}})"},
      {"addon id is list", R"({"addons":[{"id":["a"]}]})"},
      {"truncated", R"({"extensions":{"install_signature":{"ids":["a")"},
      {"invalid utf-8", "{\"addons\":[{\"id\":\"\xff\"}]}"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseBrowserExtensions(c.json).ok()) << c.name;
  }
}

TEST(ParseBrowserExtensions, LargePreferenceFile) {
  // Megabytes of unrelated settings around the two keys that matter.
  std::string json = R"({"profile":{"content_settings":[)";
  for (int i = 0; i < 60000; ++i) {
    if (i) json += ",";
    json += R"({"pattern":"https://site)" + std::to_string(i) + R"(.example/*","setting":1,"last_modified":"13300000000000000"})";
  }
  json += R"(]},"extensions":{"install_signature":{"ids":["wanted"]}}})";
  ASSERT_GT(json.size(), 4u << 20);
  auto got = ParseBrowserExtensions(json);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, Ids{"wanted"});
}

}  // namespace
}  // namespace scanner

namespace scanner {
namespace {

using fixture::Profile;
using fixture::TestScanner;

backend::OSProbe pluginProbe(const std::string& type, const std::string& app, std::vector<std::string> aliases,
                             std::vector<std::string> paths) {
  backend::OSProbe p;
  p.Type = type;
  p.AssociatedAppName = app;
  p.Aliases = std::move(aliases);
  p.Paths = std::move(paths);
  return p;
}

std::string prefs(const std::vector<std::string>& ids) {
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
  return R"({"browser":{"window_placement":{"x":1}},"extensions":{"install_signature":{"ids":[)" + list + "]}}}";
}

TEST(FindVSCodeBasedPlugins, FixtureHome) {
  TempDir root;
  const std::string home = root.Mkdir("home/alice");
  root.Write("home/alice/.editorx/extensions/extensions.json",
             R"([{"identifier":{"id":"a"}},{"identifier":{"id":"acme.assistant"}},null,
                 {"identifier":{"id":"Acme.Coder"}},{"identifier":{"id":"a"}}])");
  root.Write("home/alice/.editorx/more.json",
             R"([{"identifier":{"id":"acme.assistant"}},{"identifier":{"id":"z"}},{"identifier":{"id":"ACME.coder"}}])");

  TestScanner s;
  LogCapture log;
  auto probe = pluginProbe("PluginIDE", "EditorX", {"Acme.Assistant", "acme.coder"},
                           {"~/.editorx/extensions/extensions.json", "~/.editorx/*.json", "~/.editorx/missing.json",
                            "~/.editorx/more.json"});
  ProfileScan alice = Profile(*s, "alice", home);
  auto got = FindVSCodeBasedPlugins(alice, probe, "editorx");
  ASSERT_EQ(fixture::FailureText(got.failures), "");
  EXPECT_EQ(got.ids, (Ids{"a", "acme.assistant", "Acme.Coder", "a", "acme.assistant", "z", "ACME.coder"}));
  // Identifiers and aliases match without regard to case; an identifier is recorded as the file writes it,
  // once: the first spelling met stays.
  EXPECT_EQ(s->userToAppToPlugins["alice"]["editorx"], (StringSet{"Acme.Coder", "acme.assistant"}));
  EXPECT_TRUE(log.Mentions("Unsupported file path format for plugins. Skipping... path=" +
                      root.Sub("home/alice/.editorx/*.json")));
}

TEST(FindVSCodeBasedPlugins, Failures) {
  TempDir root;
  const std::string home = root.Mkdir("home/alice");
  const std::string notList = root.Write("home/alice/object.json", R"({"identifier":{"id":"a"}})");
  const std::string number = root.Write("home/alice/number.json", R"([{"identifier":{"id":"a"}}, 5])");
  root.Mkdir("home/alice/folder.json");

  // A file that does not decode is passed over with a warning naming it; the next paths are read.
  root.Write("home/alice/good.json", R"([{"identifier":{"id":"a"}}])");
  {
    TestScanner s;
    LogCapture log;
    ProfileScan alice = Profile(*s, "alice", home);
    auto got = FindVSCodeBasedPlugins(
        alice, pluginProbe("PluginIDE", "EditorX", {"a"}, {"~/object.json", "~/number.json", "~/good.json"}), "editorx");
    ASSERT_EQ(fixture::FailureText(got.failures), "");
    EXPECT_EQ(got.ids, (Ids{"a"}));
    EXPECT_EQ(s->userToAppToPlugins["alice"]["editorx"], (StringSet{"a"}));
    for (const std::string& bad : {notList, number}) {
      const LogRecord warning = log.Find("Unable to decode extensions file. Skipping...", bad);
      EXPECT_EQ(warning.level, logging::Level::kWarn) << bad;
      EXPECT_EQ(warning.Attr("err").rfind(
                    "unable to decode extensions file '" + bad + "': unable to decode application/json: ", 0),
                0u)
          << bad;
    }
  }
  {
    TestScanner s;
    ProfileScan alice = Profile(*s, "alice", home);
    // A blank path costs only itself.
    auto got = FindVSCodeBasedPlugins(alice, pluginProbe("PluginIDE", "EditorX", {"a"}, {"  ", "~/good.json"}), "editorx");
    EXPECT_EQ(fixture::FailureText(got.failures),
              "alice: unable to normalize plugin path '  ' for app 'editorx': path is empty\n");
    EXPECT_EQ(got.ids, (Ids{"a"}));
  }
  // A folder where a file is expected is passed over.
  TestScanner s;
  ProfileScan alice = Profile(*s, "alice", home);
  auto got = FindVSCodeBasedPlugins(alice, pluginProbe("PluginIDE", "EditorX", {"a"}, {"~/folder.json"}), "editorx");
  ASSERT_EQ(fixture::FailureText(got.failures), "");
  EXPECT_TRUE(got.ids.empty());
}

TEST(FindBrowserPlugins, ChromiumProfiles) {
  TempDir root;
  const std::string home = root.Mkdir("home/alice");
  const std::string base = "home/alice/.config/browserx/";
  root.Write(base + "Default/Preferences", prefs({"wanted-default", "other"}));
  root.Write(base + "Profile 2/Preferences",
             R"({"extensions":{"install_signature":{"ids":["wanted-p2"]},
                 "microsoft_install_signature":{"ids":["wanted-ms"]}}})");
  root.Write(base + "Profile 2/Secure Preferences", prefs({"wanted-secure"}));
  root.Write(base + "System Profile/Preferences", prefs({"wanted-system"}));
  root.Write(base + "Guest Profile/Preferences", prefs({"wanted-guest"}));
  root.Mkdir(base + "Profile 3");  // no preference file
  root.Write(base + "Local State", "{}");
  root.Write(base + "Profile 9", prefs({"wanted-file-not-folder"}));
  root.Mkdir("home/alice/.config/emptybrowser/Crashpad");

  TestScanner s;
  LogCapture log;
  auto probe = pluginProbe("PluginBrowser", "BrowserX",
                           {"WANTED-DEFAULT", "wanted-p2", "wanted-ms", "wanted-secure", "wanted-system",
                            "wanted-guest", "wanted-file-not-folder"},
                           {"~/.config/emptybrowser/*/Preferences", "~/.config/nobrowser/*/Preferences",
                            "~/.config/browserx/Default/Preferences", "~/.config/browserx/*/Preferences",
                            "~/.config/browserx/*/Secure Preferences"});
  ProfileScan alice = Profile(*s, "Alice", home);
  const std::string err = fixture::FailureText(FindBrowserPlugins(alice, probe, "browserx"));
  ASSERT_EQ(err, "");
  EXPECT_EQ(s->userToAppToPlugins["alice"]["browserx"],
            (StringSet{"wanted-default", "wanted-p2", "wanted-ms", "wanted-secure"}));
  EXPECT_TRUE(log.Mentions("Unsupported browser plugin path. Skipping... path=" +
                      root.Sub("home/alice/.config/browserx/Default/Preferences")));
}

TEST(FindBrowserPlugins, FirefoxReadsEveryFolder) {
  TempDir root;
  const std::string home = root.Mkdir("home/alice");
  root.Write("home/alice/.mozilla/firefox/abc.default-release/extensions.json",
             R"({"schemaVersion":36,"addons":[{"id":"helper@acme","type":"extension"},{"id":"theme@x"}]})");
  root.Write("home/alice/.mozilla/firefox/xyz.work/extensions.json", R"({"addons":[{"id":"second@acme"}]})");
  root.Write("home/alice/.mozilla/firefox/Default/extensions.json", R"({"addons":[{"id":"third@acme"}]})");
  root.Write("home/alice/.mozilla/firefox/profiles.ini", "[General]\n");

  TestScanner s;
  auto probe = pluginProbe("PluginBrowser", "Firefox", {"helper@acme", "second@acme", "third@acme"},
                           {"~/.mozilla/firefox/*/extensions.json"});
  ProfileScan alice = Profile(*s, "alice", home);
  ASSERT_EQ("", fixture::FailureText(FindBrowserPlugins(alice, probe, "firefox")));
  EXPECT_EQ(s->userToAppToPlugins["alice"]["firefox"], (StringSet{"helper@acme", "second@acme", "third@acme"}));

  // The same folders for another browser: only Default is a profile.
  TestScanner other;
  ProfileScan aliceOther = Profile(*other, "alice", home);
  ASSERT_EQ("", fixture::FailureText(FindBrowserPlugins(aliceOther, probe, "otherfox")));
  EXPECT_EQ(other->userToAppToPlugins["alice"]["otherfox"], (StringSet{"third@acme"}));
}

TEST(FindBrowserPlugins, BadFilesAndFoldersCostOnlyThemselves) {
  TempDir root;
  const std::string home = root.Mkdir("home/alice");
  const std::string truncated = root.Write("home/alice/b/Default/Preferences", R"({"extensions":{"install_signature":)");
  root.Write("home/alice/b/Profile 1/Preferences", prefs({"x"}));
  root.Write("home/alice/notdir", "x");

  // An undecodable file is passed over with a warning; the next profile is read.
  TestScanner s;
  LogCapture log;
  ProfileScan alice = Profile(*s, "alice", home);
  ASSERT_EQ("", fixture::FailureText(FindBrowserPlugins(alice, pluginProbe("PluginBrowser", "b", {"x"}, {"~/b/*/Preferences"}), "b")));
  EXPECT_EQ(s->userToAppToPlugins["alice"]["b"], (StringSet{"x"}));
  EXPECT_TRUE(log.Mentions("Unable to decode extensions file. Skipping... path=" + truncated));

  // A profile root that is a file, or lies below one, is missing.
  TestScanner s2;
  ProfileScan alice2 = Profile(*s2, "alice", home);
  ASSERT_EQ("", fixture::FailureText(FindBrowserPlugins(
      alice2, pluginProbe("PluginBrowser", "b", {"x"}, {"~/notdir/*/Preferences", "~/notdir/sub/*/Preferences"}), "b")));
  EXPECT_TRUE(s2->userToAppToPlugins.empty());

  // A blank path costs only itself.
  TestScanner s3;
  ProfileScan alice3 = Profile(*s3, "alice", home);
  EXPECT_EQ(fixture::FailureText(FindBrowserPlugins(alice3, pluginProbe("PluginBrowser", "b", {"x"}, {"", "~/b/*/Preferences"}), "b")),
            "alice: unable to normalize plugin path '' for app 'b': path is empty\n");
  EXPECT_EQ(s3->userToAppToPlugins["alice"]["b"], (StringSet{"x"}));
}

// A Chromium-family profile lists installed extensions under extensions.settings too,
// often in "Secure Preferences" only; a probe naming "Preferences" finds them there.
TEST(FindBrowserPlugins, SettingsIdsInBothPreferenceFiles) {
  TempDir root;
  const std::string home = root.Mkdir("home/alice");
  const std::string base = "home/alice/.config/browserx/";
  root.Write(base + "Default/Preferences", R"({"extensions":{"settings":{"fromPrefs":{"location":1}}}})");
  root.Write(base + "Default/Secure Preferences",
             R"({"extensions":{"settings":{"FromSecure":{"location":1},"unwanted":{}}}})");
  root.Write(base + "Profile 1/Secure Preferences", R"({"extensions":{"settings":{"onlysecure":{}}}})");

  TestScanner s;
  auto probe = pluginProbe("PluginBrowser", "BrowserX", {"FROMPREFS", "fromsecure", "OnlySecure"},
                           {"~/.config/browserx/*/Preferences"});
  ProfileScan alice = Profile(*s, "alice", home);
  ASSERT_EQ("", fixture::FailureText(FindBrowserPlugins(alice, probe, "browserx")));
  EXPECT_EQ(s->userToAppToPlugins["alice"]["browserx"], (StringSet{"FromSecure", "fromPrefs", "onlysecure"}));
}

}  // namespace
}  // namespace scanner
