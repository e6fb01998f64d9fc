#include "bench/synthetic_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "platform/fs.h"
#include "scanner/profiles.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("synthetic-machine-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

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
  auto madeA = bench::GenerateMachine(a.str(), options);
  auto madeB = bench::GenerateMachine(b.str(), options);
  auto madeC = bench::GenerateMachine(c.str(), bench::MachineOptions{8, 2, 2000, ""});
  ASSERT_TRUE(madeA.ok()) << madeA.error().Text();
  ASSERT_TRUE(madeB.ok()) << madeB.error().Text();
  ASSERT_TRUE(madeC.ok()) << madeC.error().Text();

  const auto snapA = Snapshot(a.str());
  EXPECT_EQ(snapA.size(), madeA->entries()) << "the summary counts what is on disk";
  EXPECT_GE(snapA.size(), 2000u);
  EXPECT_LT(snapA.size(), 2000u * 12 / 10) << "about the target";
  EXPECT_TRUE(snapA == Snapshot(b.str())) << "the same seed gives the same tree";
  EXPECT_FALSE(snapA == Snapshot(c.str())) << "another seed gives another tree";

  EXPECT_TRUE(bench::MachineMatches(a.str(), options));
  EXPECT_FALSE(bench::MachineMatches(a.str(), bench::MachineOptions{7, 3, 2000, ""}));
  EXPECT_FALSE(bench::GenerateMachine(a.str(), options).ok()) << "never writes over a machine";
}

TEST(SyntheticMachine, ProfilesAreThoseTheProfileLookupFinds) {
  TempDir root;
  auto made = bench::GenerateMachine(root.str(), bench::MachineOptions{3, 3, 1000, "operator"});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  ASSERT_EQ(made->users.size(), 3u);
  EXPECT_EQ(made->users[0], "operator");

  const auto& fs = platform::LocalFileSystem();
  scanner::PasswdProfileSource source(fs, root.str());
  auto homes = scanner::listUserHomesFromProfileList(source, fs, scanner::PathStyle::Posix);
  ASSERT_TRUE(homes.ok()) << homes.error().Text();
  std::vector<std::string> names;
  for (const auto& h : *homes) names.push_back(h.Name);
  EXPECT_EQ(names, made->users);
}

}  // namespace
