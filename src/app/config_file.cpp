#include "app/config_file.h"

#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <toml++/toml.h>

#include "core/strings.h"
#include "redact/redact.h"
#include "platform/fs.h"

namespace app {
namespace {

constexpr uint64_t kMaxConfigFileSize = 1 << 20;

core::Result<ConfigValues> ParseJSON(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return core::Error::New(core::RedactParserMessage(e.what()));
  }
  ConfigValues out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return core::Error::New("the configuration is not an object");
  for (const auto& [key, v] : doc.items()) {
    if (v.is_null()) continue;
    ConfigValue cv;
    if (v.is_string()) {
      cv.text = v.get<std::string>();
    } else if (v.is_array() || v.is_object()) {
      cv.scalar = false;
    } else {
      cv.text = v.dump();
    }
    out[core::ToLower(key)] = std::move(cv);
  }
  return out;
}

core::Result<ConfigValues> ParseTOML(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << e.description() << " (line " << e.source().begin.line << ", column " << e.source().begin.column << ")";
    return core::Error::New(core::RedactText(msg.str()));
  }
  ConfigValues out;
  for (const auto& [key, node] : table) {
    ConfigValue cv;
    if (node.is_array() || node.is_table()) {
      cv.scalar = false;
    } else if (auto s = node.value<std::string>(); s && node.is_string()) {
      cv.text = *s;
    } else if (node.is_boolean()) {
      cv.text = *node.value<bool>() ? "true" : "false";
    } else if (node.is_integer()) {
      cv.text = std::to_string(*node.value<int64_t>());
    } else {
      std::ostringstream os;
      node.visit([&os](const auto& n) { os << n; });
      cv.text = os.str();
    }
    out[core::ToLower(std::string(key.str()))] = std::move(cv);
  }
  return out;
}

core::Result<ConfigValues> ParseYAML(std::string_view text) {
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return core::Error::New(core::RedactText(e.what()));
  }
  ConfigValues out;
  if (!doc.IsDefined() || doc.IsNull()) return out;
  if (!doc.IsMap()) return core::Error::New("the configuration is not a mapping");
  try {
    for (const auto& item : doc) {
      if (!item.first.IsScalar()) return core::Error::New("a configuration key is not a scalar");
      const YAML::Node& v = item.second;
      if (v.IsNull()) continue;
      ConfigValue cv;
      if (v.IsScalar()) {
        cv.text = v.Scalar();
      } else {
        cv.scalar = false;
      }
      out[core::ToLower(item.first.Scalar())] = std::move(cv);
    }
  } catch (const YAML::Exception& e) {
    return core::Error::New(core::RedactText(e.what()));
  }
  return out;
}

// Reads a double-quoted value starting after the opening quote at s[i].
core::Result<std::string> Unquote(std::string_view s, char quote, std::size_t lineNo) {
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == quote) {
      std::string_view rest = core::TrimSpace(s.substr(i + 1));
      if (!rest.empty() && rest[0] != '#') {
        return core::Error::New("line " + std::to_string(lineNo) + ": unexpected text after the quoted value");
      }
      return out;
    }
    if (quote == '"' && c == '\\' && i + 1 < s.size()) {
      char e = s[++i];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: out += e; break;
      }
      continue;
    }
    out += c;
  }
  return core::Error::New("line " + std::to_string(lineNo) + ": unterminated quoted value");
}

}  // namespace

const std::vector<std::string>& ConfigExtensions() {
  static const std::vector<std::string> exts = {"json", "toml",  "yaml",   "yml",    "properties", "props",
                                                "prop", "hcl",   "tfvars", "dotenv", "env",        "ini"};
  return exts;
}

std::optional<ConfigFormat> FormatForExtension(std::string_view ext) {
  std::string e = core::ToLower(ext);
  if (e == "json") return ConfigFormat::kJSON;
  if (e == "toml") return ConfigFormat::kTOML;
  if (e == "yaml" || e == "yml") return ConfigFormat::kYAML;
  if (e == "dotenv" || e == "env") return ConfigFormat::kDotenv;
  return std::nullopt;
}

core::Result<ConfigValues> ParseDotenv(std::string_view text) {
  ConfigValues out;
  std::vector<std::string> lines = core::Split(text, "\n");
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = core::TrimSpace(lines[n]);
    if (line.empty() || line[0] == '#') continue;
    if (core::HasPrefix(line, "export ")) line = core::TrimSpace(line.substr(7));
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return core::Error::New("line " + std::to_string(n + 1) + ": expected KEY=value");
    }
    std::string_view key = core::TrimSpace(line.substr(0, eq));
    if (key.empty()) return core::Error::New("line " + std::to_string(n + 1) + ": missing key");
    std::string_view raw = core::TrimSpace(line.substr(eq + 1));
    std::string value;
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
      auto v = Unquote(raw, raw[0], n + 1);
      if (!v.ok()) return v.error();
      value = std::move(v).value();
    } else {
      std::size_t hash = raw.find(" #");
      value = std::string(core::TrimSpace(raw.substr(0, hash)));
    }
    out[core::ToLower(key)] = ConfigValue{std::move(value), true};
  }
  return out;
}

core::Result<ConfigValues> ParseConfig(ConfigFormat format, std::string_view text) {
  switch (format) {
    case ConfigFormat::kJSON: return ParseJSON(text);
    case ConfigFormat::kTOML: return ParseTOML(text);
    case ConfigFormat::kYAML: return ParseYAML(text);
    case ConfigFormat::kDotenv: return ParseDotenv(text);
  }
  return core::Error::New("unknown configuration format");
}

core::Result<ConfigValues> ReadConfigFile(const std::string& path, ConfigFormat format) {
  auto text = platform::LocalFileSystem().ReadFile(path, kMaxConfigFileSize);
  if (!text.ok()) return text.error();
  auto values = ParseConfig(format, *text);
  if (!values.ok()) return core::Wrap("unable to parse '" + path + "'", values.error());
  return values;
}

}  // namespace app
