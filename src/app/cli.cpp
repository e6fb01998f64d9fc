#include "app/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>

#include "app/version.h"
#include "core/duration.h"
#include "core/strings.h"

namespace app {
namespace {

enum class Owner { kRoot, kDiscover, kScan };

struct FlagSpec {
  const char* name;
  const char* shortName;  // "" when there is none
  Owner owner;
  ValueType type;
  const char* defaultText;
  const char* help;
};

const FlagSpec kFlags[] = {
    {kKeyLogLevel, "", Owner::kRoot, ValueType::kText, "debug", "The log level"},
    {kKeyNoLogFile, "", Owner::kRoot, ValueType::kBool, "false", "If true, skip logging to file"},
    {kKeyVersion, "", Owner::kRoot, ValueType::kBool, "false", "Show version"},
    {kKeyConfig, "", Owner::kRoot, ValueType::kText, "", "The path to the config file"},
    {kKeyConfigName, "", Owner::kRoot, ValueType::kText, "", "The config name (default: default)"},
    {kKeyCA, "C", Owner::kDiscover, ValueType::kText, "", "If set, trust this CA to talk to zuno"},
    {kKeyPersist, "p", Owner::kDiscover, ValueType::kBool, "false", "If true, will not delete itself"},
    {kKeyTokenFile, "t", Owner::kDiscover, ValueType::kText, "", "If set, use this token file instead of keyring"},
    {kKeyScanThrottle, "", Owner::kDiscover, ValueType::kDuration, "50ms",
     "The delay between scan actions (default: 50ms)"},
    {kKeyRetryBudget, "", Owner::kDiscover, ValueType::kDuration, "15m",
     "The longest time one backend request is retried (default: 15m)"},
    {kKeyStartSpread, "", Owner::kDiscover, ValueType::kDuration, "0s",
     "Wait a random time up to this before the first backend request (default: 0s)"},
    {kKeyProbes, "", Owner::kScan, ValueType::kText, "",
     "The probes file to run, a JSON list of OS probes (default: the built-in catalogue)"},
    {kKeyUser, "", Owner::kScan, ValueType::kText, "", "The user to report (default: the current user)"},
    {kKeyOutput, "", Owner::kScan, ValueType::kText, "", "Write the report to this file (default: standard output)"},
    {kKeyScanThrottle, "", Owner::kScan, ValueType::kDuration, "0s", "The delay between scan actions (default: 0s)"},
};

// The command a flag of `owner` belongs to.
CommandId CommandOf(Owner owner) {
  switch (owner) {
    case Owner::kDiscover: return CommandId::kDiscover;
    case Owner::kScan: return CommandId::kScan;
    case Owner::kRoot: break;
  }
  return CommandId::kRoot;
}

// The parsed value of one flag.
struct FlagValue {
  const FlagSpec* spec = nullptr;
  CLI::Option* option = nullptr;
  std::string text;
  bool on = false;
};

// The flag named by a command-line word ("--ca", "--ca=x", "-C"), or null.
const FlagSpec* FlagOf(std::string_view word) {
  if (core::HasPrefix(word, "--")) {
    std::string_view name = word.substr(2, word.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                    : word.find('=') - 2);
    for (const auto& f : kFlags) {
      if (name == f.name) return &f;
    }
  } else if (core::HasPrefix(word, "-") && word.size() == 2) {
    for (const auto& f : kFlags) {
      if (word.substr(1) == f.shortName) return &f;
    }
  }
  return nullptr;
}

// Builds the parser for one parse; `values` receives one entry per flag.
void BuildParser(CLI::App& root, CLI::App*& discover, CLI::App*& scan, CLI::App*& help, std::string& helpTopic,
                 std::vector<FlagValue>& values) {
  root.name("tavenrick-discovery");
  root.description("TavenrickDisc");
  root.set_help_flag("-h,--help", "help for tavenrick-discovery");
  root.fallthrough();  // root flags may follow the sub-command's name
  root.require_subcommand(0, 1);
  discover = root.add_subcommand("discover", "Run the discover");
  discover->set_help_flag("-h,--help", "help for discover");
  scan = root.add_subcommand("scan", "Run one lookup pass here and print the report, without a backend");
  scan->set_help_flag("-h,--help", "help for scan");
  help = root.add_subcommand("help", "Help about any command");
  help->add_option("command", helpTopic, "The command to describe");

  std::string globals = "\nGlobal Flags:\n";
  values.resize(std::size(kFlags));
  for (std::size_t i = 0; i < std::size(kFlags); ++i) {
    const FlagSpec& f = kFlags[i];
    FlagValue& v = values[i];
    v.spec = &f;
    CLI::App* owner = f.owner == Owner::kRoot ? &root : f.owner == Owner::kDiscover ? discover : scan;
    std::string names = std::string(*f.shortName ? std::string("-") + f.shortName + "," : "") + "--" + f.name;
    if (f.type == ValueType::kBool) {
      v.option = owner->add_flag(names, v.on, f.help);
    } else {
      v.text = f.defaultText;
      v.option = owner->add_option(names, v.text, f.help);
      if (*f.defaultText) v.option->default_str(f.defaultText);
      if (f.type == ValueType::kDuration) {
        v.option->type_name("DURATION");
        v.option->check(CLI::Validator(
            [](std::string& text) -> std::string {
              auto d = core::ParseDuration(text);
              return d.ok() ? std::string() : d.error().Text();
            },
            "", "duration"));
      } else {
        v.option->type_name("TEXT");
      }
    }
    if (f.owner == Owner::kRoot) {
      std::string left = "  --" + std::string(f.name) + (f.type == ValueType::kBool ? "" : " TEXT");
      left.resize(std::max<std::size_t>(left.size() + 2, 30), ' ');
      globals += left + f.help + "\n";
    }
  }
  discover->footer(globals);
  scan->footer(globals);
}

}  // namespace

CommandTree::CommandTree(InitializerFunc init, DiscoverFunc discover, std::ostream& out, ScanFunc scan)
    : init_(std::move(init)), discover_(std::move(discover)), scan_(std::move(scan)), out_(out) {
  // A key shared by two commands keeps the default of its first flag; the scan command
  // reads its own default itself.
  for (std::size_t i = 0; i < std::size(kFlags); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || std::string_view(kFlags[j].name) == kFlags[i].name;
    if (!seen) store_.Declare(kFlags[i].name, kFlags[i].type, kFlags[i].defaultText);
  }
}

CommandId CommandTree::Find(const std::vector<std::string>& args) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (core::HasPrefix(a, "-") && a.size() > 1) {
      const FlagSpec* f = FlagOf(a);
      if (f && f->type != ValueType::kBool && a.find('=') == std::string::npos) ++i;  // skip its value
      continue;
    }
    if (a == "discover") return CommandId::kDiscover;
    if (a == "scan") return CommandId::kScan;
    if (a == "help") return CommandId::kHelp;
    return CommandId::kRoot;
  }
  return CommandId::kRoot;
}

ExecResult CommandTree::Execute(const core::Context& ctx, const std::vector<std::string>& args) {
  CLI::App root;
  CLI::App* discover = nullptr;
  CLI::App* scan = nullptr;
  CLI::App* help = nullptr;
  std::string helpTopic;
  std::vector<FlagValue> values;
  BuildParser(root, discover, scan, help, helpTopic, values);

  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out_ << root.help() << std::flush;
    return {};
  } catch (const CLI::CallForAllHelp&) {
    out_ << root.help("", CLI::AppFormatMode::All) << std::flush;
    return {};
  } catch (const CLI::ParseError& e) {
    return {core::Error::New(e.what()), std::nullopt};
  }

  CommandId chosen = discover->parsed() ? CommandId::kDiscover
                     : scan->parsed()   ? CommandId::kScan
                     : help->parsed()   ? CommandId::kHelp
                                        : CommandId::kRoot;
  auto valueOf = [&values](const char* key) -> const FlagValue& {
    for (const auto& v : values) {
      if (std::string_view(v.spec->name) == key) return v;
    }
    return values.front();
  };

  InitInputs inputs{valueOf(kKeyLogLevel).text, valueOf(kKeyNoLogFile).on, valueOf(kKeyConfig).text,
                    valueOf(kKeyConfigName).text};
  if (chosen == CommandId::kScan) {
    // A local scan writes no log file, creates no folder, and keeps standard error for
    // its summary: warnings and errors only unless a level is asked for.
    inputs.noLogFile = true;
    inputs.createDirs = false;
    if (valueOf(kKeyLogLevel).option->count() == 0) inputs.logLevel = kScanDefaultLogLevel;
  }
  if (init_) {
    if (auto status = init_(store_, inputs)) return {core::Error(), status};
  }

  // Flag binding: every flag of the chosen command's full set (root flags included).
  for (const auto& v : values) {
    if (v.spec->owner != Owner::kRoot && CommandOf(v.spec->owner) != chosen) continue;
    if (v.option->count() == 0) continue;
    std::string text = v.text;
    if (v.spec->type == ValueType::kBool) {
      text = v.on ? "true" : "false";
    } else if (v.spec->type == ValueType::kDuration) {
      auto d = core::ParseDuration(v.text);
      if (!d.ok()) return {d.error(), std::nullopt};
      text = core::FormatDuration(*d);
    }
    store_.SetFromCommandLine(v.spec->name, std::move(text));
  }

  switch (chosen) {
    case CommandId::kDiscover:
      return {discover_ ? discover_(ctx, store_) : core::Error(), std::nullopt};
    case CommandId::kScan:
      return {scan_ ? scan_(ctx, store_) : core::Error(), std::nullopt};
    case CommandId::kHelp:
      if (helpTopic == "discover") {
        out_ << discover->help("tavenrick-discovery") << std::flush;
      } else if (helpTopic == "scan") {
        out_ << scan->help("tavenrick-discovery") << std::flush;
      } else {
        out_ << root.get_formatter()->make_help(&root, "tavenrick-discovery", CLI::AppFormatMode::Normal)
             << std::flush;
      }
      return {};
    case CommandId::kRoot: {
      auto version = store_.GetBool(kKeyVersion);
      if (!version.ok()) return {version.error(), std::nullopt};
      if (*version) {
        out_ << version::String("tavenrick") << "\n" << std::flush;
        return {core::Error(), 0};
      }
      return {};
    }
  }
  return {};
}

}  // namespace app
