// The scan command: one lookup pass on this machine with probes read from a file (or
// the catalogue built into the executable), and the discovery report that a discover
// run would post, written as indented JSON with a short summary on standard error. No
// backend, no token, no lock, no data folder; it removes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "app/store.h"
#include "backend/records.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"

namespace app {

// The largest probes file the scan command reads.
inline constexpr uint64_t kMaxProbesFileBytes = 16u << 20;
// What the scan command reads from the store.
struct ScanCommandSettings {
  std::string probesPath;  // empty: the built-in catalogue
  std::string user;        // empty: the current user
  std::string outputPath;  // empty: standard output
  core::Duration scanThrottle{0};  // no pause unless one is given
  std::string logLevel;
};

// Reads the scan command's settings. The log level and the throttle count only when
// given on the command line or in the configuration file (else kScanDefaultLogLevel and
// no pause). Fails when a value is malformed.
[[nodiscard]] core::Result<ScanCommandSettings> ReadScanSettings(const Store& store);

// Decodes a probe list as the backend serves it. Fails on anything that is not one. Pure.
[[nodiscard]] core::Result<backend::OSProbesList> DecodeProbes(std::string_view text);

// The report as indented JSON (the model codec's keys and values, two-space indent,
// final line break). Pure.
[[nodiscard]] core::Result<std::string> IndentedReport(const backend::AgentDiscovery& report);

// What one lookup of the scan command is given: the probes, the user to report for, the
// report header and the pause between scan actions.
struct LookupRequest {
  backend::OSProbesList probes;
  std::string user;
  std::string hostname;
  std::string machineID;
  core::Duration scanThrottle{0};
};

// Runs one lookup pass over the request's probes and builds the report of its user;
// with nothing found, a report holding only the header. Blocks.
backend::AgentDiscovery LookupReport(const core::Context& ctx, const LookupRequest& request);

// What the command body uses from the machine; tests replace them.
struct ScanDeps {
  std::function<void(const std::string& level)> configureLogging;
  // Reads a regular file of at most `maxBytes`.
  std::function<core::Result<std::string>(const std::string& path, uint64_t maxBytes)> readFile;
  // The probe list run when no probes file is named.
  std::string_view builtinProbes;
  std::function<core::Result<std::string>()> currentUser;
  std::function<core::Result<std::string>()> hostName;
  std::function<core::Result<std::string>()> machineID;
  std::function<backend::AgentDiscovery(const core::Context&, const LookupRequest&)> lookup;
  std::function<core::Error(const std::string& path, const std::string& text)> writeFile;
  std::ostream* out = nullptr;  // the report when no output file is named
  std::ostream* err = nullptr;  // the summary
};

// The real facilities, with standard output and standard error.
ScanDeps DefaultScanDeps();

// Runs the scan command with the store's settings: the probes file named, else the
// built-in probes. Returns its error (status 1): bad settings, an unreadable or invalid
// probes file (or built-in list), an unknown user or host name, a
// report that cannot be written, or the end of `ctx` before the pass was over. Blocks.
[[nodiscard]] core::Error RunScan(const core::Context& ctx, const Store& store);
[[nodiscard]] core::Error RunScan(const core::Context& ctx, const Store& store, const ScanDeps& deps);

}  // namespace app
