// The memory the file readers take on huge and bomb-like files: generates each hostile
// file (a YAML list of 8 MiB, JSON of empty objects, a TOML array of 16 MiB, one JSON
// string of 60 MiB, an alias bomb, files just inside the size limit...), then reads
// each in a child process as the lookups read it (ReadSmallFile, then the file's
// reader) and reports what the reader made of it and the child's peak resident memory;
// last, all of them one after another in one child. Exits 1 when that whole set costs
// more than 64 MiB, 2 on a setup failure.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench/host_stats.h"
#include "logging/log.h"
#include "platform/fs.h"
#include "scanner/internal/extensions.h"
#include "scanner/internal/mcp.h"
#include "scanner/internal/mcp_files.h"
#include "scanner/internal/skill_front_matter.h"
#include "scanner/internal/small_file.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kWholeSetLimit = 64 * kMiB;
constexpr uint64_t kJustInside = 16 * kMiB - 100 * 1024;  // below the readers' 16 MiB limit

enum class Reader { kMCP, kIdeExtensions, kSkill, kAgentProjects };

struct HostileFile {
  const char* label;
  const char* name;  // the file name picks the MCP decoder
  Reader reader;
  std::string head;
  std::string unit;  // repeated until the file holds `size` bytes with the tail
  std::string tail;
  uint64_t size;
  bool utf16 = false;  // written as UTF-16 little-endian behind its mark
};

// "Billion laughs": nine anchors, each a list of ten aliases of the one before.
std::string AliasBomb() {
  std::string out = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char n = 'b', prev = 'a'; n <= 'j'; ++n, ++prev) {
    out += std::string(1, n) + ": &" + n + " [";
    for (int i = 0; i < 10; ++i) out += std::string(i ? ", *" : "*") + prev;
    out += "]\n";
  }
  return out + "mcpServers:\n  - name: s\n    command: c\n";
}

std::vector<HostileFile> HostileSet() {
  return {
      {"YAML list, 8 MiB", "servers.yaml", Reader::kMCP, "mcpServers:\n", "  - x\n", "", 8 * kMiB},
      {"JSON of empty objects, 16.5 MiB", "mcp.json", Reader::kMCP, "[", "{},", "{}]", 16 * kMiB + kMiB / 2},
      {"JSON of empty objects, just inside", "settings.json", Reader::kMCP, R"({"mcpServers":{"a":{"args":[)", "{},",
       "{}]}}}", kJustInside},
      {"TOML array, 16 MiB", "config.toml", Reader::kMCP, "x = [", "1,", "1]\n", 16 * kMiB},
      {"JSON string, 60 MiB", "mcp.json", Reader::kMCP, R"({"a":")", "x", "\"}", 60 * kMiB},
      {"JSON string, just inside", "settings.json", Reader::kMCP, R"({"mcpServers":{"a":{"command":")", "x", "\"}}}",
       kJustInside},
      {"YAML alias bomb", "servers.yaml", Reader::kMCP, AliasBomb(), "", "", 0},
      {"YAML flow list on one line, just inside", "servers.yaml", Reader::kMCP, "mcpServers: [", "x, ", "x]\n",
       kJustInside},
      {"YAML flow nesting on one line, 1 MiB", "servers.yaml", Reader::kMCP, "x: ", "[", "", kMiB},
      {"user file with a long history, just inside", ".claude.json", Reader::kMCP,
       R"({"mcpServers":{"a":{"command":"x"}},"projects":{"/w":{"mcpServers":{"h":{"command":"y"}},"history":[)",
       R"({"display":"a line the user typed","pastedContents":{}},)", "{}]}}}", kJustInside},
      {"the same user file, its projects", ".claude.json", Reader::kAgentProjects,
       R"({"projects":{"/w":{"mcpServers":{"h":{"command":"y"}},"history":[)",
       R"({"display":"a line the user typed","pastedContents":{}},)", "{}]}}}", kJustInside},
      {"UTF-16 JSON, just inside", "mcp.json", Reader::kMCP, R"({"mcpServers":{"a":{"command":"x"}},"pad":[)",
       R"("some text that is not used",)", "\"\"]}", kJustInside, true},
      {"extension list, just inside", "extensions.json", Reader::kIdeExtensions, "[",
       R"({"identifier":{"id":"pub.ext"}},)", "{}]", kJustInside},
      {"skill file, just inside", "SKILL.md", Reader::kSkill, "---\nname: s\ndescription: d\n---\n",
       "Some words of the skill's body.\n", "", kJustInside},
  };
}

// Writes `f` into `dir` without holding it in memory; returns its path, empty on failure.
std::string Write(const fs::path& dir, const HostileFile& f, int index) {
  const fs::path sub = dir / std::to_string(index);
  std::error_code ec;
  fs::create_directories(sub, ec);
  const fs::path path = sub / f.name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint64_t written = 0;
  auto put = [&](const std::string& s) {
    if (!f.utf16) {
      out << s;
      written += s.size();
      return;
    }
    for (char c : s) out << c << '\0';
    written += 2 * s.size();
  };
  if (f.utf16) {
    out << "\xFF\xFE";
    written += 2;
  }
  put(f.head);
  const uint64_t unitBytes = f.unit.size() * (f.utf16 ? 2 : 1);
  const uint64_t tailBytes = f.tail.size() * (f.utf16 ? 2 : 1);
  while (!f.unit.empty() && written + unitBytes + tailBytes <= f.size) put(f.unit);
  put(f.tail);
  out.close();
  return out ? path.string() : std::string();
}

// Reads the file as the lookups do; a line saying what the reader made of it.
std::string ReadAsTheLookupsDo(const std::string& path, Reader reader) {
  scanner::SmallFile file = scanner::ReadSmallFile(platform::LocalFileSystem(), path);
  if (!file.Read()) return "passed over (too large)";
  auto describe = [](const core::Error& err, size_t found) {
    if (err) return "refused: " + err.Text().substr(0, 120);
    return "read, " + std::to_string(found) + " found";
  };
  switch (reader) {
    case Reader::kMCP: {
      auto got = scanner::ParseMCPFile(path, file.content);
      return describe(got.ok() ? core::Error() : got.error(), got.ok() ? got->servers.size() : 0);
    }
    case Reader::kIdeExtensions: {
      auto got = scanner::ParseIdeExtensions(file.content);
      return describe(got.ok() ? core::Error() : got.error(), got.ok() ? got->size() : 0);
    }
    case Reader::kAgentProjects: {
      auto got = scanner::ParseAgentProjects(file.content);
      return describe(got.ok() ? core::Error() : got.error(), got.ok() ? got->size() : 0);
    }
    case Reader::kSkill: {
      auto got = scanner::DecodeSkillInfo(scanner::GetSkillData(file.content));
      return describe(got.ok() ? core::Error() : got.error(), got.ok() && !got->name.empty() ? 1 : 0);
    }
  }
  return "";
}

double MiB(uint64_t bytes) { return double(bytes) / double(kMiB); }

}  // namespace

int main() {
  logging::SetDefault(logging::Logger());  // records dropped
  const fs::path dir = fs::temp_directory_path() / ("reader-memory-" + std::to_string(std::random_device{}()));
  const std::vector<HostileFile> files = HostileSet();
  std::vector<std::string> paths;
  for (size_t i = 0; i < files.size(); ++i) {
    paths.push_back(Write(dir, files[i], int(i)));
    if (paths.back().empty()) {
      std::cerr << "cannot write " << files[i].label << " under " << dir << "\n";
      return 2;
    }
  }

  const bench::ChildPeak idle = bench::RunInChild([] { return 0; });
  std::printf("%-45s %9s  %9s  %s\n", "file", "size MiB", "peak MiB", "reader");
  std::printf("%-45s %9s  %9.1f  %s\n", "(a child that reads nothing)", "", MiB(idle.peakBytes), "");
  for (size_t i = 0; i < files.size(); ++i) {
    const HostileFile& f = files[i];
    std::string outcome;
    // The child tells what it read through a file beside the input.
    const std::string report = paths[i] + ".outcome";
    const bench::ChildPeak peak = bench::RunInChild([&] {
      std::ofstream(report) << ReadAsTheLookupsDo(paths[i], f.reader);
      return 0;
    });
    std::getline(std::ifstream(report), outcome);
    std::error_code ec;
    std::printf("%-45s %9.1f  %9.1f  %s\n", f.label, MiB(fs::file_size(paths[i], ec)), MiB(peak.peakBytes),
                outcome.c_str());
  }
  const bench::ChildPeak whole = bench::RunInChild([&] {
    for (size_t i = 0; i < files.size(); ++i) (void)ReadAsTheLookupsDo(paths[i], files[i].reader);
    return 0;
  });
  std::printf("\nWhole hostile set, read one after another in one process: peak %.1f MiB (goal: at most %.0f MiB)\n",
              MiB(whole.peakBytes), MiB(kWholeSetLimit));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (whole.exitCode != 0) return 2;
  return whole.peakBytes <= kWholeSetLimit ? 0 : 1;
}
