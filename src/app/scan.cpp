#include "app/scan.h"

#include <cerrno>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/builtin_catalogue.h"
#include "app/cli.h"
#include "app/summary.h"
#include "backend/config.h"
#include "backend/read.h"
#include "core/duration.h"
#include "jsonmodel/codec.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/processes.h"
#include "scanner/scanner.h"

namespace app {

core::Result<ScanCommandSettings> ReadScanSettings(const Store& store) {
  ScanCommandSettings s;
  s.probesPath = store.GetString(kKeyProbes);
  s.builtinProbes = BuiltinCatalogue();
  s.user = store.GetString(kKeyUser);
  s.outputPath = store.GetString(kKeyOutput);
  if (store.GivenOnCommandLine(kKeyScanThrottle) || store.InConfigFile(kKeyScanThrottle)) {
    auto d = store.GetDuration(kKeyScanThrottle);
    if (!d.ok()) return d.error();
    s.scanThrottle = *d;
  }
  s.logLevel = kScanDefaultLogLevel;
  if (store.GivenOnCommandLine(kKeyLogLevel) || store.InConfigFile(kKeyLogLevel)) {
    s.logLevel = store.GetString(kKeyLogLevel);
  }
  return s;
}

core::Result<backend::OSProbesList> DecodeProbes(std::string_view text) {
  backend::OSProbesList probes;
  if (core::Error err = backend::ReadResponse(text, &probes)) return err;
  return probes;
}

core::Result<std::string> IndentedReport(const backend::AgentDiscovery& report) {
  auto compact = jsonmodel::Encode(jsonmodel::kContentTypeJSON, report);
  if (!compact.ok()) return compact.error();
  // The codec writes keys in ascending order; the ordered tree keeps that order.
  auto tree = nlohmann::ordered_json::parse(*compact, nullptr, false);
  if (tree.is_discarded()) return core::Error::New("unable to indent the encoded report");
  return tree.dump(2) + "\n";
}

namespace {

// Writes `text` to `path`, created (permission mode 0666 less the umask) or emptied.
core::Error WriteReportFile(const std::string& path, const std::string& text) {
  auto file = platform::RawFile::Open(path, platform::RawFile::Mode::kCreateTruncate, 0666);
  if (!file.ok()) return file.error();
  core::Error err = file->Write(text);
  if (core::Error closeErr = file->Close(); !err) err = closeErr;
  return err;
}

}  // namespace

core::Error RunScan(const core::Context& ctx, const ScanCommandSettings& s, const ScanPlatform& on) {
  // The built-in catalogue goes through the same decoder as a file.
  std::string text(s.builtinProbes);
  std::string source = "built-in probes";
  if (!s.probesPath.empty()) {
    auto read = on.fileSystem->ReadFile(s.probesPath, kMaxProbesFileBytes);
    if (!read.ok()) return core::Wrap("unable to read probes file '" + s.probesPath + "'", read.error());
    text = std::move(*read);
    source = "probes file '" + s.probesPath + "'";
  }
  auto probes = DecodeProbes(text);
  if (!probes.ok()) return core::Wrap("unable to decode " + source, probes.error());
  if (probes->empty()) logging::Warn("No probes in the probes file", {{"path", s.probesPath}});
  logging::Debug("Probes to run", {{"source", source}, {"count", probes->size()}});

  std::string user = s.user;
  if (user.empty()) {
    auto current = on.machine->CurrentUserName();
    if (!current.ok()) return core::Wrap("unable to retrieve current user", current.error());
    user = *current;
  }
  if (user.empty()) return core::Error::New("current user has an empty username");
  auto hostname = on.machine->HostName();
  if (!hostname.ok()) return core::Wrap("unable to get hostname", hostname.error());
  std::string machineID;
  // The machine of the system root ("SystemDrive", the host's "/" when unset).
  if (auto id = on.machine->MachineID(scanner::SystemDriveRoot()); id.ok()) {
    machineID = *id;
  } else {
    logging::Warn("Unable to retrieve machine ID", {{"err", id.error()}});
  }

  logging::Info("Starting local scan", {{"username", user}, {"scan-throttle", core::FormatDuration(s.scanThrottle)}});
  scanner::ScannerOptions options;
  options.hostname = *hostname;
  options.machineID = machineID;
  options.scanThrottle = s.scanThrottle;
  options.fileSystem = on.fileSystem;
  options.processLister = on.processes;
  scanner::Scanner lookups(std::move(options));
  backend::AgentDiscovery report = lookups.ScanOnce(ctx, *probes, user);
  // An interrupted pass would print a report that looks complete.
  if (core::Error err = ctx.Err()) return core::Wrap("scan stopped before the lookup pass ended", err);

  auto json = IndentedReport(report);
  if (!json.ok()) return json.error();
  if (s.outputPath.empty()) {
    *on.out << *json << std::flush;
  } else if (core::Error err = WriteReportFile(s.outputPath, *json)) {
    return core::Wrap("unable to write report to '" + s.outputPath + "'", err);
  }
  *on.err << SummaryText(*json) << std::flush;
  return core::Error();
}

ScanPlatform HostScanPlatform() {
  return ScanPlatform{.fileSystem = &platform::LocalFileSystem(),
                      .processes = &platform::SystemProcessLister(),
                      .machine = &platform::LocalMachine(),
                      .out = &std::cout,
                      .err = &std::cerr};
}

core::Error RunScan(const core::Context& ctx, const Store& store) {
  auto settings = ReadScanSettings(store);
  if (!settings.ok()) return settings.error();
  (void)logging::Configure(settings->logLevel, true, ".scan");
  logging::SetDefault(logging::Default()->With({{"cmd", "scan"}}));
  return RunScan(ctx, *settings, HostScanPlatform());
}

}  // namespace app
