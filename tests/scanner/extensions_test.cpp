#include "scanner/extensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scanner {
namespace {

using Ids = std::vector<std::string>;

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
    auto got = parseIdeExtensions(c.json);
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
    auto got = parseIdeExtensions(c.json);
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
       {"c1", "c2", "ms1", "fx@acme"}},
      {"firefox add-on list", R"({"schemaVersion":35,"addons":[{"id":"a@x","type":"extension"},{"id":"b@x"}]})",
       {"a@x", "b@x"}},
      {"nothing relevant", R"({"browser":{"x":[1,2,{"ids":["no"]}]},"ids":["no"]})", {}},
      {"nulls allowed", R"({"extensions":null,"addons":null})", {}},
      {"null document", "null", {}},
      {"null addon entry and id", R"({"addons":[null,{"id":null},{"id":"a"}]})", {"", "", "a"}},
      {"ids nested deeper are not read", R"({"extensions":{"settings":{"install_signature":{"ids":["no"]}}}})", {}},
      {"later list replaces earlier", R"({"addons":[{"id":"old"}],"addons":[{"id":"new"}]})", {"new"}},
  };
  for (const auto& c : cases) {
    auto got = parseBrowserExtensions(c.json);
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
      {"addon id is list", R"({"addons":[{"id":["a"]}]})"},
      {"truncated", R"({"extensions":{"install_signature":{"ids":["a")"},
      {"invalid utf-8", "{\"addons\":[{\"id\":\"\xff\"}]}"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parseBrowserExtensions(c.json).ok()) << c.name;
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
  auto got = parseBrowserExtensions(json);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, Ids{"wanted"});
}

}  // namespace
}  // namespace scanner
