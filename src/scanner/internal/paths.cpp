#include "scanner/internal/paths.h"
#include "scanner/scanner.h"

#include "core/strings.h"
#include "platform/environment.h"
#include "platform/fs.h"

namespace scanner {

using pathtext::FromSlash;

core::Result<std::string> NormalizePath(PathStyle style, std::string_view systemRoot, std::string_view profilePath,
                                        std::string_view raw) {
  std::string_view p = raw;
  while (!p.empty() && (p.front() == '"' || p.front() == '\'')) p.remove_prefix(1);
  while (!p.empty() && (p.back() == '"' || p.back() == '\'')) p.remove_suffix(1);
  p = core::TrimSpace(p);
  if (p.empty()) return core::Error::New("path is empty");

  std::string s(p);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (core::HasPrefix(s, "/")) {
    s = std::string(systemRoot) + "/" + s.substr(1);
  } else if (core::HasPrefix(s, "~/")) {
    s = std::string(profilePath) + "/" + s.substr(2);
  }
  return CleanPath(style, FromSlash(style, s));
}

core::Result<std::string> NormalizePath(std::string_view systemRoot, std::string_view profilePath,
                                        std::string_view raw) {
  return NormalizePath(HostPathStyle(), systemRoot, profilePath, raw);
}

std::vector<std::string> SplitPath(std::string_view text) {
  size_t at = text.find('@');
  if (at != std::string_view::npos) text = text.substr(0, at);
  std::vector<std::string> out;
  for (const std::string& piece : core::Split(text, "/")) {
    std::string_view trimmed = core::TrimSpace(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::string SystemRootFrom(PathStyle style, std::string_view envValue) {
  std::string root(envValue);
  if (root.empty()) root = style == PathStyle::kWindows ? "C:" : "/";
  const char sep = pathtext::Separator(style);
  if (root.back() != sep) root.push_back(sep);
  return root;
}

std::string UsersFolderFrom(PathStyle style, std::string_view systemRoot) {
  return JoinPath(style, systemRoot, style == PathStyle::kWindows ? "Users" : "home");
}

std::string SystemDriveRoot() { return SystemRootFrom(HostPathStyle(), platform::LookupEnv("SystemDrive").value_or("")); }

std::string UsersFolder() { return UsersFolderFrom(HostPathStyle(), SystemDriveRoot()); }

}  // namespace scanner
