#include "jsonmodel/json.h"

#include <sstream>

namespace jsonmodel {

namespace {

// The parser's message without its "[json.exception.parse_error.101] " prefix.
core::Error ParseError(const std::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return core::Error::New(std::string(text));
}

}  // namespace

core::Error CheckDepth(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) {
          return core::Error::New("exceeded max depth of " + std::to_string(max_depth));
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return core::Error();
}

core::Result<Json> ParseStrict(std::string_view text) {
  if (auto err = CheckDepth(text)) return err;
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return ParseError(e);
  }
}

core::Result<Json> ParseFirst(std::string_view text) {
  if (auto err = CheckDepth(text)) return err;
  try {
    std::istringstream in{std::string(text)};
    Json j;
    in >> j;  // reads one value and leaves the rest
    return j;
  } catch (const std::exception& e) {
    return ParseError(e);
  }
}

core::Result<std::string> Dump(const Json& j) {
  try {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return core::Error::New(e.what());
  }
}

}  // namespace jsonmodel
