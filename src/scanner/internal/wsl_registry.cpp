#include "scanner/internal/wsl_registry.h"

#include <memory>

#include "core/strings.h"
#include "logging/log.h"
#include "platform/fs.h"
#include "platform/user_hives.h"
#include "scanner/internal/paths.h"
#include "scanner/internal/profiles.h"

namespace scanner {

namespace {

using platform::RegistryValue;

// Accounts that run services: wsl.exe lists no distributions for them.
bool IsServiceAccount(const std::string& sid) { return sid == "S-1-5-18" || sid == "S-1-5-19" || sid == "S-1-5-20"; }

// A distribution's key is named by a GUID in braces; the key holds other sub-keys too.
bool IsDistributionKey(const std::string& name) {
  return name.size() > 2 && name.front() == '{' && name.back() == '}';
}

// The value `name` of `key` when it has the type `want` (strings of either kind count as
// one); nullopt when missing or of another type, the latter noted in `passedOver`.
std::optional<RegistryValue> TypedValue(const platform::RegistryHive& hive, const std::string& key,
                                        const std::string& name, RegistryValue::Type want,
                                        std::vector<std::string>& passedOver) {
  auto v = hive.Value(key, name);
  if (!v.ok()) {
    if (!v.error().Is(platform::ErrNotExist())) passedOver.push_back(name + " of " + key + ": " + v.error().Text());
    return std::nullopt;
  }
  const bool isString = v->type == RegistryValue::Type::kString || v->type == RegistryValue::Type::kExpandString;
  if (want == RegistryValue::Type::kString ? isString : v->type == want) return *v;
  passedOver.push_back(name + " of " + key + ": " +
                       (want == RegistryValue::Type::kDword ? "not a DWORD value" : "not a string value"));
  return std::nullopt;
}

// "Ubuntu (WSL 2, state 1, default) in C:\...": one distribution as a debug record lists it.
std::string Describe(const WSLDistribution& d) {
  std::string out = d.name + " (";
  out += d.version ? "WSL " + std::to_string(*d.version) : "WSL version unknown";
  if (d.state) out += ", state " + std::to_string(*d.state);
  if (d.isDefault) out += ", default";
  out += ")";
  if (!d.basePath.empty()) out += " in " + d.basePath;
  return out;
}

// One profile's distributions, with a debug record for what could not be read.
UserWSL ReadUser(const platform::UserHives& hives, const std::string& sid, const std::string& profilePath) {
  UserWSL u;
  u.sid = sid;
  u.user = BaseName(PathStyle::kWindows, profilePath);
  auto hive = hives.Open(sid, JoinPath(PathStyle::kWindows, profilePath, "NTUSER.DAT"));
  if (!hive.ok()) {
    logging::Debug("Unable to read WSL distributions of user", {{"user", u.user}, {"sid", sid}, {hive.error()}});
    return u;
  }
  auto lxss = ReadLxss(**hive);
  if (!lxss.ok()) {
    logging::Debug("Unable to read WSL distributions of user", {{"user", u.user}, {"sid", sid}, {lxss.error()}});
    return u;
  }
  for (const std::string& what : lxss->passedOver) {
    logging::Debug("Passing over a WSL registry value", {{"user", u.user}, {"sid", sid}, {"value", what}});
  }
  u.read = true;
  u.distributions = std::move(lxss->distributions);
  if (!u.distributions.empty()) {
    std::vector<std::string> described;
    for (const auto& d : u.distributions) described.push_back(Describe(d));
    logging::Debug("WSL distributions of user", {{"user", u.user}, {"sid", sid}, {"distributions", described}});
  }
  return u;
}

// Every profile of `source` that belongs to a person (not a service account, a service
// or template profile, nor an entry without a path): its SID and profile path.
std::vector<std::pair<std::string, std::string>> PeopleProfiles(ProfileSource& source) {
  std::vector<std::pair<std::string, std::string>> out;
  if (core::Error err = source.Open()) {
    logging::Debug("Unable to open profile list for WSL distributions", {{err}});
    return out;
  }
  auto ids = source.Entries();
  if (!ids.ok()) {
    logging::Debug("Unable to open profile list for WSL distributions", {{ids.error()}});
    return out;
  }
  for (const std::string& sid : *ids) {
    if (IsServiceAccount(sid)) continue;
    auto raw = source.ReadEntry(sid);
    if (!raw.ok() || raw->value.empty()) continue;
    std::string path = raw->value;
    if (raw->expandable || path.find('%') != std::string::npos) {
      auto expanded = source.Expand(path);
      if (expanded.ok()) path = *expanded;
    }
    path = CleanPath(PathStyle::kWindows, path);
    if (IsWindowsServiceProfilePath(PathStyle::kWindows, path)) continue;
    out.emplace_back(sid, path);
  }
  return out;
}

}  // namespace

core::Result<LxssContents> ReadLxss(const platform::RegistryHive& hive) {
  LxssContents out;
  auto keys = hive.SubKeys(kLxssKey);
  if (!keys.ok()) {
    if (keys.error().Is(platform::ErrNotExist())) return out;
    return keys.error();
  }
  std::string defaultId;
  if (auto v = TypedValue(hive, kLxssKey, "DefaultDistribution", RegistryValue::Type::kString, out.passedOver)) {
    defaultId = core::ToLower(v->text);
  }
  for (const std::string& id : *keys) {
    if (!IsDistributionKey(id)) continue;
    const std::string key = std::string(kLxssKey) + "\\" + id;
    auto name = TypedValue(hive, key, "DistributionName", RegistryValue::Type::kString, out.passedOver);
    if (!name || name->text.empty()) {
      if (!name) out.passedOver.push_back("distribution " + id + ": no readable DistributionName");
      continue;
    }
    WSLDistribution d;
    d.id = id;
    d.name = name->text;
    d.isDefault = core::ToLower(id) == defaultId;
    if (auto v = TypedValue(hive, key, "BasePath", RegistryValue::Type::kString, out.passedOver)) d.basePath = v->text;
    if (auto v = TypedValue(hive, key, "State", RegistryValue::Type::kDword, out.passedOver)) d.state = v->number;
    if (auto v = TypedValue(hive, key, "Version", RegistryValue::Type::kDword, out.passedOver)) d.version = v->number;
    out.distributions.push_back(std::move(d));
  }
  return out;
}

WSLView CheckWSL(const core::Context& ctx, const WSLCheckOptions& options) {
  const CommandRunner run = options.run ? options.run : ScannerCommandRunner();
  std::unique_ptr<platform::UserHives> ownHives;
  const platform::UserHives* hives = options.hives;
  if (hives == nullptr) {
    ownHives = platform::NewSystemUserHives();
    hives = ownHives.get();
  }
  WSLView view;
  auto self = hives->ProcessUserSid();
  if (!self.ok()) {
    // No registry (or no token to read): wsl.exe is the only witness.
    view.askedWsl = true;
    view.running = IsWSLRunning(ctx, run);
    return view;
  }

  RegistryProfileSource registryProfiles;
  ProfileSource& profiles = options.profiles ? *options.profiles : registryProfiles;
  const UserWSL* mine = nullptr;
  for (const auto& [sid, path] : PeopleProfiles(profiles)) {
    if (ctx.Err()) return view;
    view.users.push_back(ReadUser(*hives, sid, path));
  }
  for (const UserWSL& u : view.users) {
    if (u.sid == *self) mine = &u;
  }

  if (IsServiceAccount(*self)) {
    size_t elsewhere = 0;
    for (const UserWSL& u : view.users) elsewhere += u.distributions.size();
    logging::Debug("Skipping lookups inside WSL: wsl.exe lists no distributions for a service account",
                   {{"sid", *self}, {"distributions", elsewhere}});
    return view;
  }
  if (mine != nullptr && mine->read && mine->distributions.empty()) return view;
  view.askedWsl = true;
  view.running = IsWSLRunning(ctx, run);
  return view;
}

}  // namespace scanner
