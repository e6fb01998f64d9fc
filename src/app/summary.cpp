#include "app/summary.h"

#include <nlohmann/json.hpp>

namespace app {
namespace {

// The number of elements of the list `key` of `obj` (0 when absent or not a list).
size_t Count(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? it->size() : 0;
}

std::string Text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string SummaryText(std::string_view reportJSON, std::string_view indent) {
  const nlohmann::json report = nlohmann::json::parse(reportJSON, nullptr, false);
  if (!report.is_object()) return "";
  const std::string in(indent);
  const size_t apps = Count(report, "installedApps");
  std::string out = in + "user " + Text(report, "username") + ": " + std::to_string(apps) + " applications, " +
                    std::to_string(Count(report, "runningProcesses")) + " running processes\n";
  if (apps == 0) return out;
  for (const auto& app : report.at("installedApps")) {
    if (!app.is_object()) continue;
    const std::string name = Text(app, "name");
    out += in + "  " + (name.empty() ? std::string("(unnamed)") : name) + " [" + Text(app, "type") +
           "]: " + std::to_string(Count(app, "MCPServers")) + " MCP servers, " + std::to_string(Count(app, "plugins")) +
           " plugins, " + std::to_string(Count(app, "skills")) + " skills";
    const std::string path = Text(app, "pathInstall");
    if (!path.empty()) out += ", installed in " + path;
    out += "\n";
  }
  return out;
}

}  // namespace app
