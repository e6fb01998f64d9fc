// Temporary stand-ins for the local-paths and logging set-up functions the
// initializer needs, until those components are available. Same contracts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app::standin {

std::string DataDir();                       // creates it (0700); throws std::runtime_error on failure
std::string ConfigHomeDir();                 // creates it (0700); throws std::runtime_error on failure
std::vector<std::string> ConfigSystemDir();  // not created
std::string SharedDir();
// Sets the process-wide logger to standard error at the given level text.
void ConfigureLogging(std::string_view levelText, bool noLogFile, std::string_view component);

}  // namespace app::standin
