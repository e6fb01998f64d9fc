// The scan command: one lookup pass on this machine with probes read from a file (or
// the catalogue built into the executable), and the discovery report that a discover
// run would post, written as indented JSON with a short summary on standard error. No
// backend, no token, no lock, no data folder; it removes nothing.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "app/store.h"
#include "backend/records.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"

namespace platform {
class FileSystem;
class MachineFacts;
class ProcessLister;
}  // namespace platform

namespace app {

// The largest probes file the scan command reads.
inline constexpr uint64_t kMaxProbesFileBytes = 16u << 20;
// What the scan command reads from the store.
struct ScanCommandSettings {
  std::string probesPath;         // empty: the built-in catalogue
  std::string_view builtinProbes;  // the probe list run when no probes file is named
  std::string user;        // empty: the current user
  std::string outputPath;  // empty: standard output
  core::Duration scanThrottle{0};  // no pause unless one is given
  std::string logLevel;
};

// Reads the scan command's settings. The log level and the throttle count only when
// given on the command line or in the configuration file (else kScanDefaultLogLevel and
// no pause); the built-in probes are the catalogue of the executable. Fails when a value
// is malformed.
[[nodiscard]] core::Result<ScanCommandSettings> ReadScanSettings(const Store& store);

// Decodes a probe list as the backend serves it. Fails on anything that is not one. Pure.
[[nodiscard]] core::Result<backend::OSProbesList> DecodeProbes(std::string_view text);

// The report as indented JSON (the model codec's keys and values, two-space indent,
// final line break). Pure.
[[nodiscard]] core::Result<std::string> IndentedReport(const backend::AgentDiscovery& report);

// What the scan command uses of the machine: the probes file and the lookups' files,
// the lookups' process list, the user, host name and machine identifier, and the
// streams of the report and the summary. All borrowed; HostScanPlatform gives the
// host's, tests give fakes. The report file named by the settings is written to the
// host's file system.
struct ScanPlatform {
  const platform::FileSystem* fileSystem = nullptr;
  const platform::ProcessLister* processes = nullptr;
  const platform::MachineFacts* machine = nullptr;
  std::ostream* out = nullptr;  // the report when no output file is named
  std::ostream* err = nullptr;  // the summary
};

// The host's file system, process list and facts, with standard output and standard
// error.
ScanPlatform HostScanPlatform();

// Runs the scan command with `settings` on `on`: reads the probes file (none named:
// takes the built-in probes), runs one lookup pass (the machine's profiles, its
// processes) and writes the report of the settings' user (else the current user) and
// its summary. Returns its error (status 1): an unreadable or invalid probes file (or
// built-in list), an unknown user or host name, a report that cannot be written, or the
// end of `ctx` before the pass was over. Blocks.
[[nodiscard]] core::Error RunScan(const core::Context& ctx, const ScanCommandSettings& settings,
                                  const ScanPlatform& on);

// Reads the store's settings (their error: bad settings), sets up logging at their
// level on standard error, and runs the scan command on the host. Blocks.
[[nodiscard]] core::Error RunScan(const core::Context& ctx, const Store& store);

}  // namespace app
