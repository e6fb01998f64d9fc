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
#include "scanner/scanner.h"

namespace app {

core::Result<ScanCommandSettings> ReadScanSettings(const Store& store) {
  ScanCommandSettings s;
  s.probesPath = store.GetString(kKeyProbes);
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

backend::AgentDiscovery LookupReport(const core::Context& ctx, const LookupRequest& request) {
  scanner::ScannerOptions options;
  options.hostname = request.hostname;
  options.machineID = request.machineID;
  options.scanThrottle = request.scanThrottle;
  scanner::Scanner s(std::move(options));
  return s.ScanOnce(ctx, request.probes, request.user);
}

core::Error RunScan(const core::Context& ctx, const Store& store, const ScanDeps& deps) {
  auto settings = ReadScanSettings(store);
  if (!settings.ok()) return settings.error();
  const ScanCommandSettings& s = *settings;
  deps.configureLogging(s.logLevel);
  logging::SetDefault(logging::Default()->With({{"cmd", "scan"}}));

  // The built-in catalogue goes through the same decoder as a file.
  std::string text(deps.builtinProbes);
  std::string source = "built-in probes";
  if (!s.probesPath.empty()) {
    auto read = deps.readFile(s.probesPath, kMaxProbesFileBytes);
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
    auto current = deps.currentUser();
    if (!current.ok()) return core::Wrap("unable to retrieve current user", current.error());
    user = *current;
  }
  if (user.empty()) return core::Error::New("current user has an empty username");
  auto hostname = deps.hostName();
  if (!hostname.ok()) return core::Wrap("unable to get hostname", hostname.error());
  std::string machineID;
  if (auto id = deps.machineID(); id.ok()) {
    machineID = *id;
  } else {
    logging::Warn("Unable to retrieve machine ID", {{"err", id.error()}});
  }

  logging::Info("Starting local scan", {{"username", user}, {"scan-throttle", core::FormatDuration(s.scanThrottle)}});
  backend::AgentDiscovery report =
      deps.lookup(ctx, LookupRequest{std::move(*probes), user, *hostname, machineID, s.scanThrottle});
  // An interrupted pass would print a report that looks complete.
  if (core::Error err = ctx.Err()) return core::Wrap("scan stopped before the lookup pass ended", err);

  auto json = IndentedReport(report);
  if (!json.ok()) return json.error();
  if (s.outputPath.empty()) {
    *deps.out << *json << std::flush;
  } else if (core::Error err = deps.writeFile(s.outputPath, *json)) {
    return core::Wrap("unable to write report to '" + s.outputPath + "'", err);
  }
  *deps.err << SummaryText(*json) << std::flush;
  return core::Error();
}

ScanDeps DefaultScanDeps() {
  ScanDeps d;
  d.configureLogging = [](const std::string& level) { (void)logging::Configure(level, true, ".scan"); };
  d.readFile = [](const std::string& path, uint64_t maxBytes) {
    return platform::LocalFileSystem().ReadFile(path, maxBytes);
  };
  d.builtinProbes = BuiltinCatalogue();
  d.currentUser = [] { return platform::CurrentUserName(); };
  d.hostName = [] { return platform::HostName(); };
  // The machine of the system root ("SystemDrive", the host's "/" when unset).
  d.machineID = [] { return platform::MachineID(scanner::SystemDriveRoot()); };
  d.lookup = LookupReport;
  d.writeFile = [](const std::string& path, const std::string& text) -> core::Error {
    auto file = platform::RawFile::Open(path, platform::RawFile::Mode::kCreateTruncate, 0666);
    if (!file.ok()) return file.error();
    core::Error err = file->Write(text);
    if (core::Error closeErr = file->Close(); !err) err = closeErr;
    return err;
  };
  d.out = &std::cout;
  d.err = &std::cerr;
  return d;
}

core::Error RunScan(const core::Context& ctx, const Store& store) { return RunScan(ctx, store, DefaultScanDeps()); }

}  // namespace app
