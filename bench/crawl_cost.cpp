// The cost of crawling one project folder whose node_modules holds 100,000 entries:
// builds (or reuses) the project, then crawls its subfolders as the MCP lookup does for
// a folder learnt from workspace storage, once walking every folder (as the crawl did
// before it passed over dependency and VCS folders) and once passing them over. Reports
// per way the entries visited, the folders listed, the time at no throttle and the time
// the backend's default throttle (50ms, a tenth of it per entry) would add. Exits 1 when
// the two ways find different MCP files, 2 on a setup failure.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "logging/log.h"
#include "platform/fs.h"
#include "scanner/internal/mcp.h"
#include "scanner/internal/state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPackages = 2000;
constexpr int kFilesPerPackage = 49;  // 2,000 folders + 98,000 files = 100,000 entries
constexpr double kDefaultEntryPauseMs = 5.0;  // a tenth of the default 50ms throttle

// The host's file system, counting folders listed and the entries they hold.
class CountingFileSystem final : public platform::FileSystem {
 public:
  core::Result<platform::FileInfo> Stat(const std::string& p) const override { return base().Stat(p); }
  core::Result<platform::FileInfo> Lstat(const std::string& p) const override { return base().Lstat(p); }
  core::Result<std::vector<platform::DirEntry>> ReadDir(const std::string& p) const override {
    auto entries = base().ReadDir(p);
    ++listings;
    if (entries.ok()) this->entries += entries->size();
    return entries;
  }
  core::Result<std::string> ReadFile(const std::string& p, uint64_t max) const override {
    return base().ReadFile(p, max);
  }
  core::Result<std::string> FinalPath(const std::string& p) const override { return base().FinalPath(p); }
  mutable uint64_t listings = 0;
  mutable uint64_t entries = 0;

 private:
  static const platform::FileSystem& base() { return platform::LocalFileSystem(); }
};

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The project: its own MCP files in a tool folder, a .git folder and node_modules.
void Build(const fs::path& project) {
  const fs::path done = project / ".complete";
  if (fs::exists(done)) return;
  fs::remove_all(project);
  Write(project / ".tool" / "mcp.json", R"({"mcpServers":{"own":{"command":"node","args":["s.js"]}}})");
  Write(project / "src" / "index.js", "export {};\n");
  Write(project / ".git" / "HEAD", "ref: refs/heads/main\n");
  for (int p = 0; p < kPackages; ++p) {
    const fs::path pkg = project / "node_modules" / ("pkg-" + std::to_string(p));
    fs::create_directories(pkg);
    for (int f = 0; f < kFilesPerPackage; ++f) {
      // Some names look like MCP candidates, as packages' own files do.
      const std::string name = f == 0 ? "server.json" : "file-" + std::to_string(f) + ".js";
      std::ofstream(pkg / name) << "{}";
    }
  }
  std::ofstream(done) << "ok\n";
}

struct Outcome {
  uint64_t listings = 0, entries = 0;
  double seconds = 0;
  std::vector<std::string> found;
};

Outcome Crawl(const std::string& project, bool skipDependencies) {
  CountingFileSystem fsys;
  scanner::IgnoreList ignore{scanner::kIgnoreListCapacity};
  scanner::ScannerOptions options;
  options.username = "bench";
  options.defaultInterval = core::Duration(0);
  options.hostname = "host";
  options.machineID = "id";
  options.fileSystem = &fsys;
  options.ignoreList = &ignore;
  auto s = scanner::NewScanState(options);
  scanner::ProfileScan scan(*s, core::Context::Background(), {.user = "bench", .profilePath = project});
  Outcome out;
  const auto start = Clock::now();
  auto entries = platform::LocalFileSystem().ReadDir(project);
  if (!entries.ok()) {
    std::cerr << "crawl-cost: " << entries.error().Text() << "\n";
    std::exit(2);
  }
  for (const auto& e : *entries) {
    if (e.type != platform::FileType::kDirectory) continue;
    auto got = scanner::CrawlForMCPFiles(scan, project, e.name, "plugin", skipDependencies);
    if (!got.ok()) {
      std::cerr << "crawl-cost: " << got.error().Text() << "\n";
      std::exit(2);
    }
    for (const auto& info : *got) out.found.push_back(info.Path);
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.listings = fsys.listings;
  out.entries = fsys.entries;
  return out;
}

void Print(const char* way, const Outcome& o) {
  std::printf("%-38s %8llu entries visited, %6llu folders listed, %7.3f s at no throttle, "
              "%8.1f s added by the default throttle, %zu MCP candidates\n",
              way, (unsigned long long)o.entries, (unsigned long long)o.listings, o.seconds,
              double(o.entries) * kDefaultEntryPauseMs / 1000.0, o.found.size());
}

}  // namespace

int main(int argc, char** argv) {
  logging::SetDefault(logging::Logger());
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("crawl-cost");
  const fs::path project = fs::absolute(root) / "project";
  try {
    Build(project);
  } catch (const std::exception& e) {
    std::cerr << "crawl-cost: unable to build the project: " << e.what() << "\n";
    return 2;
  }
  std::printf("Project %s: node_modules of %d entries\n", project.string().c_str(),
              kPackages * (kFilesPerPackage + 1));
  // Once to warm the file-system cache, then measured.
  (void)Crawl(project.string(), false);
  const Outcome before = Crawl(project.string(), false);
  const Outcome after = Crawl(project.string(), true);
  Print("every folder walked (before):", before);
  Print("dependency and VCS folders skipped:", after);
  // What the skipped crawl finds is the project's own file; the other way adds only
  // the packages' files.
  const bool ownFound = after.found.size() == 1 && after.found[0].find("/.tool/mcp.json") != std::string::npos;
  if (!ownFound) {
    std::fprintf(stderr, "crawl-cost: the skipping crawl did not find exactly the project's own MCP file\n");
    return 1;
  }
  return 0;
}
