// The configuration store: one value per key, merged from the command line, the
// environment (once enabled), the configuration file and the flags' defaults, in
// that order of precedence.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/config_file.h"
#include "core/duration.h"
#include "core/error.h"

namespace app {

// Keys of the store: the long names of the flags.
inline constexpr const char* kKeyLogLevel = "log-level";
inline constexpr const char* kKeyNoLogFile = "no-log-file";
inline constexpr const char* kKeyVersion = "version";
inline constexpr const char* kKeyConfig = "config";
inline constexpr const char* kKeyConfigName = "config-name";
inline constexpr const char* kKeyCA = "ca";
inline constexpr const char* kKeyPersist = "persist";
inline constexpr const char* kKeyTokenFile = "token-file";
inline constexpr const char* kKeyScanThrottle = "scan-throttle";
inline constexpr const char* kKeyRetryBudget = "retry-budget";
inline constexpr const char* kKeyStartSpread = "start-spread";
inline constexpr const char* kKeyProbes = "probes";
inline constexpr const char* kKeyUser = "user";
inline constexpr const char* kKeyOutput = "output";

enum class ValueType { kText, kBool, kDuration };

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment.
EnvLookup ProcessEnvironment();

// Parses "true"/"false" in the usual spellings ("1", "t", "TRUE", ...); "" is false.
[[nodiscard]] core::Result<bool> ParseBool(std::string_view text);

class Store {
 public:
  // Declares `key` with its type and default text (the flag's default).
  void Declare(const std::string& key, ValueType type, std::string defaultText);
  // Records a value given on the command line for `key`.
  void SetFromCommandLine(const std::string& key, std::string text);
  // From now on reads also consult the environment: "<PREFIX>_<KEY>" in upper case
  // with "-" replaced by "_". An empty variable counts as not set.
  void EnableEnvironment(std::string prefix, EnvLookup lookup);
  // Takes the values of a configuration file. Fails (keeping nothing) when a declared
  // key has a value of the wrong type, naming the key.
  [[nodiscard]] core::Error LoadFile(ConfigValues values);

  // True when `key` was given on the command line.
  bool GivenOnCommandLine(const std::string& key) const;
  // True when the loaded configuration file has `key`.
  bool InConfigFile(const std::string& key) const;

  // The value's text by precedence; "" for an unknown key without value.
  std::string GetString(const std::string& key) const;
  // The value as a switch; an error names the key and the bad text.
  [[nodiscard]] core::Result<bool> GetBool(const std::string& key) const;
  // The value as a duration; an error names the key and the bad text.
  [[nodiscard]] core::Result<core::Duration> GetDuration(const std::string& key) const;

  // The environment variable consulted for `key` under `prefix`.
  static std::string EnvName(std::string_view prefix, std::string_view key);

 private:
  struct Entry {
    ValueType type = ValueType::kText;
    std::string defaultText;
    std::optional<std::string> commandLine;
  };
  std::map<std::string, Entry> entries_;
  ConfigValues file_;
  std::optional<std::string> envPrefix_;
  EnvLookup env_;
};

// What the discover command reads from the store.
struct DiscoverSettings {
  std::string logLevel;
  bool noLogFile = false;
  std::string ca;
  bool persist = false;
  std::string tokenFile;
  std::string scanThrottleText;  // as the store holds it ("100ms", "1s")
  core::Duration scanThrottle{};
  bool logLevelOverride = false;      // log-level given on the command line or in the file
  bool scanThrottleOverride = false;  // scan-throttle given on the command line or in the file
  core::Duration retryBudget{};       // time budget of each backend operation; positive
  core::Duration startSpread{};       // the first backend request waits up to this; not negative
};

// Reads the discover command's settings; fails when a switch or duration is malformed,
// the retry budget is not positive or the start spread is negative.
[[nodiscard]] core::Result<DiscoverSettings> ReadDiscoverSettings(const Store& store);

}  // namespace app
