#include "app/config_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"
#include "core/strings.h"
#include "platform/fs.h"

namespace {

using app::ConfigFormat;

struct ParseCase {
  const char* name;
  ConfigFormat format;
  const char* text;
  bool ok;
  std::map<std::string, std::string> scalars;  // expected scalar values
  std::vector<std::string> nonScalars;         // expected keys holding lists or tables
};

TEST(ConfigFileTest, ParsesTopLevelValuesOfEachFormat) {
  const ParseCase cases[] = {
      {"json", ConfigFormat::kJSON, R"({"log-level":"info","persist":true,"n":12,"list":[1],"none":null})", true,
       {{"log-level", "info"}, {"persist", "true"}, {"n", "12"}}, {"list"}},
      {"json keys lower-cased", ConfigFormat::kJSON, R"({"Scan-Throttle":"2s"})", true, {{"scan-throttle", "2s"}}, {}},
      {"json empty object", ConfigFormat::kJSON, "{}", true, {}, {}},
      {"json not an object", ConfigFormat::kJSON, "[1,2]", false, {}, {}},
      {"json malformed", ConfigFormat::kJSON, R"({"a": )", false, {}, {}},
      {"toml", ConfigFormat::kTOML, "log-level = \"warn\"\npersist = false\nn = 3\n[table]\nx = 1\n", true,
       {{"log-level", "warn"}, {"persist", "false"}, {"n", "3"}}, {"table"}},
      {"toml malformed", ConfigFormat::kTOML, "log-level = \n", false, {}, {}},
      {"yaml", ConfigFormat::kYAML, "log-level: error\nscan-throttle: 1m30s\nlist: [a, b]\nempty:\n", true,
       {{"log-level", "error"}, {"scan-throttle", "1m30s"}}, {"list"}},
      {"yaml empty document", ConfigFormat::kYAML, "", true, {}, {}},
      {"yaml not a mapping", ConfigFormat::kYAML, "- a\n- b\n", false, {}, {}},
      {"yaml malformed", ConfigFormat::kYAML, "a: [1, 2\n", false, {}, {}},
      {"dotenv", ConfigFormat::kDotenv,
       "# comment\n\nexport log-level=info\npersist = true # trailing\nca=\"/a b/c.pem\"\nquoted='x # y'\n", true,
       {{"log-level", "info"}, {"persist", "true"}, {"ca", "/a b/c.pem"}, {"quoted", "x # y"}}, {}},
      {"dotenv escapes", ConfigFormat::kDotenv, R"(k="a\"b\\c\nd")", true, {{"k", "a\"b\\c\nd"}}, {}},
      {"dotenv line without =", ConfigFormat::kDotenv, "just words\n", false, {}, {}},
      {"dotenv missing key", ConfigFormat::kDotenv, "=value\n", false, {}, {}},
      {"dotenv unterminated quote", ConfigFormat::kDotenv, "k=\"abc\n", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = app::ParseConfig(c.format, c.text);
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << r.error().Text();
    if (!c.ok) {
      EXPECT_FALSE(r.error().Text().empty()) << c.name;
      continue;
    }
    size_t scalarCount = 0;
    for (const auto& [k, v] : *r) {
      if (v.scalar) ++scalarCount;
    }
    EXPECT_EQ(scalarCount, c.scalars.size()) << c.name;
    for (const auto& [k, want] : c.scalars) {
      auto it = r->find(k);
      ASSERT_NE(it, r->end()) << c.name << ": key " << k;
      EXPECT_TRUE(it->second.scalar) << c.name << ": " << k;
      EXPECT_EQ(it->second.text, want) << c.name << ": " << k;
    }
    for (const auto& k : c.nonScalars) {
      auto it = r->find(k);
      ASSERT_NE(it, r->end()) << c.name << ": key " << k;
      EXPECT_FALSE(it->second.scalar) << c.name << ": " << k;
    }
  }
}

TEST(ConfigFileTest, ExtensionsAndReadableFormats) {
  EXPECT_EQ(app::ConfigExtensions(),
            (std::vector<std::string>{"json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "tfvars",
                                      "dotenv", "env", "ini"}));
  for (const char* readable : {"json", "toml", "yaml", "yml", "dotenv", "env"}) {
    EXPECT_TRUE(app::FormatForExtension(readable).has_value()) << readable;
  }
  for (const char* unreadable : {"properties", "props", "prop", "hcl", "tfvars", "ini"}) {
    EXPECT_FALSE(app::FormatForExtension(unreadable).has_value()) << unreadable;
  }
}

TEST(ConfigFileTest, DeeplyNestedInputFailsCleanly) {
  std::string deep(100000, '[');
  for (auto format : {ConfigFormat::kJSON, ConfigFormat::kYAML, ConfigFormat::kTOML}) {
    auto r = app::ParseConfig(format, format == ConfigFormat::kTOML ? "a = " + deep : deep);
    EXPECT_FALSE(r.ok()) << int(format);
  }
}

// A missing or oversized configuration file fails with the OS's reason; a small regular
// file is read.
TEST(ConfigFileTest, ReadsOnlyRegularFiles) {
  TempDir dir;
  const std::string big = dir / "big.yaml";
  {
    std::ofstream out(big, std::ios::binary);
    out << "log-level: info\n" << std::string(2u << 20, '#') << "\n";
  }
  const std::string good = dir / "good.yaml";
  std::ofstream(good, std::ios::binary) << "log-level: warn\n";
  const std::string missing = dir / "none.yaml";
  struct Case {
    std::string path;
    std::string text;  // expected error text (the OS reason follows it when missing); empty: success
    bool missing = false;
  };
  const Case cases[] = {
      {missing, "open " + missing + ": ", true},
      {big, "read " + big + ": file too large"},
      {good, ""},
  };
  for (const auto& c : cases) {
    auto values = app::ReadConfigFile(c.path, ConfigFormat::kYAML);
    if (c.text.empty()) {
      ASSERT_TRUE(values.ok()) << c.path << ": " << values.error().Text();
      EXPECT_EQ(values->at("log-level").text, "warn");
    } else {
      ASSERT_FALSE(values.ok()) << c.path;
      if (c.missing) {
        // The OS's own words for a missing file follow the prefix.
        EXPECT_TRUE(values.error().Is(platform::ErrNotExist())) << values.error().Text();
        EXPECT_EQ(values.error().Text().rfind(c.text, 0), 0u) << values.error().Text();
        EXPECT_GT(values.error().Text().size(), c.text.size()) << values.error().Text();
      } else {
        EXPECT_EQ(core::ToLower(values.error().Text()), core::ToLower(c.text)) << c.path;
      }
    }
  }
}

}  // namespace
