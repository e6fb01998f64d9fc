// Windows command lines: quoting arguments so the documented CommandLineToArgvW rules
// (and the C runtime's, which agree for these cases) give them back unchanged.
#pragma once

#include <string>
#include <vector>

namespace platform::internal {

// One argument quoted for a command line; pure.
std::string QuoteWindowsArg(const std::string& arg);

// The program followed by the arguments, each quoted, separated by blanks; pure.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform::internal
