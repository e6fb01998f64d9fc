// The scan benchmark: builds (or reuses) a synthetic machine, runs the lookup pass of a
// discover run over it several times, times `find` over the folders the pass lists,
// and reports times, their ratio, peak memory and a digest of the findings. Exits 1
// when a pass fails or the findings differ between runs, 2 on a setup failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "backend/read.h"
#include "backend/records.h"
#include "bench/host_stats.h"
#include "bench/synthetic_machine.h"
#include "core/context.h"
#include "logging/log.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "scanner/internal/apps.h"
#include "scanner/internal/processes.h"
#include "scanner/internal/state.h"
#include "scanner/internal/wsl.h"

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The host's file system, noting every folder listed (per lookup kind, as the scanner
// names the running lookup) and counting what the pass asks.
class RecordingFileSystem final : public platform::FileSystem {
 public:
  struct Listings {
    uint64_t listings = 0;
    std::map<std::string, uint32_t> folders;  // folder -> times listed
  };

  core::Result<platform::FileInfo> Stat(const std::string& path) const override {
    ++stats;
    return base_.Stat(path);
  }
  core::Result<platform::FileInfo> Lstat(const std::string& path) const override {
    ++stats;
    return base_.Lstat(path);
  }
  core::Result<std::vector<platform::DirEntry>> ReadDir(const std::string& path) const override {
    auto entries = base_.ReadDir(path);
    if (entries.ok()) {
      listed.insert(path);
      listedEntries += entries->size();
    }
    Listings& kind = byKind[lookup_.empty() ? "other" : lookup_];
    ++kind.listings;
    ++kind.folders[path];
    return entries;
  }
  core::Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes) const override {
    ++reads;
    return base_.ReadFile(path, maxBytes);
  }
  core::Result<std::string> FinalPath(const std::string& path) const override { return base_.FinalPath(path); }

  // Counts the listings of the lookups of `s` under their probe types.
  void Observe(scanner::ScanState& s) const {
    lookup_.clear();
    s.onLookupStart = [this](std::string_view kind) { lookup_ = kind; };
  }

  mutable std::set<std::string> listed;
  mutable std::map<std::string, Listings> byKind;
  mutable uint64_t listedEntries = 0;
  mutable uint64_t stats = 0;
  mutable uint64_t reads = 0;

 private:
  const platform::FileSystem& base_ = platform::LocalFileSystem();
  mutable std::string lookup_;  // the probe type of the running lookup
};

struct PassResult {
  core::Error err;
  double seconds = 0;
  double cpuSeconds = 0;
  double processSeconds = 0;  // the process lookup alone
  uint64_t startBytes = 0;  // resident size when the pass began
  uint64_t peakBytes = 0;
  std::string findings;  // canonical text of what was found
  std::map<std::string, size_t> counts;
};

// What the pass found, as one canonical text (the process table is left out: it
// depends on what runs on the host, not on the tree).
std::string Findings(const scanner::ScanState& s, std::map<std::string, size_t>& counts) {
  std::ostringstream out;
  for (const auto& [user, apps] : s.userToAppToInstallPaths) {
    for (const auto& [app, paths] : apps) {
      for (const auto& p : paths) out << "install\t" << user << "\t" << app << "\t" << p << "\n";
      counts["install paths"] += paths.size();
    }
  }
  for (const auto& [user, apps] : s.userToAppToMCPServers) {
    for (const auto& [app, servers] : apps) {
      for (const auto& [key, m] : servers) {
        out << "mcp\t" << user << "\t" << app << "\t" << key << "\t" << m->Name << "\t" << m->Type << "\t"
            << m->Command << "\t" << m->PluginID;
        for (const auto& a : m->Args) out << "\t" << a;
        for (const auto& [k, v] : m->Env) out << "\t" << k << "=" << v;
        out << "\n";
      }
      counts["MCP servers"] += servers.size();
    }
  }
  for (const auto& [user, apps] : s.userToAppToPlugins) {
    for (const auto& [app, ids] : apps) {
      for (const auto& id : ids) out << "plugin\t" << user << "\t" << app << "\t" << id << "\n";
      counts["extensions"] += ids.size();
    }
  }
  for (const auto& [user, apps] : s.userToAppToSkills) {
    for (const auto& [app, skills] : apps) {
      for (const auto& [name, k] : skills) {
        out << "skill\t" << user << "\t" << app << "\t" << name << "\t" << k->Path << "\t" << k->Repo << "\n";
      }
      counts["skills"] += skills.size();
    }
  }
  counts["users"] = 0;
  std::set<std::string> users;
  for (const auto& [user, _] : s.userToAppToInstallPaths) users.insert(user);
  for (const auto& [user, _] : s.userToAppToMCPServers) users.insert(user);
  for (const auto& [user, _] : s.userToAppToPlugins) users.insert(user);
  for (const auto& [user, _] : s.userToAppToSkills) users.insert(user);
  counts["users"] = users.size();
  return out.str();
}

std::string Digest(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// One lookup pass as the discover run's scan cycle makes it: the WSL check, the
// process lookup, then the application lookups over every profile, with no throttle,
// a fresh ignore list (a new process has one) and the scanner lock held.
PassResult RunPass(const std::vector<backend::OSProbe>& probes, const RecordingFileSystem* fsOverride) {
  PassResult r;
  scanner::ScannerOptions options;
  options.username = "bench";
  options.defaultInterval = core::Duration(0);
  options.hostname = "bench-host";
  options.machineID = "bench-machine";
  auto s = scanner::NewScanState(options);
  scanner::IgnoreList ignore(scanner::kIgnoreListCapacity);
  s->ignoreList = &ignore;
  if (fsOverride != nullptr) {
    s->fs = fsOverride;
    fsOverride->Observe(*s);
  }

  std::vector<std::string> processNames;
  std::vector<backend::OSProbe> appProbes;
  for (const auto& probe : probes) {
    if (probe.Type == backend::OSProbeTypeProcess) {
      processNames.insert(processNames.end(), probe.Aliases.begin(), probe.Aliases.end());
    } else {
      appProbes.push_back(probe);
    }
  }

  const core::Context ctx = core::Context::Background();
  bench::ReleaseFreeMemory();
  (void)bench::ResetPeakResident();
  r.startBytes = bench::ResidentBytes();
  const auto cpu0 = bench::ProcessCpu();
  const auto t0 = Clock::now();
  {
    std::unique_lock<std::mutex> lock(s->mu);
    s->skipOSMethods = !scanner::IsWSLRunning(ctx, scanner::ScannerCommandRunner());
    const auto tp = Clock::now();
    if (core::Error err = scanner::FindRunningProcesses(*s, ctx, processNames, "bench")) {
      r.err = core::Wrap("process lookup", err);
    }
    r.processSeconds = Since(tp);
    scanner::LookupFailures failures = scanner::FindInfoForApplications(*s, ctx, appProbes);
    if (!failures.empty()) r.err = failures.front().err;
  }
  r.seconds = Since(t0);
  r.cpuSeconds = bench::ProcessCpu().total() - cpu0.total();
  r.peakBytes = bench::PeakResidentBytes();
  r.findings = Findings(*s, r.counts);
  return r;
}

// The folders given to `find`: the topmost listed folders whose every sub-folder the
// pass listed too (walked whole), and the listed folders it did not walk whole (only
// their own entries count, as `find -maxdepth 1`).
struct FindPlan {
  std::vector<std::string> trees;
  std::vector<std::string> shallow;
  uint64_t entries = 0;  // what find visits
};

FindPlan PlanFind(const std::set<std::string>& listed) {
  std::map<std::string, bool> whole;
  std::map<std::string, uint64_t> sizes;  // entries below a folder walked whole
  std::function<bool(const std::string&)> walkedWhole = [&](const std::string& dir) -> bool {
    if (auto it = whole.find(dir); it != whole.end()) return it->second;
    bool all = listed.count(dir) > 0;
    uint64_t size = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      ++size;
      if (!e.is_directory(ec) || e.is_symlink(ec)) continue;
      const std::string sub = e.path().string();
      if (!walkedWhole(sub)) all = false;
      size += sizes[sub];
    }
    whole[dir] = all;
    sizes[dir] = size;
    return all;
  };
  FindPlan plan;
  for (const auto& dir : listed) {
    if (walkedWhole(dir)) {
      const std::string parent = fs::path(dir).parent_path().string();
      if (listed.count(parent) && walkedWhole(parent)) continue;
      plan.trees.push_back(dir);
      plan.entries += 1 + sizes[dir];
    } else {
      plan.shallow.push_back(dir);
      std::error_code ec;
      plan.entries += 1 + uint64_t(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
    }
  }
  return plan;
}

struct FindResult {
  double seconds = 0;
  double cpuSeconds = 0;
  std::string error;
};

FindResult RunFind(const FindPlan& plan) {
  FindResult r;
  auto run = [&](std::vector<std::string> argv) {
    auto q = bench::RunQuietly(argv);
    r.seconds += q.wallSeconds;
    r.cpuSeconds += q.cpu.total();
    if (!q.error.empty()) r.error = q.error;
    if (q.exitCode != 0 && r.error.empty()) r.error = "find exited with status " + std::to_string(q.exitCode);
  };
  if (!plan.trees.empty()) {
    std::vector<std::string> argv{"find"};
    argv.insert(argv.end(), plan.trees.begin(), plan.trees.end());
    run(argv);
  }
  if (!plan.shallow.empty()) {
    std::vector<std::string> argv{"find"};
    argv.insert(argv.end(), plan.shallow.begin(), plan.shallow.end());
    argv.insert(argv.end(), {"-maxdepth", "1"});
    run(argv);
  }
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string MiB(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
  return buf;
}

std::string Fixed(double v, int digits = 3) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Times the discover run's lookup pass over a synthetic machine against find."};
  bench::MachineOptions options;
  std::string root = (fs::temp_directory_path() / "tavenrick-bench-machine").string();
  std::string probesPath = std::string(DISCOVERY_EXAMPLES_DIR) + "/osprobes.json";
  int runs = 3;
  bool onePass = false;
  cli.add_option("--root", root, "Where the synthetic machine is (made when missing or different)");
  cli.add_option("--seed", options.seed, "Seed of the synthetic machine");
  cli.add_option("--profiles", options.profiles, "Number of user profiles")->check(CLI::Range(1, 1000));
  cli.add_option("--entries", options.entries, "Target number of files and folders")->check(CLI::Range(1000, 50000000));
  cli.add_option("--probes", probesPath, "Probe list (JSON)");
  cli.add_option("--runs", runs, "Timed lookup passes")->check(CLI::Range(1, 100));
  cli.add_flag("--one-pass", onePass,
               "Run exactly one lookup pass (through the recording file system) and report what it lists; no "
               "timed runs, no find (for instruction counts: valgrind --tool=callgrind scan-bench --one-pass ...)");
  CLI11_PARSE(cli, argc, argv);
  root = fs::absolute(root).lexically_normal().string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();

  // 1. The machine.
  if (bench::MachineMatches(root, options)) {
    std::cout << "Synthetic machine: " << root << " (reused)\n";
  } else {
    std::error_code ec;
    if (fs::exists(fs::path(root) / bench::kStampFile, ec)) {
      fs::remove_all(root, ec);  // a machine made with other options
    } else if (fs::exists(root, ec) && !fs::is_empty(root, ec)) {
      std::cerr << "error: '" << root << "' is not empty and holds no synthetic machine\n";
      return 2;
    }
    std::cout << "Synthetic machine: generating " << options.entries << " entries in " << root << " ..." << std::flush;
    const auto t = Clock::now();
    auto made = bench::GenerateMachine(root, options);
    if (!made.ok()) {
      std::cerr << "\nerror: " << made.error().Text() << "\n";
      return 2;
    }
    std::cout << " " << made->entries() << " entries (" << made->files << " files, " << made->folders
              << " folders) in " << Fixed(Since(t), 1) << " s\n";
  }

  // 2. The probes, read as the backend's answer is read.
  std::ifstream in(probesPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  backend::OSProbesList probes;
  if (!in || backend::ReadResponse(text.str(), &probes)) {
    std::cerr << "error: unable to read the probe list '" << probesPath << "'\n";
    return 2;
  }
  logging::SetDefault(logging::Logger());
  platform::SetEnv("SystemDrive", root);

  // 3. A first pass through a recording file system: what the pass lists and reads
  //    (it also brings the tree into the page cache for the timed runs).
  RecordingFileSystem recorder;
  PassResult first = RunPass(probes, &recorder);
  if (first.err) {
    std::cerr << "error: the lookup pass failed: " << first.err.Text() << "\n";
    return 1;
  }
  std::cout << "Lookup pass: lists " << recorder.listed.size() << " folders holding " << recorder.listedEntries
            << " entries, " << recorder.stats << " status calls, reads " << recorder.reads << " files\n";
  // Every lookup kind lists a folder at most once per pass.
  bool listedOnce = true;
  std::cout << "Listings per lookup:";
  const char* sep = " ";
  for (const auto& [kind, l] : recorder.byKind) {
    const bool once = l.listings == l.folders.size();
    listedOnce = listedOnce && once;
    std::cout << sep << kind << " " << l.listings << " listings of " << l.folders.size() << " folders"
              << (once ? "" : " (REPEATED)");
    sep = ", ";
  }
  std::cout << "\n";
  for (const auto& [kind, l] : recorder.byKind) {
    int shown = 0;
    for (const auto& [folder, n] : l.folders) {
      if (n < 2) continue;
      if (shown++ == 5) break;
      std::cout << "  " << kind << " listed " << n << " times: " << folder << "\n";
    }
  }
  recorder.byKind.clear();
  if (onePass) {
    std::cout << "Findings: ";
    for (const auto& [what, n] : first.counts) std::cout << n << " " << what << ", ";
    std::cout << "digest " << Digest(first.findings) << "; peak RSS " << MiB(first.peakBytes) << ", "
              << Fixed(first.cpuSeconds) << " s CPU\n";
    if (!listedOnce) std::cerr << "error: a lookup listed a folder more than once in the pass\n";
    return listedOnce ? 0 : 1;
  }
  const FindPlan plan = PlanFind(recorder.listed);
  recorder.listed.clear();
  std::cout << "find: " << plan.trees.size() << " folders walked whole, " << plan.shallow.size()
            << " listed only; " << plan.entries << " entries\n";
  FindResult warm = RunFind(plan);
  if (!warm.error.empty()) {
    std::cerr << "error: " << warm.error << "\n";
    return 2;
  }

  // 4. The timed runs, each pass followed by a find.
  std::vector<double> passTimes, passCpu, findTimes, findCpu;
  uint64_t peak = 0, start = 0;
  bool same = true;
  std::cout << "\nrun  pass (s)  pass cpu (s)  processes (s)  peak RSS     find (s)  digest\n";
  for (int i = 1; i <= runs; ++i) {
    PassResult r = RunPass(probes, nullptr);
    if (r.err) {
      std::cerr << "error: the lookup pass failed: " << r.err.Text() << "\n";
      return 1;
    }
    FindResult f = RunFind(plan);
    if (!f.error.empty()) {
      std::cerr << "error: " << f.error << "\n";
      return 2;
    }
    passTimes.push_back(r.seconds);
    passCpu.push_back(r.cpuSeconds);
    findTimes.push_back(f.seconds);
    findCpu.push_back(f.cpuSeconds);
    peak = std::max(peak, r.peakBytes);
    start = std::max(start, r.startBytes);
    const bool match = r.findings == first.findings;
    same = same && match;
    std::printf("%-4d %-9s %-13s %-14s %-12s %-9s %s%s\n", i, Fixed(r.seconds).c_str(), Fixed(r.cpuSeconds).c_str(),
                Fixed(r.processSeconds).c_str(), MiB(r.peakBytes).c_str(), Fixed(f.seconds).c_str(),
                Digest(r.findings).c_str(), match ? "" : "  DIFFERS");
  }

  const double pass = Median(passTimes);
  const double find = Median(findTimes);
  const double ratio = find > 0 ? pass / find : 0;
  std::cout << "\nSummary (median of " << runs << " runs)\n";
  std::cout << "  lookup pass   " << Fixed(pass) << " s wall, " << Fixed(Median(passCpu)) << " s CPU\n";
  std::cout << "  find          " << Fixed(find) << " s wall, " << Fixed(Median(findCpu)) << " s CPU\n";
  std::cout << "  ratio         " << Fixed(ratio, 2) << " (target at most 1.5): " << (ratio <= 1.5 ? "met" : "NOT MET")
            << "\n";
  std::cout << "  peak RSS      " << MiB(peak) << " during a pass, " << MiB(start) << " at its start (target at most 16 MiB): "
            << (peak > 0 && peak <= (16ull << 20) ? "met" : "NOT MET") << "\n";
  std::cout << "  findings      ";
  for (const auto& [what, n] : first.counts) std::cout << n << " " << what << ", ";
  std::cout << "digest " << Digest(first.findings) << "\n";
  std::cout << "  repeatable    " << (same ? "the same findings on every run" : "FINDINGS DIFFER BETWEEN RUNS") << "\n";
  std::cout << "  listings      "
            << (listedOnce ? "every folder listed at most once per lookup kind" : "A FOLDER WAS LISTED TWICE BY ONE LOOKUP")
            << "\n";
  return same && listedOnce ? 0 : 1;
}
