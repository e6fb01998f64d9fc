#include "bench/synthetic_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/fs.h"
#include "scanner/internal/profiles.h"
#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Every entry below `root` (the stamp left out) by relative path, with the file
// contents in which the root's own path is replaced by "@ROOT@".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (rel == bench::kStampFile) continue;
    if (!e.is_regular_file()) {
      out[rel] = "<dir>";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    for (size_t pos; (pos = content.find(root)) != std::string::npos;) content.replace(pos, root.size(), "@ROOT@");
    out[rel] = content;
  }
  return out;
}

TEST(SyntheticMachine, SameSeedSameTreeOtherSeedOtherTree) {
  TempDir a, b, c;
  const bench::MachineOptions options{7, 2, 2000, ""};
  auto madeA = bench::GenerateMachine(a.Path(), options);
  auto madeB = bench::GenerateMachine(b.Path(), options);
  auto madeC = bench::GenerateMachine(c.Path(), bench::MachineOptions{8, 2, 2000, ""});
  ASSERT_TRUE(madeA.ok()) << madeA.error().Text();
  ASSERT_TRUE(madeB.ok()) << madeB.error().Text();
  ASSERT_TRUE(madeC.ok()) << madeC.error().Text();

  const auto snapA = Snapshot(a.Path());
  EXPECT_EQ(snapA.size(), madeA->entries()) << "the summary counts what is on disk";
  EXPECT_GE(snapA.size(), 2000u);
  EXPECT_LT(snapA.size(), 2000u * 12 / 10) << "about the target";
  EXPECT_TRUE(snapA == Snapshot(b.Path())) << "the same seed gives the same tree";
  EXPECT_FALSE(snapA == Snapshot(c.Path())) << "another seed gives another tree";

  EXPECT_TRUE(bench::MachineMatches(a.Path(), options));
  EXPECT_FALSE(bench::MachineMatches(a.Path(), bench::MachineOptions{7, 3, 2000, ""}));
  EXPECT_FALSE(bench::GenerateMachine(a.Path(), options).ok()) << "never writes over a machine";
}

TEST(SyntheticMachine, ProfilesAreThoseTheProfileLookupFinds) {
  TempDir root;
  auto made = bench::GenerateMachine(root.Path(), bench::MachineOptions{3, 3, 1000, "operator"});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  ASSERT_EQ(made->users.size(), 3u);
  EXPECT_EQ(made->users[0], "operator");

  const auto& fs = platform::LocalFileSystem();
  scanner::PasswdProfileSource source(fs, root.Path());
  auto homes = scanner::ListUserHomesFromProfileList(source, fs, scanner::PathStyle::kPosix);
  ASSERT_TRUE(homes.ok()) << homes.error().Text();
  std::vector<std::string> names;
  for (const auto& h : *homes) names.push_back(h.Name);
  EXPECT_EQ(names, made->users);
}

}  // namespace
