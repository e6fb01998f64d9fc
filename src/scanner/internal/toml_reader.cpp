#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "core/strings.h"
#include "scanner/internal/config_readers.h"

namespace scanner::internal {
namespace {

// Skips a TOML string starting at text[i] (a quote); returns the index after it.
size_t SkipString(std::string_view t, size_t i) {
  const char q = t[i];
  const bool triple = t.substr(i, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''");
  size_t j = i + (triple ? 3 : 1);
  while (j < t.size()) {
    char c = t[j];
    if (q == '"' && c == '\\') {
      j += 2;
      continue;
    }
    if (c == q) {
      if (!triple) return j + 1;
      if (t.substr(j, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
        j += 3;
        while (j < t.size() && t[j] == q) ++j;  // up to two quotes may close the content
        return j;
      }
    }
    if (!triple && c == '\n') return j;
    ++j;
  }
  return j;
}

// When t[i] opens a comment or a string, moves `i` to its last character and returns
// true.
bool SkipCommentOrString(std::string_view t, size_t& i) {
  if (t[i] == '#') {
    while (i + 1 < t.size() && t[i + 1] != '\n') ++i;
    return true;
  }
  if (t[i] == '"' || t[i] == '\'') {
    i = SkipString(t, i) - 1;
    return true;
  }
  return false;
}

// Estimates how deep the tables, inline tables and arrays of a TOML document nest, by
// counting the dots of keys and headers and the open brackets of values; stops as soon
// as the estimate passes `maxDepth`. The parser's tree is freed recursively, so a
// document beyond the bound is refused before it is parsed.
bool DeeperThan(std::string_view t, int maxDepth) {
  struct Level {
    char open;
    int depth;  // depth of the values held by this bracket
  };
  std::vector<Level> stack;
  int headerDepth = 0;  // depth of the keys under the current table header
  bool inKey = true;    // reading a key (at a line start, or after "{" or "," in an inline table)
  bool inHeader = false;
  bool keySeen = false;
  int keyDepth = 1;
  auto base = [&] { return stack.empty() ? headerDepth : stack.back().depth; };

  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (SkipCommentOrString(t, i)) {
      keySeen = keySeen || c != '#';
      continue;
    }
    if (c == '\n') {
      if (stack.empty()) {
        inKey = true;
        inHeader = false;
        keySeen = false;
        keyDepth = 1;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (inKey) {
      if (c == '[' && stack.empty() && !keySeen) {
        inHeader = true;
        headerDepth = 0;
        continue;
      }
      if (c == '.') {
        ++keyDepth;
      } else if (c == ']' && inHeader) {
        headerDepth = keyDepth;
        inKey = false;
      } else if (c == '=') {
        inKey = false;
      } else if (c == '}' && !stack.empty()) {
        stack.pop_back();
        inKey = false;
      } else {
        keySeen = true;
      }
      if ((inHeader ? keyDepth : base() + keyDepth) > maxDepth) return true;
      if (!inKey && !inHeader) keyDepth = base() + keyDepth;  // the value's own depth
      continue;
    }
    if (inHeader) continue;  // the rest of a header line ("]" of "[[x]]")
    if (c == '[' || c == '{') {
      int depth = stack.empty() ? keyDepth + 1 : stack.back().depth + 1;
      if (!stack.empty() && stack.back().open == '{') depth = keyDepth + 1;
      if (depth > maxDepth) return true;
      stack.push_back({c, depth});
      if (c == '{') {
        inKey = true;
        keySeen = false;
        keyDepth = 1;
      }
      continue;
    }
    if (c == ']' || c == '}') {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (c == ',' && !stack.empty() && stack.back().open == '{') {
      inKey = true;
      keySeen = false;
      keyDepth = 1;
    }
  }
  return false;
}

bool NumberStart(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }
bool TokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.' || c == '_' || c == ':';
}

// Whether the value `token` is a decimal number too large for its type (a 64-bit
// integer, or a double): the parser refuses the whole document for one.
bool OutOfRange(std::string_view token) {
  std::string digits;
  for (char c : token) {
    if (c != '_') digits.push_back(c);
  }
  if (digits.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;  // a date, hex, inf...
  const size_t sign = digits[0] == '+' || digits[0] == '-' ? 1 : 0;
  if (digits.find_first_of(".eE") == std::string::npos) {
    if (digits.find_first_of("+-", sign) != std::string::npos) return false;  // a date
    int64_t v;
    const char* first = digits.data() + (digits[0] == '+' ? 1 : 0);
    return std::from_chars(first, digits.data() + digits.size(), v).ec == std::errc::result_out_of_range;
  }
  return std::isinf(std::strtod(digits.c_str(), nullptr));
}

// What a pass over a TOML document tells before the parse: an upper bound of the values
// it holds (keys assigned, list items, tables), and the text with every number too
// large for its type written as nan (nullopt when there is none).
struct TomlShape {
  size_t values = 0;
  std::optional<std::string> mended;
};

TomlShape MeasureToml(std::string_view t) {
  TomlShape shape;
  bool valueNext = false;  // after "=", "[" or ",": a value may start here
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (SkipCommentOrString(t, i)) {
      valueNext = false;
      continue;
    }
    if (c == ' ' || c == '\t') continue;
    if (c == '=' || c == ',' || c == '[' || c == '{') {
      ++shape.values;
      valueNext = c != '{';
      continue;
    }
    if (valueNext && NumberStart(c)) {
      size_t end = i;
      while (end < t.size() && TokenChar(t[end])) ++end;
      if (OutOfRange(t.substr(i, end - i))) {
        if (!shape.mended) shape.mended = std::string(t);
        for (size_t k = i; k < end; ++k) (*shape.mended)[k] = k - i < 3 ? "nan"[k - i] : ' ';
      }
      i = end - 1;
    }
    valueNext = false;
  }
  return shape;
}

// A TOML value as JSON: tables as objects, arrays as lists, strings, integers, floats
// and booleans as themselves, dates and times as their text.
nlohmann::json ToJSON(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [key, value] : *t) obj[std::string(key.str())] = ToJSON(value);
    return obj;
  }
  if (const auto* a = node.as_array()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& value : *a) list.push_back(ToJSON(value));
    return list;
  }
  if (const auto* s = node.as_string()) return s->get();
  if (const auto* i = node.as_integer()) return i->get();
  if (const auto* f = node.as_floating_point()) return f->get();
  if (const auto* b = node.as_boolean()) return b->get();
  std::ostringstream text;
  if (const auto* d = node.as_date()) text << *d;
  else if (const auto* tm = node.as_time()) text << *tm;
  else if (const auto* dt = node.as_date_time()) text << *dt;
  return text.str();
}

// The value of the top-level key `name` of `table`, the letter case not significant
// (an exact match first).
const toml::node* TopLevel(const toml::table& table, std::string_view name) {
  if (const toml::node* value = table.get(name)) return value;
  for (const auto& [key, node] : table) {
    if (core::EqualFold(key.str(), name)) return &node;
  }
  return nullptr;
}

// Parses a TOML document whose nesting is at most `maxDepth` and that holds at most
// kMaxDocumentNodes values.
core::Result<toml::table> ParseBounded(std::string_view text, int maxDepth) {
  const TomlShape shape = MeasureToml(text);
  if (shape.values > kMaxDocumentNodes) return core::Error::New(OverBudgetText("values", kMaxDocumentNodes));
  if (DeeperThan(text, maxDepth)) {
    return core::Error::New("nesting exceeds the maximum depth of " + std::to_string(maxDepth));
  }
  try {
    return toml::parse(shape.mended ? std::string_view(*shape.mended) : text);
  } catch (const toml::parse_error& e) {
    // The description may quote the document; the position alone is reported.
    const auto& at = e.source().begin;
    return core::Error::New("syntax error at line " + std::to_string(at.line) + ", column " + std::to_string(at.column));
  } catch (const std::exception& e) {
    return core::Error::New(e.what());
  }
}

}  // namespace

core::Result<std::vector<std::string>> ReadTomlTrustedProjects(std::string_view text, int maxDepth) {
  auto table = ParseBounded(text, maxDepth);
  if (!table.ok()) return table.error();
  std::vector<std::string> out;
  const toml::node* projects = TopLevel(*table, "projects");
  if (projects == nullptr || !projects->is_table()) return out;
  for (const auto& [key, node] : *projects->as_table()) {
    const auto* project = node.as_table();
    if (project == nullptr) continue;
    const toml::node* level = project->get("trust_level");
    if (level != nullptr && level->is_string() && core::EqualFold(level->as_string()->get(), "trusted")) {
      out.emplace_back(key.str());
    }
  }
  return out;
}

core::Result<nlohmann::json> ReadTomlDocument(std::string_view text, int maxDepth) {
  auto parsed = ParseBounded(text, maxDepth);
  if (!parsed.ok()) return parsed.error();
  return ToJSON(*parsed);
}

}  // namespace scanner::internal
