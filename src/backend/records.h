// The records exchanged with the backend: the agent configuration and OS probes
// fetched at start, the discovery report, the agent status sent by the liveness
// pinger, and the uploaded log bundle. Each record's field table (JSON key, mark,
// member) is declared once below and drives encoding, decoding and response reading.
//
// Records are plain values: references to other records are std::optional members
// owned by the record, lists and maps are owned, so copying a record copies it deeply.
// They are not synchronised; copy a record before changing one another thread reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "jsonmodel/model.h"

namespace backend {

// The model vocabulary the records below are written in.
using jsonmodel::Bytes;
using jsonmodel::Field;
using jsonmodel::Instant;
using jsonmodel::List;
using jsonmodel::OmitEmpty;
using jsonmodel::TextMap;

// Enumerated text values. The sets are those the backend documents; nothing checks a
// value against its set.
using AgentStatusValue = std::string;
inline constexpr char AgentStatusAlive[] = "Alive";
inline constexpr char AgentStatusPaused[] = "Paused";
inline constexpr char AgentStatusError[] = "Error";
inline constexpr char AgentStatusStopped[] = "Stopped";

using AgentConfigLogLevelValue = std::string;
inline constexpr char AgentConfigLogLevelInfo[] = "Info";
inline constexpr char AgentConfigLogLevelWarn[] = "Warn";
inline constexpr char AgentConfigLogLevelError[] = "Error";
inline constexpr char AgentConfigLogLevelDebug[] = "Debug";

using AgentConfigReleaseTrainValue = std::string;
inline constexpr char AgentConfigReleaseTrainManual[] = "Manual";
inline constexpr char AgentConfigReleaseTrainSpecificVersion[] = "SpecificVersion";
inline constexpr char AgentConfigReleaseTrainStable[] = "Stable";
inline constexpr char AgentConfigReleaseTrainStableMinusN[] = "StableMinusN";
inline constexpr char AgentConfigReleaseTrainUnstable[] = "Unstable";

using AgentConfigDNSMonitorPolicyValue = std::string;
inline constexpr char AgentConfigDNSMonitorPolicyWarn[] = "Warn";
inline constexpr char AgentConfigDNSMonitorPolicyEnforce[] = "Enforce";

using OSProbeTypeValue = std::string;
inline constexpr char OSProbeTypeApp[] = "App";
inline constexpr char OSProbeTypeMCP[] = "MCP";
inline constexpr char OSProbeTypePluginBrowser[] = "PluginBrowser";
inline constexpr char OSProbeTypePluginIDE[] = "PluginIDE";
inline constexpr char OSProbeTypeProcess[] = "Process";
inline constexpr char OSProbeTypeSkill[] = "Skill";

using AgentDiscoveredAppTypeValue = std::string;
inline constexpr char AgentDiscoveredAppTypeIDE[] = "IDE";
inline constexpr char AgentDiscoveredAppTypeBrowser[] = "Browser";
inline constexpr char AgentDiscoveredAppTypeNative[] = "Native";

using AgentDiscoveredMCPTypeValue = std::string;
inline constexpr char AgentDiscoveredMCPTypeLocal[] = "Local";
inline constexpr char AgentDiscoveredMCPTypeContainer[] = "Container";
inline constexpr char AgentDiscoveredMCPTypeRemote[] = "Remote";

using LogBundleTypeValue = std::string;
inline constexpr char LogBundleTypeAgent[] = "Agent";

using PrincipalAuthTypeValue = std::string;
inline constexpr char PrincipalAuthTypeCertificate[] = "Certificate";
inline constexpr char PrincipalAuthTypeUserToken[] = "UserToken";
inline constexpr char PrincipalAuthTypeAppToken[] = "AppToken";
inline constexpr char PrincipalAuthTypeHostname[] = "Hostname";
inline constexpr char PrincipalAuthTypeToken[] = "Token";
inline constexpr char PrincipalAuthTypeComponentToken[] = "ComponentToken";
inline constexpr char PrincipalAuthTypeExternal[] = "External";

using PrincipalTypeValue = std::string;
inline constexpr char PrincipalTypeUser[] = "User";
inline constexpr char PrincipalTypeApp[] = "App";
inline constexpr char PrincipalTypeExternal[] = "External";

// ---------------------------------------------------------------------------------
// Nested records.

// A port range the network driver listens on.
struct DriverPortRange {
  int64_t End = 0;
  int64_t Start = 0;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const DriverPortRange&) const = default;
};

// HTTP Basic credentials for the tunnel's proxy.
struct TunnelProxyAuthBasic {
  std::string Password;
  std::string Username;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const TunnelProxyAuthBasic&) const = default;
};

// Credentials for the tunnel's proxy.
struct TunnelProxyAuth {
  std::optional<TunnelProxyAuthBasic> Basic;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const TunnelProxyAuth&) const = default;
};

// One MCP server found.
struct AgentDiscoveredMCP {
  List<std::string> Args;
  std::string Command;
  TextMap Env;
  std::string Name;
  std::string PluginID;
  AgentDiscoveredMCPTypeValue Type;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const AgentDiscoveredMCP&) const = default;
};

// One agent skill found.
struct AgentDiscoveredSkill {
  std::string Name;
  std::string Path;
  std::string Repo;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const AgentDiscoveredSkill&) const = default;
};

// One application found.
struct AgentDiscoveredApp {
  List<AgentDiscoveredMCP> MCPServers;
  std::string Name;
  std::string PathInstall;
  List<std::string> Plugins;
  List<AgentDiscoveredSkill> Skills;
  AgentDiscoveredAppTypeValue Type;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const AgentDiscoveredApp&) const = default;
};

struct PrincipalApp {
  std::string Component;
  List<std::string> Labels;
  std::string Name;
  List<std::string> UserClaims;
  std::string Username;
  std::string WorkloadGroupHash;
  std::string WorkloadGroupLabel;
  std::string WorkloadGroupSetHash;
  std::string WorkloadGroupSetLabel;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const PrincipalApp&) const = default;
  // "<principalapp:>".
  std::string String() const;
};

struct PrincipalExternal {
  List<std::string> UserClaims;
  std::string Username;
  std::string WorkloadGroupHash;
  std::string WorkloadGroupLabel;
  std::string WorkloadGroupSetHash;
  std::string WorkloadGroupSetLabel;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const PrincipalExternal&) const = default;
  // "<principalexternal:>".
  std::string String() const;
};

struct PrincipalUser {
  std::string Name;
  bool Untrusted = false;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const PrincipalUser&) const = default;
  // "<principaluser:>".
  std::string String() const;
};

// The identity behind a request. This system only sends the empty principal.
struct Principal {
  std::string IP;
  std::optional<PrincipalApp> App;
  PrincipalAuthTypeValue AuthType;
  List<std::string> Claims;
  std::optional<PrincipalExternal> External;
  List<std::string> Teams;
  std::string TokenID;
  std::string TokenName;
  PrincipalTypeValue Type;
  std::optional<PrincipalUser> User;
  int64_t ModelVersion = 0;  // never encoded

  bool operator==(const Principal&) const = default;
  // "<principal:>".
  std::string String() const;
  Principal DeepCopy() const { return *this; }
  void DeepCopyInto(Principal* out) const { *out = *this; }
};

// ---------------------------------------------------------------------------------
// Top-level records.

// The agent configuration.
struct AgentConfig {
  bool DNSMonitorDisabled = false;
  AgentConfigDNSMonitorPolicyValue DNSMonitorPolicy;
  std::string ID;
  bool AttendedUpgrades = false;
  bool BlockTrafficOnFailure = false;
  std::string ConfigRefreshInterval;
  Instant CreateTime;
  std::string Description;
  std::string DiagnosticUploadDeadline;
  bool DiagnosticUploadDisabled = false;
  bool DomainDiscoveryDisabled = false;
  std::string DomainReportInterval;
  bool DriverDNSHTTPSBlockDisabled = false;
  bool DriverEnabled = false;
  std::string DriverExcludeAddressTimeout;
  List<std::string> DriverExcludedAddresses;
  List<std::string> DriverExcludedProcesses;
  List<DriverPortRange> DriverPortRanges;
  bool DriverQUICBlockDisabled = false;
  bool EmergencyPauseEnabled = false;
  List<std::string> EndpointPolicies;
  std::string EndpointPolicyComputed;
  std::string ImportHash;
  std::string ImportLabel;
  std::string ListeningPort;
  AgentConfigLogLevelValue LogLevel;
  bool ManagedCADisabled = false;
  bool MetricsEnabled = false;
  std::string Name;
  std::string Namespace;
  std::string PacName;
  bool PauseEnabled = false;
  std::string PingInterval;
  int64_t Priority = 0;
  AgentConfigReleaseTrainValue ReleaseTrain;
  int64_t ReleaseTrainOffset = 0;
  std::string ReleaseTrainVersion;
  bool ScanDisabled = false;
  List<AgentDiscoveredApp> ScanInstalledApps;
  std::string ScanInterval;
  std::string ScanReportInterval;
  List<std::string> ScanRunningProcesses;
  std::string ScanThrottle;
  List<List<std::string>> Subject;
  bool SystemProxyManagementDisabled = false;
  bool SystrayGUIHide = false;
  std::string TokenTTLFetchInterval;
  std::string TokenValidity;
  bool TunnelEnabled = false;
  std::optional<backend::TunnelProxyAuth> TunnelProxyAuth;
  TextMap TunnelProxyHeaders;
  std::string TunnelProxyURL;
  Instant UpdateTime;
  bool UseDynamicPort = false;

  // Storage bookkeeping, never encoded.
  int64_t ModelVersion = 0;
  int64_t ZHash = 0;
  int64_t Zone = 0;

  bool operator==(const AgentConfig&) const = default;
  // "<agentconfig:ID>".
  std::string String() const;
  // A copy sharing nothing with this configuration.
  AgentConfig DeepCopy() const { return *this; }
  // Overwrites *out with a copy sharing nothing with this configuration.
  void DeepCopyInto(AgentConfig* out) const { *out = *this; }
};

// One rule of what to look for on the machine.
struct OSProbe {
  std::string ID;
  List<std::string> Aliases;
  std::string AssociatedAppName;
  Instant CreateTime;
  std::string Description;
  std::string FileContentMatch;
  std::string ImportHash;
  std::string ImportLabel;
  std::string Name;
  std::string Namespace;
  List<std::string> Paths;
  bool Propagate = false;
  OSProbeTypeValue Type;
  Instant UpdateTime;

  // Storage bookkeeping, never encoded.
  int64_t ModelVersion = 0;
  int64_t ZHash = 0;
  int64_t Zone = 0;

  bool operator==(const OSProbe&) const = default;
  // "<osprobe:ID>".
  std::string String() const;
  OSProbe DeepCopy() const { return *this; }
  void DeepCopyInto(OSProbe* out) const { *out = *this; }
};

// An ordered list of probes; on the wire a JSON array of probe objects.
using OSProbesList = List<OSProbe>;

// The text forms of the probes, "[<osprobe:a> <osprobe:b>]", as log records show a list.
std::string String(const OSProbesList& probes);

// The discovery report of one user on one machine.
struct AgentDiscovery {
  std::string ID;
  std::string OS;
  std::string Hostname;
  std::string ImportHash;
  std::string ImportLabel;
  List<AgentDiscoveredApp> InstalledApps;
  std::string MachineID;
  std::string Namespace;
  std::optional<backend::Principal> Principal;
  List<std::string> RunningProcesses;
  std::string Username;

  // Storage bookkeeping, never encoded.
  int64_t ModelVersion = 0;

  bool operator==(const AgentDiscovery&) const = default;
  // "<agentdiscovery:ID>".
  std::string String() const;
  AgentDiscovery DeepCopy() const { return *this; }
  void DeepCopyInto(AgentDiscovery* out) const { *out = *this; }
};

// The status of a running agent, the body of a liveness ping.
struct Agent {
  std::string ID;
  std::optional<backend::AgentConfig> AgentConfig;
  std::string CurrentVersion;
  std::string Hostname;
  std::string ImportHash;
  std::string ImportLabel;
  bool IsZUNOReachable = false;
  bool IsZUNOTrusted = false;
  bool ManagedCAState = false;
  List<std::string> ManagedInterfaces;
  std::string Namespace;
  Instant Ping;
  std::optional<backend::Principal> Principal;
  Instant Start;
  AgentStatusValue Status;
  std::string StatusMessage;
  bool SystemProxyManagementState = false;

  // Storage bookkeeping, never encoded.
  int64_t ModelVersion = 0;
  int64_t ZHash = 0;
  int64_t Zone = 0;

  bool operator==(const Agent&) const = default;
  // "<agent:ID>".
  std::string String() const;
  Agent DeepCopy() const { return *this; }
  void DeepCopyInto(Agent* out) const { *out = *this; }
};

// An uploaded log archive.
struct LogBundle {
  std::string ID;
  Instant CreateTime;
  Bytes Data;
  std::string Hostname;
  std::string Name;
  std::string Namespace;
  LogBundleTypeValue Type;
  Instant UpdateTime;

  // Storage bookkeeping, never encoded.
  int64_t ModelVersion = 0;
  int64_t ZHash = 0;
  int64_t Zone = 0;

  bool operator==(const LogBundle&) const = default;
  // "<logbundle:ID>".
  std::string String() const;
  LogBundle DeepCopy() const { return *this; }
  void DeepCopyInto(LogBundle* out) const { *out = *this; }
};

// ---------------------------------------------------------------------------------
// Constructors with the backend's defaults.

// DNSMonitorPolicy "Warn", ConfigRefreshInterval "1h", DiagnosticUploadDeadline "4h",
// DomainReportInterval "10m", DriverExcludeAddressTimeout "1h", ListeningPort "8081",
// LogLevel "Info", PingInterval "6h", ReleaseTrain "Stable", ScanInterval "5m",
// ScanReportInterval "12h", ScanThrottle "50ms", TokenTTLFetchInterval "4h",
// TokenValidity "48h"; empty (present) lists and header map; ModelVersion 1.
AgentConfig NewAgentConfig();
// ManagedInterfaces an empty list; ModelVersion 1.
Agent NewAgent();
// Principal from NewPrincipal, RunningProcesses an empty list; ModelVersion 1.
AgentDiscovery NewAgentDiscovery();
// Claims and Teams empty lists; ModelVersion 1.
Principal NewPrincipal();
// Type "Agent", Data empty; ModelVersion 1.
LogBundle NewLogBundle();

// ---------------------------------------------------------------------------------
// Field tables, keys in ascending byte order. Members not listed are never encoded.

constexpr auto ModelFields(const DriverPortRange*) {
  using R = DriverPortRange;
  return std::make_tuple(Field("end", &R::End), Field("start", &R::Start));
}

constexpr auto ModelFields(const TunnelProxyAuthBasic*) {
  using R = TunnelProxyAuthBasic;
  return std::make_tuple(Field("password", &R::Password), Field("username", &R::Username));
}

constexpr auto ModelFields(const TunnelProxyAuth*) {
  using R = TunnelProxyAuth;
  return std::make_tuple(Field("basic", &R::Basic));
}

constexpr auto ModelFields(const AgentDiscoveredMCP*) {
  using R = AgentDiscoveredMCP;
  return std::make_tuple(Field("args", &R::Args, OmitEmpty), Field("command", &R::Command, OmitEmpty),
                         Field("env", &R::Env, OmitEmpty), Field("name", &R::Name),
                         Field("pluginID", &R::PluginID, OmitEmpty), Field("type", &R::Type));
}

constexpr auto ModelFields(const AgentDiscoveredSkill*) {
  using R = AgentDiscoveredSkill;
  return std::make_tuple(Field("name", &R::Name), Field("path", &R::Path), Field("repo", &R::Repo, OmitEmpty));
}

constexpr auto ModelFields(const AgentDiscoveredApp*) {
  using R = AgentDiscoveredApp;
  return std::make_tuple(Field("MCPServers", &R::MCPServers, OmitEmpty), Field("name", &R::Name, OmitEmpty),
                         Field("pathInstall", &R::PathInstall, OmitEmpty), Field("plugins", &R::Plugins, OmitEmpty),
                         Field("skills", &R::Skills, OmitEmpty), Field("type", &R::Type));
}

constexpr std::string_view ModelIdentity(const PrincipalApp*) { return "principalapp"; }
constexpr auto ModelFields(const PrincipalApp*) {
  using R = PrincipalApp;
  return std::make_tuple(Field("component", &R::Component, OmitEmpty), Field("labels", &R::Labels, OmitEmpty),
                         Field("name", &R::Name, OmitEmpty), Field("userClaims", &R::UserClaims, OmitEmpty),
                         Field("username", &R::Username, OmitEmpty),
                         Field("workloadGroupHash", &R::WorkloadGroupHash, OmitEmpty),
                         Field("workloadGroupLabel", &R::WorkloadGroupLabel, OmitEmpty),
                         Field("workloadGroupSetHash", &R::WorkloadGroupSetHash, OmitEmpty),
                         Field("workloadGroupSetLabel", &R::WorkloadGroupSetLabel, OmitEmpty));
}

constexpr std::string_view ModelIdentity(const PrincipalExternal*) { return "principalexternal"; }
constexpr auto ModelFields(const PrincipalExternal*) {
  using R = PrincipalExternal;
  return std::make_tuple(Field("userClaims", &R::UserClaims, OmitEmpty), Field("username", &R::Username, OmitEmpty),
                         Field("workloadGroupHash", &R::WorkloadGroupHash, OmitEmpty),
                         Field("workloadGroupLabel", &R::WorkloadGroupLabel, OmitEmpty),
                         Field("workloadGroupSetHash", &R::WorkloadGroupSetHash, OmitEmpty),
                         Field("workloadGroupSetLabel", &R::WorkloadGroupSetLabel, OmitEmpty));
}

constexpr std::string_view ModelIdentity(const PrincipalUser*) { return "principaluser"; }
constexpr auto ModelFields(const PrincipalUser*) {
  using R = PrincipalUser;
  return std::make_tuple(Field("name", &R::Name), Field("untrusted", &R::Untrusted));
}

constexpr std::string_view ModelIdentity(const Principal*) { return "principal"; }
constexpr auto ModelFields(const Principal*) {
  using R = Principal;
  return std::make_tuple(Field("IP", &R::IP, OmitEmpty), Field("app", &R::App, OmitEmpty),
                         Field("authType", &R::AuthType), Field("claims", &R::Claims, OmitEmpty),
                         Field("external", &R::External, OmitEmpty), Field("teams", &R::Teams, OmitEmpty),
                         Field("tokenID", &R::TokenID), Field("tokenName", &R::TokenName), Field("type", &R::Type),
                         Field("user", &R::User, OmitEmpty));
}

constexpr std::string_view ModelIdentity(const AgentConfig*) { return "agentconfig"; }
constexpr auto ModelFields(const AgentConfig*) {
  using R = AgentConfig;
  return std::make_tuple(
      Field("DNSMonitorDisabled", &R::DNSMonitorDisabled), Field("DNSMonitorPolicy", &R::DNSMonitorPolicy),
      Field("ID", &R::ID, OmitEmpty), Field("attendedUpgrades", &R::AttendedUpgrades),
      Field("blockTrafficOnFailure", &R::BlockTrafficOnFailure),
      Field("configRefreshInterval", &R::ConfigRefreshInterval), Field("createTime", &R::CreateTime),
      Field("description", &R::Description), Field("diagnosticUploadDeadline", &R::DiagnosticUploadDeadline),
      Field("diagnosticUploadDisabled", &R::DiagnosticUploadDisabled),
      Field("domainDiscoveryDisabled", &R::DomainDiscoveryDisabled),
      Field("domainReportInterval", &R::DomainReportInterval),
      Field("driverDNSHTTPSBlockDisabled", &R::DriverDNSHTTPSBlockDisabled),
      Field("driverEnabled", &R::DriverEnabled),
      Field("driverExcludeAddressTimeout", &R::DriverExcludeAddressTimeout),
      Field("driverExcludedAddresses", &R::DriverExcludedAddresses),
      Field("driverExcludedProcesses", &R::DriverExcludedProcesses),
      Field("driverPortRanges", &R::DriverPortRanges), Field("driverQUICBlockDisabled", &R::DriverQUICBlockDisabled),
      Field("emergencyPauseEnabled", &R::EmergencyPauseEnabled), Field("endpointPolicies", &R::EndpointPolicies),
      Field("endpointPolicyComputed", &R::EndpointPolicyComputed, OmitEmpty),
      Field("importHash", &R::ImportHash, OmitEmpty), Field("importLabel", &R::ImportLabel, OmitEmpty),
      Field("listeningPort", &R::ListeningPort), Field("logLevel", &R::LogLevel),
      Field("managedCADisabled", &R::ManagedCADisabled), Field("metricsEnabled", &R::MetricsEnabled),
      Field("name", &R::Name), Field("namespace", &R::Namespace, OmitEmpty), Field("pacName", &R::PacName),
      Field("pauseEnabled", &R::PauseEnabled), Field("pingInterval", &R::PingInterval),
      Field("priority", &R::Priority), Field("releaseTrain", &R::ReleaseTrain),
      Field("releaseTrainOffset", &R::ReleaseTrainOffset), Field("releaseTrainVersion", &R::ReleaseTrainVersion),
      Field("scanDisabled", &R::ScanDisabled), Field("scanInstalledApps", &R::ScanInstalledApps),
      Field("scanInterval", &R::ScanInterval), Field("scanReportInterval", &R::ScanReportInterval),
      Field("scanRunningProcesses", &R::ScanRunningProcesses, OmitEmpty), Field("scanThrottle", &R::ScanThrottle),
      Field("subject", &R::Subject), Field("systemProxyManagementDisabled", &R::SystemProxyManagementDisabled),
      Field("systrayGUIHide", &R::SystrayGUIHide), Field("tokenTTLFetchInterval", &R::TokenTTLFetchInterval),
      Field("tokenValidity", &R::TokenValidity), Field("tunnelEnabled", &R::TunnelEnabled),
      Field("tunnelProxyAuth", &R::TunnelProxyAuth), Field("tunnelProxyHeaders", &R::TunnelProxyHeaders),
      Field("tunnelProxyURL", &R::TunnelProxyURL), Field("updateTime", &R::UpdateTime),
      Field("useDynamicPort", &R::UseDynamicPort));
}

constexpr std::string_view ModelIdentity(const OSProbe*) { return "osprobe"; }
constexpr auto ModelFields(const OSProbe*) {
  using R = OSProbe;
  return std::make_tuple(Field("ID", &R::ID, OmitEmpty), Field("aliases", &R::Aliases),
                         Field("associatedAppName", &R::AssociatedAppName), Field("createTime", &R::CreateTime),
                         Field("description", &R::Description, OmitEmpty),
                         Field("fileContentMatch", &R::FileContentMatch, OmitEmpty),
                         Field("importHash", &R::ImportHash, OmitEmpty), Field("importLabel", &R::ImportLabel, OmitEmpty),
                         Field("name", &R::Name), Field("namespace", &R::Namespace, OmitEmpty),
                         Field("paths", &R::Paths), Field("propagate", &R::Propagate), Field("type", &R::Type),
                         Field("updateTime", &R::UpdateTime));
}

constexpr std::string_view ModelIdentity(const AgentDiscovery*) { return "agentdiscovery"; }
constexpr auto ModelFields(const AgentDiscovery*) {
  using R = AgentDiscovery;
  return std::make_tuple(Field("ID", &R::ID, OmitEmpty), Field("OS", &R::OS, OmitEmpty),
                         Field("hostname", &R::Hostname, OmitEmpty), Field("importHash", &R::ImportHash, OmitEmpty),
                         Field("importLabel", &R::ImportLabel, OmitEmpty),
                         Field("installedApps", &R::InstalledApps, OmitEmpty),
                         Field("machineID", &R::MachineID, OmitEmpty), Field("namespace", &R::Namespace, OmitEmpty),
                         Field("principal", &R::Principal), Field("runningProcesses", &R::RunningProcesses, OmitEmpty),
                         Field("username", &R::Username, OmitEmpty));
}

constexpr std::string_view ModelIdentity(const Agent*) { return "agent"; }
constexpr auto ModelFields(const Agent*) {
  using R = Agent;
  return std::make_tuple(
      Field("ID", &R::ID, OmitEmpty), Field("agentConfig", &R::AgentConfig),
      Field("currentVersion", &R::CurrentVersion), Field("hostname", &R::Hostname),
      Field("importHash", &R::ImportHash, OmitEmpty), Field("importLabel", &R::ImportLabel, OmitEmpty),
      Field("isZUNOReachable", &R::IsZUNOReachable), Field("isZUNOTrusted", &R::IsZUNOTrusted),
      Field("managedCAState", &R::ManagedCAState), Field("managedInterfaces", &R::ManagedInterfaces),
      Field("namespace", &R::Namespace, OmitEmpty), Field("ping", &R::Ping), Field("principal", &R::Principal),
      Field("start", &R::Start), Field("status", &R::Status), Field("statusMessage", &R::StatusMessage),
      Field("systemProxyManagementState", &R::SystemProxyManagementState));
}

constexpr std::string_view ModelIdentity(const LogBundle*) { return "logbundle"; }
constexpr auto ModelFields(const LogBundle*) {
  using R = LogBundle;
  return std::make_tuple(Field("ID", &R::ID, OmitEmpty), Field("createTime", &R::CreateTime),
                         Field("data", &R::Data), Field("hostname", &R::Hostname), Field("name", &R::Name),
                         Field("namespace", &R::Namespace, OmitEmpty), Field("type", &R::Type),
                         Field("updateTime", &R::UpdateTime));
}

}  // namespace backend
