// Configuration files: which extensions are looked for, and parsers for the formats
// that can be read (JSON, TOML, YAML, dotenv). Parsers take the text and do no I/O.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace app {

// One top-level value of a configuration file. Scalars keep their text ("2s", "true",
// "12"); lists and tables are kept only as "not a scalar" so a wrong type can be told.
struct ConfigValue {
  std::string text;
  bool scalar = true;
};

// Top-level keys (lower case) to their values.
using ConfigValues = std::map<std::string, ConfigValue>;

enum class ConfigFormat { kJSON, kTOML, kYAML, kDotenv };

// The extensions searched after the configuration name, in search order.
const std::vector<std::string>& ConfigExtensions();

// The readable format an extension names; nullopt for an extension that is searched
// for but cannot be read (properties, hcl, ini, ...).
std::optional<ConfigFormat> FormatForExtension(std::string_view ext);

// Parses `text` in `format` into its top-level values. An empty document gives no
// values. Fails with the parser's message, or when the top level is not a table.
[[nodiscard]] core::Result<ConfigValues> ParseConfig(ConfigFormat format, std::string_view text);

// Parses dotenv text: "KEY=value" lines, "export " prefixes, "#" comments, single-
// and double-quoted values (the latter with \n, \t, \" and \\ escapes).
[[nodiscard]] core::Result<ConfigValues> ParseDotenv(std::string_view text);

// Reads the regular file at `path` (at most 1 MiB; a FIFO or device is refused, never
// waited on) and parses it in `format`. Errors carry the OS reason. Does I/O.
[[nodiscard]] core::Result<ConfigValues> ReadConfigFile(const std::string& path, ConfigFormat format);

}  // namespace app
