// The catalogue built into the executable: it decodes as a probe list the backend serves,
// and every probe is one the scanner runs.
#include "app/builtin_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/scan.h"

namespace {

TEST(BuiltinCatalogue, DecodesIntoProbesTheScannerRuns) {
  auto probes = app::DecodeProbes(app::BuiltinCatalogue());
  ASSERT_TRUE(probes.ok()) << probes.error().Text();
  ASSERT_GT(probes->size(), 10u);
  const std::set<std::string> withPaths = {"App", "MCP", "Skill", "PluginIDE", "PluginBrowser"};
  std::set<std::string> names;
  for (const auto& p : *probes) {
    EXPECT_TRUE(names.insert(p.Name).second) << "two probes named " << p.Name;
    EXPECT_FALSE(p.AssociatedAppName.empty()) << p.Name;
    if (p.Type == "Process") {
      EXPECT_FALSE(p.Aliases.empty()) << p.Name << ": a process probe matches by its names";
      continue;
    }
    ASSERT_EQ(withPaths.count(p.Type), 1u) << p.Name << ": type " << p.Type;
    EXPECT_FALSE(p.Paths.empty()) << p.Name;
    for (const auto& path : p.Paths) {
      EXPECT_TRUE(path.rfind("~/", 0) == 0 || path.rfind("/", 0) == 0) << p.Name << ": " << path;
    }
  }
}

}  // namespace
