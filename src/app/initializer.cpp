#include "app/initializer.h"

#include "app/process_end.h"
#include "app/version.h"
#include "core/strings.h"
#include "logging/log.h"
#include "paths/file_guard.h"
#include "pathtext/pathtext.h"
#include "platform/fs.h"

namespace app {
namespace {

std::string EnvOr(const InitDeps& deps, const std::string& name) {
  if (!deps.env) return "";
  auto v = deps.env(name);
  return v ? *v : "";
}

}  // namespace

std::optional<std::string> FindConfigFile(const std::vector<std::string>& dirs, std::string_view name,
                                          const std::function<core::Error(const std::string&)>& guard) {
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    for (const auto& ext : ConfigExtensions()) {
      std::string path = pathtext::AppendPath(dir, std::string(name) + "." + ext);
      auto info = platform::LocalFileSystem().Stat(path);
      if (!info.ok() || info->type == platform::FileType::kDirectory) continue;
      if (core::Error err = guard ? guard(path) : core::Error()) {
        logging::Warn("Ignoring config file that others may change", {{"err", err}});
        continue;
      }
      return path;
    }
  }
  return std::nullopt;
}

core::Error LoadConfigFile(Store& store, const std::string& path) {
  std::string ext = pathtext::Extension(path);
  if (!ext.empty()) ext.erase(0, 1);
  auto format = FormatForExtension(ext);
  if (!format) return core::Error::New("unsupported config type \"" + ext + "\" of '" + path + "'");
  auto values = ReadConfigFile(path, *format);
  if (!values.ok()) return values.error();
  return store.LoadFile(std::move(values).value());
}

std::optional<int> RunInitializer(Store& store, const InitInputs& in, const InitDeps& deps) {
  if (deps.configureLogging) deps.configureLogging(in.logLevel, in.noLogFile, ".discover");
  store.EnableEnvironment("tavenrick", deps.env);
  version::Log("tavenrick");

  std::string path = in.configPath.empty() ? EnvOr(deps, "TAVENRICK_CONFIG") : in.configPath;
  if (!path.empty()) {
    if (auto info = platform::LocalFileSystem().Stat(path); !info.ok() && info.error().Is(platform::ErrNotExist())) {
      // One text on every host, as the C library words it.
      logging::Error("Config file does not exist",
                     {{"err", core::Error::WithCause("stat " + path + ": no such file or directory", info.error())}});
      return 1;
    }
    core::Error err = deps.guardFile ? deps.guardFile(path) : core::Error();
    if (!err) {
      auto values = ReadConfigFile(path, ConfigFormat::kYAML);
      err = values.ok() ? store.LoadFile(std::move(values).value()) : values.error();
    }
    if (err) {
      logging::Error("Unable to read config", {{"path", path}, {"err", err}});
      return 1;
    }
    logging::Debug("Using config file", {{"path", path}});
    return std::nullopt;
  }

  // A configuration home or data directory that cannot be made ends the process, as a
  // crash of the main task does.
  auto fatal = [](const core::Error& err) {
    logging::Error("Discovery panic", {{"error", err.Text()}});
    return kExitCrash;
  };
  std::vector<std::string> system = deps.configSystemDirs();
  // A command that leaves the machine as it is (scan) only names the two home folders.
  auto pathOf = [](const std::function<std::string()>& f) { return f ? f() : std::string(); };
  std::string user;
  std::string data;
  if (in.createDirs) {
    auto userDir = deps.configHomeDir();
    if (!userDir.ok()) return fatal(userDir.error());
    user = *userDir;
  } else {
    user = pathOf(deps.configHomeDirPath);
  }
  std::string shared = deps.sharedDir();
  logging::Info("XDG config dirs", {{"system", system}, {"user", user}, {"shared", shared}});
  if (in.createDirs) {
    auto dataDir = deps.dataDir();
    if (!dataDir.ok()) return fatal(dataDir.error());
    data = *dataDir;
  } else {
    data = pathOf(deps.dataDirPath);
  }
  logging::Info("XDG data dir", {{"path", data}});

  std::string name = in.configName;
  if (name.empty()) name = EnvOr(deps, "TAVENRICK_CONFIG_NAME");
  if (name.empty()) name = "tavenrick";

  std::vector<std::string> dirs = system;
  dirs.push_back(user);
  dirs.push_back(shared);
  if (auto found = FindConfigFile(dirs, name, deps.guardFile)) {
    if (core::Error err = LoadConfigFile(store, *found)) {
      logging::Error("Unable to read config", {{"err", err}});
      return 1;
    }
  }
  logging::Debug("configuration ready");
  return std::nullopt;
}

}  // namespace app
