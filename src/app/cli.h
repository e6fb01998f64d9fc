// The command tree: the root command "tavenrick-discovery" and its `discover`, `scan`
// and `help` commands, their flags, and the order in which a parsed command runs
// (initializer, flag binding, body).
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/store.h"
#include "core/context.h"
#include "core/error.h"

namespace app {

enum class CommandId { kRoot, kDiscover, kScan, kHelp };

// What executing the command tree asks of the process.
struct ExecResult {
  core::Error err;                // the command failed
  std::optional<int> exitStatus;  // the process is to end now with this status
};

// The command tree as the process host uses it.
class Commands {
 public:
  virtual ~Commands() = default;
  // The command that `args` (without the program name) select; flags and their values
  // are skipped, nothing is parsed or run.
  virtual CommandId Find(const std::vector<std::string>& args) const = 0;
  // Parses `args`, runs the initializer, the flag binding and the chosen body with `ctx`.
  // Blocks until the body returns.
  virtual ExecResult Execute(const core::Context& ctx, const std::vector<std::string>& args) = 0;
};

// The log level of the scan command when none is given on its command line.
inline constexpr const char* kScanDefaultLogLevel = "warn";

// The parsed values the initializer works from.
struct InitInputs {
  std::string logLevel;
  bool noLogFile = false;
  std::string configPath;
  std::string configName;
  // False for a command that must leave the data and configuration folders as they are.
  bool createDirs = true;
};

// Runs after parsing and before the hooks; returns a status when the process is to end.
using InitializerFunc = std::function<std::optional<int>(Store&, const InitInputs&)>;
// The discover command's body: returns its error (cancellation is not an error).
using DiscoverFunc = std::function<core::Error(const core::Context&, const Store&)>;
// The scan command's body: returns its error.
using ScanFunc = std::function<core::Error(const core::Context&, const Store&)>;

class CommandTree : public Commands {
 public:
  // `out` receives the help and version texts. Without `scan`, the scan command does
  // nothing.
  CommandTree(InitializerFunc init, DiscoverFunc discover, std::ostream& out, ScanFunc scan = nullptr);

  CommandId Find(const std::vector<std::string>& args) const override;
  ExecResult Execute(const core::Context& ctx, const std::vector<std::string>& args) override;

  // The process's configuration store (written during Execute, read afterwards).
  Store& ConfigStore() { return store_; }

 private:
  InitializerFunc init_;
  DiscoverFunc discover_;
  ScanFunc scan_;
  std::ostream& out_;
  Store store_;
};

}  // namespace app
