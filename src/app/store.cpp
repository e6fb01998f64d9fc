#include "app/store.h"

#include <cstdlib>

#include "core/strings.h"
#include "platform/environment.h"

namespace app {
namespace {

core::Error CheckType(const std::string& key, ValueType type, const ConfigValue& v) {
  const char* want = type == ValueType::kBool ? "a switch" : type == ValueType::kDuration ? "a duration" : "a text";
  if (!v.scalar) return core::Error::New("key '" + key + "': expected " + want + ", got a list or table");
  if (type == ValueType::kBool) {
    auto b = ParseBool(v.text);
    if (!b.ok()) return core::Wrap("key '" + key + "'", b.error());
  } else if (type == ValueType::kDuration) {
    auto d = core::ParseDuration(v.text);
    if (!d.ok()) return core::Wrap("key '" + key + "'", d.error());
  }
  return core::Error();
}

}  // namespace

EnvLookup ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    return platform::LookupEnv(name);
  };
}

core::Result<bool> ParseBool(std::string_view text) {
  std::string t = core::ToLower(core::TrimSpace(text));
  if (t.empty() || t == "0" || t == "f" || t == "false") return false;
  if (t == "1" || t == "t" || t == "true") return true;
  return core::Error::New("invalid switch value \"" + std::string(text) + "\"");
}

void Store::Declare(const std::string& key, ValueType type, std::string defaultText) {
  Entry& e = entries_[key];
  e.type = type;
  e.defaultText = std::move(defaultText);
}

void Store::SetFromCommandLine(const std::string& key, std::string text) { entries_[key].commandLine = std::move(text); }

void Store::EnableEnvironment(std::string prefix, EnvLookup lookup) {
  envPrefix_ = std::move(prefix);
  env_ = std::move(lookup);
}

core::Error Store::LoadFile(ConfigValues values) {
  for (const auto& [key, v] : values) {
    auto it = entries_.find(key);
    if (it == entries_.end()) continue;
    if (core::Error err = CheckType(key, it->second.type, v)) return err;
  }
  file_ = std::move(values);
  return core::Error();
}

bool Store::GivenOnCommandLine(const std::string& key) const {
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.commandLine.has_value();
}

bool Store::InConfigFile(const std::string& key) const { return file_.count(key) > 0; }

std::string Store::EnvName(std::string_view prefix, std::string_view key) {
  std::string name = core::ToUpper(prefix) + "_" + core::ToUpper(key);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

std::string Store::GetString(const std::string& key) const {
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.commandLine) return *it->second.commandLine;
  if (envPrefix_ && env_) {
    auto v = env_(EnvName(*envPrefix_, key));
    if (v && !v->empty()) return *v;
  }
  auto f = file_.find(key);
  if (f != file_.end() && f->second.scalar) return f->second.text;
  if (it != entries_.end()) return it->second.defaultText;
  return "";
}

core::Result<bool> Store::GetBool(const std::string& key) const {
  auto b = ParseBool(GetString(key));
  if (!b.ok()) return core::Wrap("key '" + key + "'", b.error());
  return b;
}

core::Result<core::Duration> Store::GetDuration(const std::string& key) const {
  auto d = core::ParseDuration(GetString(key));
  if (!d.ok()) return core::Wrap("key '" + key + "'", d.error());
  return d;
}

core::Result<DiscoverSettings> ReadDiscoverSettings(const Store& store) {
  DiscoverSettings s;
  s.logLevel = store.GetString(kKeyLogLevel);
  auto noLogFile = store.GetBool(kKeyNoLogFile);
  if (!noLogFile.ok()) return noLogFile.error();
  s.noLogFile = *noLogFile;
  s.ca = store.GetString(kKeyCA);
  auto persist = store.GetBool(kKeyPersist);
  if (!persist.ok()) return persist.error();
  s.persist = *persist;
  s.tokenFile = store.GetString(kKeyTokenFile);
  s.scanThrottleText = store.GetString(kKeyScanThrottle);
  auto throttle = store.GetDuration(kKeyScanThrottle);
  if (!throttle.ok()) return throttle.error();
  s.scanThrottle = *throttle;
  auto budget = store.GetDuration(kKeyRetryBudget);
  if (!budget.ok()) return budget.error();
  if (*budget <= core::Duration::zero()) {
    return core::Error::New("key '" + std::string(kKeyRetryBudget) + "': must be positive, got " +
                            core::FormatDuration(*budget));
  }
  s.retryBudget = *budget;
  auto spread = store.GetDuration(kKeyStartSpread);
  if (!spread.ok()) return spread.error();
  if (*spread < core::Duration::zero()) {
    return core::Error::New("key '" + std::string(kKeyStartSpread) + "': must not be negative, got " +
                            core::FormatDuration(*spread));
  }
  s.startSpread = *spread;
  s.logLevelOverride = store.GivenOnCommandLine(kKeyLogLevel) || store.InConfigFile(kKeyLogLevel);
  s.scanThrottleOverride = store.GivenOnCommandLine(kKeyScanThrottle) || store.InConfigFile(kKeyScanThrottle);
  return s;
}

}  // namespace app
