#include "platform/internal/win_cmdline.h"

namespace platform::internal {

std::string QuoteWindowsArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = QuoteWindowsArg(program);
  for (const auto& a : args) {
    line += ' ';
    line += QuoteWindowsArg(a);
  }
  return line;
}

}  // namespace platform::internal
