#include "app/internal/standin.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/strings.h"
#include "logging/log.h"

namespace app::standin {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Base(const char* var, const char* homeSuffix) {
  std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return v;
  return Env("HOME") + homeSuffix;
}

std::string Create(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw std::runtime_error("unable to create directory '" + dir + "': " + ec.message());
  return dir;
}

}  // namespace

std::string DataDir() { return Create(Base("XDG_DATA_HOME", "/.local/share") + "/tavenrick"); }

std::string ConfigHomeDir() { return Create(Base("XDG_CONFIG_HOME", "/.config") + "/tavenrick"); }

std::vector<std::string> ConfigSystemDir() {
  std::string dirs = Env("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  std::vector<std::string> out;
  for (const auto& d : core::Split(dirs, ":")) {
    if (!d.empty() && d[0] == '/') out.push_back(d + "/tavenrick");
  }
  return out;
}

std::string SharedDir() { return "/etc/tavenrick"; }

void ConfigureLogging(std::string_view levelText, bool, std::string_view) {
  std::string l = core::ToLower(levelText);
  logging::Level level = l == "debug" ? logging::Level::Debug
                         : l == "warn" || l == "warning" ? logging::Level::Warn
                         : l == "error" ? logging::Level::Error
                                        : logging::Level::Info;
  logging::SetDefault(logging::Logger(logging::NewTextHandler(logging::WriteStderr,
                                                              std::make_shared<logging::LevelVar>(level))));
}

}  // namespace app::standin
