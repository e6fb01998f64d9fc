#include "scanner/internal/processes.h"

#include <re2/re2.h>

#include <chrono>

#include "redact/redact.h"
#include "core/strings.h"
#include "logging/log.h"

namespace scanner {

namespace {

constexpr std::chrono::seconds kProcessQueryTimeout{10};

const RE2& applicationFolderPattern() {
  static const RE2 re(R"re((?i)(?:^|[\\/])(?:Applications|Program Files(?: \(x86\))?)[\\/]+([a-z0-9 _-]+)(?:\.app)?[\\/])re");
  return re;
}

}  // namespace

WantedNames::WantedNames(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    std::string lower = core::ToLower(n);
    bool hasExe = core::HasSuffix(lower, ".exe");
    Add(lower);
    if (!hasExe) Add(lower + ".exe");
  }
}

void WantedNames::Add(std::string name) {
  if (set_.insert(name).second) order_.push_back(std::move(name));
}

std::string WantedNames::FirstIn(std::string_view text) const {
  for (const auto& n : order_) {
    if (text.find(n) != std::string_view::npos) return n;
  }
  return "";
}

bool IsCommandLineMatched(const std::string& lowerName) { return lowerName == "node" || lowerName == "node.exe"; }

namespace {

// The command line's words: split at blanks, a double-quoted part kept whole.
std::vector<std::string> CommandWords(std::string_view cmdline) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, inWord = false;
  for (char c : cmdline) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// The last element of a path (either slash), lower-cased, without a ".exe" ending.
std::string ProgramName(std::string_view path) {
  if (size_t sep = path.find_last_of("/\\"); sep != std::string_view::npos) path = path.substr(sep + 1);
  std::string name = core::ToLower(path);
  if (core::HasSuffix(name, ".exe")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

bool IsScriptInterpreter(std::string_view program) {
  static constexpr std::string_view kInterpreters[] = {"sh",   "bash", "dash", "zsh", "ksh",  "fish", "node",
                                                       "nodejs", "bun", "deno", "ruby", "perl", "php",  "pwsh",
                                                       "powershell", "cmd", "env"};
  const std::string name = ProgramName(program);
  for (std::string_view i : kInterpreters) {
    if (name == i) return true;
  }
  return core::HasPrefix(name, "python");  // python, python3, python3.12, pythonw
}

std::string ScriptOfCommandLine(std::string_view cmdline) {
  const std::vector<std::string> words = CommandWords(cmdline);
  size_t i = 0;
  if (i < words.size() && ProgramName(words[i]) == "env") {
    // env [options] [NAME=value ...] interpreter ...
    for (++i; i < words.size(); ++i) {
      if (!core::HasPrefix(words[i], "-") && words[i].find('=') == std::string::npos) break;
    }
  }
  if (i >= words.size() || !IsScriptInterpreter(words[i]) || ProgramName(words[i]) == "env") return "";
  for (++i; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-m" || w == "-M") {
      // A module run as a program ("python -m tool"): its top-level name.
      if (i + 1 >= words.size()) return "";
      return core::ToLower(words[i + 1].substr(0, words[i + 1].find('.')));
    }
    if (w == "-c" || w == "-e" || w == "/c" || w == "/C" || w == "-Command" || w == "--eval") return "";
    if (core::HasPrefix(w, "-")) continue;
    return ProgramName(w);
  }
  return "";
}

std::string ScriptMatch(std::string_view cmdline, const WantedNames& wanted) {
  std::string script = ScriptOfCommandLine(cmdline);
  if (script.empty()) return "";
  if (wanted.Contains(script)) return script;
  // "tool.py", "tool.js": the name without its ending.
  if (size_t dot = script.rfind('.'); dot != std::string::npos && dot > 0) {
    std::string stem = script.substr(0, dot);
    if (wanted.Contains(stem)) return stem;
  }
  return "";
}

std::string ApplicationFolder(std::string_view exePath) {
  std::string folder;
  if (!RE2::PartialMatch(re2::StringPiece(exePath.data(), exePath.size()), applicationFolderPattern(), &folder)) {
    return "";
  }
  return folder;
}

std::vector<processInfo> ParseSubsystemProcesses(std::string_view output) {
  std::vector<processInfo> out;
  for (const auto& raw : core::Split(output, "\n")) {
    std::string_view line = core::TrimSpace(raw);
    if (line.empty()) continue;
    std::string_view exe = line, rest;
    if (size_t sp = line.find(' '); sp != std::string_view::npos) {
      exe = line.substr(0, sp);
      rest = line.substr(sp + 1);
    }
    if (size_t sep = exe.find_last_of("/\\"); sep != std::string_view::npos) exe = exe.substr(sep + 1);
    while (!exe.empty() && (exe.front() == '-' || exe.front() == '@')) exe.remove_prefix(1);
    out.push_back(processInfo{std::string(exe), std::string(rest)});
  }
  return out;
}

ProcessMatch CheckProcess(const core::Context& ctx, const platform::Process& process, const WantedNames& wanted) {
  auto [qctx, cancel] = core::Context::WithTimeout(ctx, kProcessQueryTimeout);
  struct CancelOnExit {
    core::CancelFunc& f;
    ~CancelOnExit() { f(); }
  } cancelOnExit{cancel};
  const int64_t pid = process.Pid();

  auto name = process.Name(qctx);
  if (!name.ok()) {
    logging::Debug("Unable to get name of process", {{"pid", pid}, {name.error()}});
    return {};
  }
  const std::string lowerName = core::ToLower(*name);

  std::string matched;
  if (IsCommandLineMatched(lowerName)) {
    auto cmdline = process.Cmdline(qctx);
    if (!cmdline.ok()) {
      logging::Debug("Unable to get command line of process", {{"pid", pid}, {"name", *name}, {cmdline.error()}});
      return {};
    }
    std::string lowerCmd = core::ToLower(*cmdline);
    logging::Debug("Matched to a process to check cmd line",
                   {{"name", *name}, {"cmdline", core::ToLower(core::RedactText(*cmdline))}});
    matched = wanted.FirstIn(lowerCmd);
    if (matched.empty()) return {};
  } else if (wanted.Contains(lowerName)) {
    matched = *name;
  } else {
    // A script run by an interpreter is matched by the script's name.
    if (IsScriptInterpreter(lowerName)) {
      auto cmdline = process.Cmdline(qctx);
      if (cmdline.ok()) {
        matched = ScriptMatch(*cmdline, wanted);
      } else {
        logging::Debug("Unable to get command line of process", {{"pid", pid}, {"name", *name}, {cmdline.error()}});
      }
    }
    if (matched.empty()) {
      auto exe = process.Exe(qctx);
      if (!exe.ok()) {
        logging::Debug("Unable to get executable path of process", {{"pid", pid}, {"name", *name}, {exe.error()}});
        return {};
      }
      std::string folder = core::ToLower(ApplicationFolder(*exe));
      if (folder.empty() || !wanted.Contains(folder)) return {};
      matched = folder;
    }
  }

  auto user = process.Username(qctx);
  if (!user.ok()) {
    logging::Debug("Unable to get username of process", {{"pid", pid}, {"name", *name}, {user.error()}});
    return {};
  }
  return ProcessMatch{matched, core::ToLower(*user)};
}

core::Result<std::vector<processInfo>> GetSubsystemProcesses(const core::Context& ctx, const CommandRunner& run) {
  auto out = run(ctx, "wsl", {"ps", "-eo", "cmd=", "-ww", "--no-headers"});
  if (!out.ok()) return out.error();
  return ParseSubsystemProcesses(*out);
}

namespace {

std::string RecordedName(std::string name) {
  name = core::ToLower(name);
  if (core::HasSuffix(name, ".exe")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

core::Error FindRunningProcesses(ScanState& s, const core::Context& ctx, const std::vector<std::string>& names,
                                 const std::string& user, const platform::ProcessLister& lister,
                                 const CommandRunner& run) {
  if (names.empty()) return core::Error();
  const WantedNames wanted(names);

  core::Result<std::vector<std::unique_ptr<platform::Process>>> processes = core::Error::New("not listed");
  {
    auto [listCtx, cancel] = core::Context::WithTimeout(ctx, kProcessQueryTimeout);
    processes = lister.List(listCtx);
    cancel();
  }
  if (!processes.ok()) return core::Wrap("unable to get running processes", processes.error());

  for (const auto& process : *processes) {
    Pause(ctx, s.scanThrottle);
    if (ctx.Done()) return core::Error();
    ProcessMatch match = CheckProcess(ctx, *process, wanted);
    if (match.name.empty() || match.user.empty()) continue;
    std::string name = RecordedName(match.name);
    if (s.userToProcesses[match.user].insert(name).second) {
      logging::Debug("Adding running process", {{"user", match.user}, {"name", name}});
    }
  }

  if (s.skipOSMethods) return core::Error();
  auto subsystem = GetSubsystemProcesses(ctx, run);
  if (!subsystem.ok()) {
    logging::Debug("Unable to get subsystem processes", {subsystem.error()});
    return core::Error();
  }
  for (const auto& info : *subsystem) {
    const std::string name = core::ToLower(info.Name);
    std::string taken;
    if (IsCommandLineMatched(name)) {
      std::string cmdline = core::ToLower(info.Cmdline);
      logging::Debug("Matched to an additional process to check cmd line",
                     {{"name", name}, {"cmdline", core::ToLower(core::RedactText(info.Cmdline))}});
      taken = wanted.FirstIn(cmdline);
      if (taken.empty()) continue;
    } else if (wanted.Contains(name)) {
      taken = name;
    } else if (std::string script = IsScriptInterpreter(name) ? ScriptMatch(info.Name + " " + info.Cmdline, wanted) : "";
               !script.empty()) {
      taken = script;
    } else {
      std::string stem = name.substr(0, name.find('-'));
      if (!wanted.Contains(stem)) continue;
      taken = stem;
    }
    std::string recorded = RecordedName(taken);
    if (s.userToProcesses[user].insert(recorded).second) {
      logging::Debug("Adding running additional process", {{"user", user}, {"name", recorded}});
    }
  }
  return core::Error();
}

core::Error FindRunningProcesses(ScanState& s, const core::Context& ctx, const std::vector<std::string>& names,
                                 const std::string& user) {
  if (names.empty()) return core::Error();
  return FindRunningProcesses(s, ctx, names, user, *s.processes, ScannerCommandRunner());
}

}  // namespace scanner
