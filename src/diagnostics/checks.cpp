#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "core/duration.h"
#include "redact/redact.h"
#include "core/strings.h"
#include "core/task_group.h"
#include "diagnostics/internal/checks.h"
#include "diagnostics/pac.h"
#include "logging/log.h"
#include "pathtext/pathtext.h"
#include "platform/fs.h"
#include "platform/host_info.h"
#include "platform/localtime.h"
#include "platform/net.h"
#include "platform/environment.h"

namespace diagnostics {
namespace {

// One command section of an operating-system check file.
struct Section {
  const char* file;
  const char* title;
  std::string program;
  std::vector<std::string> args;
  RunMode mode;
};

std::vector<Section> WindowsSections(const std::string& logDir) {
  const std::string machinePolicy = "HKLM\\Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  const std::string userSettings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  const std::string userPolicy = "HKCU\\Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  const std::string processQuery =
      "Get-CimInstance Win32_Process | Select-Object ProcessId,Name,ExecutablePath,CommandLine | Format-List";
  const std::string serviceQuery =
      "Get-CimInstance Win32_Service | Select-Object Name,DisplayName,State,StartMode,PathName | Format-List";
  return {
      {"certificates.log", "Local Machine Root Store", "certutil.exe", {"-store", "Root"}, RunMode::kDirect},
      {"certificates.log", "Local Machine Intermediate CA Store", "certutil.exe", {"-store", "CA"}, RunMode::kDirect},
      {"certificates.log", "Current User Root Store", "certutil.exe", {"-user", "-store", "Root"}, RunMode::kUser},
      {"certificates.log", "Current User Intermediate CA Store", "certutil.exe", {"-user", "-store", "CA"},
       RunMode::kUser},
      {"proxy.log", "WinHTTP Proxy", "netsh.exe", {"winhttp", "show", "proxy"}, RunMode::kDirect},
      {"proxy.log", "WinHTTP Advanced Proxy", "netsh.exe", {"winhttp", "show", "advproxy"}, RunMode::kDirect},
      {"proxy.log", "Machine Proxy Policies", "reg.exe", {"query", machinePolicy, "/s"}, RunMode::kDirect},
      {"proxy.log", "Current User Internet Settings", "reg.exe", {"query", userSettings}, RunMode::kUser},
      {"proxy.log", "Current User Proxy Policies", "reg.exe", {"query", userPolicy, "/s"}, RunMode::kUser},
      {"processes.log", "Running Processes", "powershell.exe",
       {"-NoProfile", "-NonInteractive", "-Command", processQuery}, RunMode::kDirect},
      {"network_security.log", "Services", "powershell.exe",
       {"-NoProfile", "-NonInteractive", "-Command", serviceQuery}, RunMode::kDirect},
      {"network_security.log", "Network Configuration", "ipconfig.exe", {"/all"}, RunMode::kDirect},
      {"network_security.log", "Routes", "route.exe", {"print"}, RunMode::kDirect},
      {"network_security.log", "WFP State", "netsh.exe",
       {"wfp", "show", "state", "file=" + pathtext::AppendPath(logDir, "wfp-state.xml")}, RunMode::kDirect},
      {"network_security.log", "WFP Filters", "netsh.exe",
       {"wfp", "show", "filters", "file=" + pathtext::AppendPath(logDir, "wfp-filters.xml"), "verbose=on"}, RunMode::kDirect},
  };
}

std::vector<Section> UnixSections() {
  return {
      {"certificates.log", "System CA Certificates", "ls", {"-l", "/etc/ssl/certs"}, RunMode::kDirect},
      {"proxy.log", "System Environment", "cat", {"/etc/environment"}, RunMode::kDirect},
      {"proxy.log", "Desktop Proxy Settings", "gsettings", {"list-recursively", "org.gnome.system.proxy"},
       RunMode::kUser},
      {"processes.log", "Running Processes", "ps", {"-eo", "pid,user,comm,args"}, RunMode::kDirect},
      {"network_security.log", "Services", "systemctl", {"list-units", "--type=service", "--all", "--no-pager"},
       RunMode::kDirect},
      {"network_security.log", "Network Configuration", "ip", {"addr", "show"}, RunMode::kDirect},
      {"network_security.log", "Routes", "ip", {"route", "show"}, RunMode::kDirect},
      {"network_security.log", "IPv6 Routes", "ip", {"-6", "route", "show"}, RunMode::kDirect},
      {"network_security.log", "Firewall", "nft", {"list", "ruleset"}, RunMode::kDirect},
  };
}

// The operating-system sections of the host, in file and table order.
std::vector<Section> OSSections(const std::string& logDir) {
  if (platform::OSName() == "windows") return WindowsSections(logDir);
  return UnixSections();
}

// Program and arguments showing the route chosen for one address.
std::pair<std::string, std::vector<std::string>> RouteCommand(const std::string& address, bool ipv6) {
  if (platform::OSName() == "windows") {
    if (ipv6) return {"route.exe", {"print", "-6", address}};
    return {"route.exe", {"print", address}};
  }
  if (ipv6) return {"ip", {"-6", "route", "get", address}};
  return {"ip", {"route", "get", address}};
}

std::string HardwareAddrText(const std::vector<uint8_t>& hw) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < hw.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", hw[i]);
    if (i > 0) out += ':';
    out += buf;
  }
  return out;
}

std::string FlagsText(unsigned flags) {
  static const std::pair<unsigned, const char*> names[] = {
      {platform::kFlagUp, "up"},           {platform::kFlagBroadcast, "broadcast"},
      {platform::kFlagLoopback, "loopback"}, {platform::kFlagPointToPoint, "pointtopoint"},
      {platform::kFlagMulticast, "multicast"}, {platform::kFlagRunning, "running"},
  };
  std::vector<std::string> set;
  for (const auto& [bit, name] : names) {
    if (flags & bit) set.emplace_back(name);
  }
  return core::Join(set, "|");
}

// A proxy setting with its credentials redacted; a value given without a scheme
// ("user:pass@proxy:3128") is read as a URL all the same.
std::string RedactedProxyValue(std::string_view value) {
  if (value.find("://") != std::string_view::npos) return core::RedactText(value);
  constexpr std::string_view kScheme = "http://";
  return core::RedactText(std::string(kScheme) + std::string(value)).substr(kScheme.size());
}

// An IPv4 address in its usual text form (no colon); everything else is IPv6.
bool IsIPv6Text(const std::string& address) { return address.find(':') != std::string::npos; }

}  // namespace

std::string FormatLocalRFC3339(int64_t unixSeconds) {
  const platform::LocalTime t = platform::ToLocalTime(unixSeconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string out = buf;
  if (t.offsetSeconds == 0) return out + "Z";
  int off = t.offsetSeconds;
  char sign = '+';
  if (off < 0) {
    sign = '-';
    off = -off;
  }
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

void RunCheck(const std::string& logDir, const std::string& fileName, const Check& check) {
  const std::string path = pathtext::AppendPath(logDir, fileName.c_str());
  auto file = platform::RawFile::Open(path, platform::RawFile::Mode::kCreateTruncate, 0666);
  if (!file.ok()) {
    logging::Error("Unable to create diagnostic file", {{"path", path}, file.error()});
    return;
  }
  std::ostringstream out;
  const auto now = std::chrono::system_clock::now();
  out << "Generated: " << FormatLocalRFC3339(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())
      << "\n";
  out << std::string(60, '=') << "\n\n";
  core::Error err = check(out);
  if (err) {
    // An error may quote an address or a command's output: redacted like them.
    const std::string text = core::RedactText(err.Text());
    out << "\nERROR: " << text << "\n";
    logging::Warn("Diagnostic check failed", {{"log", fileName}, core::Error::New(text)});
  }
  // As with a stream, a failed write leaves a short file and is not reported.
  (void)file->Write(out.str());
  (void)file->Close();
}

void RunDiagnosticCommand(const core::Context& ctx, exec::Server* server, const RunCommandChanPtr& channel, std::ostream& out,
                          RunMode mode, std::string_view title, const std::string& executable,
                          const std::vector<std::string>& args) {
  out << "===== " << title << " =====\n";
  out << "Command: " << core::RedactText(executable) << " " << core::Join(core::RedactArgs(args), " ") << "\n\n";
  exec::RunCommand cmd;
  cmd.Cmd = executable;
  cmd.Args = args;
  cmd.runCommandChan = channel.get();
  if (mode == RunMode::kUser) {
    if (server == nullptr) return;
    if (core::Error err = cmd.Execute(ctx, server)) {
      out << "Execution Error: " << err.Text() << "\n";
      logging::Warn("Execution failed",
                    {{"command", core::RedactText(executable)}, {"args", core::RedactArgs(args)}, err});
    }
  } else {
    exec::CommandOutput res = exec::DoRunCommand(ctx, cmd);
    cmd.Stdout = std::move(res.Stdout);
    cmd.Stderr = std::move(res.Stderr);
    cmd.Err = std::move(res.Err);
  }
  // Process listings, proxy settings and every other output: credentials redacted.
  if (!cmd.Stdout.empty()) out << "STDOUT:\n" << core::RedactText(cmd.Stdout) << "\n";
  if (!cmd.Stderr.empty()) out << "STDERR:\n" << core::RedactText(cmd.Stderr) << "\n";
  if (!cmd.Err.empty()) out << "ERROR:\n" << core::RedactText(cmd.Err) << "\n";
  out << "\n";
}

void CheckConnectionRoutes(const core::Context& ctx, const std::vector<std::string>& addresses, exec::Server* server,
                           const RunCommandChanPtr& channel, std::ostream& out) {
  for (const std::string& address : addresses) {
    const bool v6 = IsIPv6Text(address);
    auto [program, args] = RouteCommand(address, v6);
    const std::string title = (v6 ? "IPv6 Route Selection: " : "Route Selection: ") + address;
    RunDiagnosticCommand(ctx, server, channel, out, RunMode::kDirect, title, program, args);
  }
}

core::Error CheckNetworkInterfaces(std::ostream& out) {
  auto ifaces = platform::Interfaces();
  if (!ifaces.ok()) return core::Wrap("unable to get network interfaces", ifaces.error());
  for (const platform::NetInterface& ni : *ifaces) {
    if (!(ni.flags & platform::kFlagUp)) continue;
    out << "Interface: " << ni.name << "\n";
    out << "  Index: " << ni.index << "\n";
    out << "  MTU: " << ni.mtu << "\n";
    out << "  Hardware Address: " << HardwareAddrText(ni.hardwareAddr) << "\n";
    out << "  Flags: " << FlagsText(ni.flags) << "\n";
    if (ni.addressesErr) {
      out << "  Addresses: ERROR: " << ni.addressesErr.Text() << "\n\n";
      continue;
    }
    out << "  Addresses:\n";
    for (const std::string& a : ni.addresses) out << "    - " << a << "\n";
    out << "\n";
  }
  return {};
}

void CheckProxyEnvironment(std::ostream& out) {
  out << "===== SERVICE ENVIRONMENT PROXY VARIABLES =====\n";
  for (const char* name :
       {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
    if (auto value = platform::LookupEnv(name)) out << name << "=" << RedactedProxyValue(*value) << "\n";
  }
  out << "\n";
}

void RunOSChecks(const core::Context& ctx, const std::string& connectionAddress, const std::string& logDir,
                 exec::Server* server, const RunCommandChanPtr& channel) {
  (void)connectionAddress;
  const std::vector<Section> sections = OSSections(logDir);
  core::TaskGroup group(ctx);
  for (const char* file : {"certificates.log", "proxy.log", "processes.log", "network_security.log"}) {
    group.Go([&, file](const core::Context& gctx) {
      RunCheck(logDir, file, [&](std::ostream& out) {
        for (const Section& s : sections) {
          if (std::string_view(s.file) != file) continue;
          RunDiagnosticCommand(gctx, server, channel, out, s.mode, s.title, s.program, s.args);
        }
        // The system bundle's subjects, read in-process: no helper program needed.
        if (std::string_view(file) == "certificates.log" && platform::OSName() != "windows") {
          return WriteCASubjects(out, SystemCABundlePath());
        }
        return core::Error();
      });
      return core::Error();
    });
  }
  (void)group.Wait();
}

void RedactWrittenFile(const std::string& path) {
  constexpr uint64_t kMaxBytes = 256ull << 20;
  auto text = platform::LocalFileSystem().ReadFile(path, kMaxBytes);
  if (!text.ok()) {
    // Unread, it could carry a credential into the bundle: it goes.
    if (!text.error().Is(platform::ErrNotExist())) {
      logging::Warn("Unable to redact diagnostic file. Removing it", {{"path", path}, text.error()});
      (void)platform::RemovePath(path);
    }
    return;
  }
  const std::string redacted = core::RedactText(*text);
  if (redacted == *text) return;
  if (core::Error err = platform::WriteFileAtomic(path, redacted)) {
    logging::Warn("Unable to redact diagnostic file. Removing it", {{"path", path}, err});
    (void)platform::RemovePath(path);
  }
}

void RunChecks(const core::Context& ctx, const RunChecksOptions& options) {
  const std::string& logDir = options.logDir;
  const std::string& connectionAddress = options.connectionAddress;
  const std::string& pacAddress = options.pacAddress;
  exec::Server* server = options.server;
  const RunCommandChanPtr& channel = options.channel;
  if (!pacAddress.empty()) {
    if (core::Error err = SavePAC(ctx, pacAddress, pathtext::AppendPath(logDir, "proxy.pac"))) {
      logging::Warn("Unable to save PAC", {core::Error::New(core::RedactText(err.Text()))});
    }
  }
  core::TaskGroup group(ctx);
  group.Go([&](const core::Context& gctx) {
    RunCheck(logDir, "connection.log", [&](std::ostream& out) {
      auto addrs = CheckConnection(gctx, connectionAddress, out);
      if (!addrs.ok()) return addrs.error();
      CheckConnectionRoutes(gctx, *addrs, server, channel, out);
      return core::Error();
    });
    return core::Error();
  });
  group.Go([&](const core::Context&) {
    RunCheck(logDir, "interfaces.log", [](std::ostream& out) { return CheckNetworkInterfaces(out); });
    return core::Error();
  });
  group.Go([&](const core::Context&) {
    RunCheck(logDir, "proxy_env.log", [](std::ostream& out) {
      CheckProxyEnvironment(out);
      return core::Error();
    });
    return core::Error();
  });
  group.Go([&](const core::Context& gctx) {
    RunOSChecks(gctx, connectionAddress, logDir, server, channel);
    return core::Error();
  });
  (void)group.Wait();
  // Files written by others (the PAC server, netsh) go into the bundle as they are.
  for (const char* written : {"proxy.pac", "wfp-state.xml", "wfp-filters.xml"}) {
    RedactWrittenFile(pathtext::AppendPath(logDir, written));
  }
}

}  // namespace diagnostics
