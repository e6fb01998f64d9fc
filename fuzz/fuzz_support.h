// Shared pieces of the fuzz targets: an in-memory file system that serves the bytes
// under test to the real lookups, a scanner wired to it, the report encoding that ends
// every scan, and a logger that formats every record into nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/records.h"
#include "core/error.h"
#include "jsonmodel/codec.h"
#include "logging/log.h"
#include "platform/fs.h"
#include "scanner/internal/mcp.h"
#include "scanner/internal/report.h"
#include "scanner/internal/state.h"
#include "scanner/internal/skills.h"

namespace fuzzing {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Stops the run with a message when a property the code promises does not hold.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// Sends every record, debug ones included, through the text formatter and drops the
// line: what the log file would get is built, nothing is written.
inline void FormatLogsIntoNothing() {
  static const bool installed = [] {
    auto level = std::make_shared<logging::LevelVar>(logging::Level::kDebug);
    logging::SetDefault(logging::Logger(
        logging::NewTextHandler([](std::string_view) { return core::Error(); }, level)));
    return true;
  }();
  (void)installed;
}

// A read-only file system holding a few files given by absolute, clean POSIX paths.
// Folders are the parents of the files.
class MemoryFileSystem final : public platform::FileSystem {
 public:
  void Add(std::string path, std::string content) { files_[std::move(path)] = std::move(content); }

  core::Result<platform::FileInfo> Stat(const std::string& path) const override {
    if (auto it = files_.find(path); it != files_.end()) {
      platform::FileInfo info;
      info.type = platform::FileType::kRegular;
      info.size = it->second.size();
      return info;
    }
    if (IsFolder(path)) {
      platform::FileInfo info;
      info.type = platform::FileType::kDirectory;
      return info;
    }
    return Missing(path);
  }
  core::Result<platform::FileInfo> Lstat(const std::string& path) const override { return Stat(path); }

  core::Result<std::vector<platform::DirEntry>> ReadDir(const std::string& path) const override {
    if (files_.count(path)) return core::Error::WithCause("readdir " + path + ": not a directory", core::Error::New("not a directory"));
    if (!IsFolder(path)) return Missing(path);
    const std::string prefix = FolderPrefix(path);
    std::map<std::string, platform::FileType> children;
    for (const auto& [file, content] : files_) {
      if (file.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = file.substr(prefix.size());
      const size_t slash = rest.find('/');
      if (slash == std::string::npos) {
        children[rest] = platform::FileType::kRegular;
      } else {
        children.emplace(rest.substr(0, slash), platform::FileType::kDirectory);
      }
    }
    std::vector<platform::DirEntry> out;
    for (const auto& [name, type] : children) out.push_back(platform::DirEntry{name, type});
    return out;
  }

  core::Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes) const override {
    auto it = files_.find(path);
    if (it == files_.end()) {
      if (IsFolder(path)) return core::Error::WithCause("open " + path + ": not a regular file", platform::ErrNotRegular());
      return Missing(path);
    }
    if (it->second.size() > maxBytes) return core::Error::WithCause("read " + path + ": file too large", platform::ErrTooLarge());
    return it->second;
  }

 private:
  static std::string FolderPrefix(const std::string& path) { return path == "/" ? "/" : path + "/"; }
  bool IsFolder(const std::string& path) const {
    const std::string prefix = FolderPrefix(path);
    auto it = files_.lower_bound(prefix);
    return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
  }
  static core::Error Missing(const std::string& path) {
    return core::Error::WithCause("stat " + path + ": file does not exist", platform::ErrNotExist());
  }

  std::map<std::string, std::string> files_;
};

// A scanner of one input: no pauses, the given file system and a fresh ignore list.
struct ScanFixture {
  MemoryFileSystem fs;
  scanner::IgnoreList ignoreList{scanner::kIgnoreListCapacity};
  std::unique_ptr<scanner::ScanState> scanner;

  ScanFixture() {
    FormatLogsIntoNothing();
    scanner::ScannerOptions options;
    options.backendURL = "https://backend.invalid";
    options.username = "fuzz";
    options.tokenFunc = [] { return std::string("token"); };
    options.defaultInterval = core::Duration::zero();
    options.hostname = "host";
    options.machineID = "machine";
    options.fileSystem = &fs;
    options.ignoreList = &ignoreList;
    scanner = scanner::NewScanState(options);
  }

  // A scan of the user "fuzz"'s profile /home/fuzz, with the system root "/".
  scanner::ProfileScan Profile() {
    return scanner::ProfileScan(*scanner, core::Context::Background(), {.user = "fuzz", .profilePath = "/home/fuzz", .systemRoot = "/"});
  }

  // What the report loop does with the user's entries: builds the report and encodes
  // it as the body it would send.
  void EncodeReport(const std::string& user) const {
    auto report = scanner::BuildReport(*scanner, user);
    if (!report) return;
    auto body = jsonmodel::Encode(jsonmodel::kContentTypeJSON, *report);
    (void)body;
  }

  // Runs an "MCP" probe of the app "tool" for the user "fuzz" (profile /home/fuzz) over
  // the probe path, then the crawl of crawlFolder below the profile when one is named,
  // then the pass over unclaimed files, and encodes the report.
  void ScanMCP(const std::string& probePath, const std::string& crawlFolder,
               const std::vector<std::string>& ideExtensions = {}) {
    backend::OSProbe probe;
    probe.Type = backend::OSProbeTypeMCP;
    probe.AssociatedAppName = "tool";
    probe.Paths = {probePath};
    scanner::ProfileScan p = Profile();
    p.ideExtensions["tool"] = ideExtensions;
    (void)scanner::FindAppMCPServers(p, probe, "tool");
    if (!crawlFolder.empty()) {
      auto crawled = scanner::CrawlForMCPFiles(p, "/home/fuzz", crawlFolder, "");
      (void)crawled;
    }
    scanner::ExtractUnclaimedMCPServers(p);
    EncodeReport("fuzz");
  }

  // Runs a "Skill" probe of the app "tool" over the user's "~/.tool/skills" folder, in
  // which the file one/SKILL.md holds the given text, and encodes the report.
  void ScanSkillFile(std::string text) {
    fs.Add("/home/fuzz/.tool/skills/one/SKILL.md", std::move(text));
    backend::OSProbe probe;
    probe.Type = "Skill";
    probe.AssociatedAppName = "tool";
    probe.Paths = {"~/.tool/skills"};
    scanner::ProfileScan p = Profile();
    (void)scanner::FindAppSkills(p, probe, "tool");
    EncodeReport("fuzz");
  }
};

}  // namespace fuzzing
