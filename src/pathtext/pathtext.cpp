#include "pathtext/pathtext.h"

#include <vector>

#include "platform/environment.h"

namespace pathtext {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the Windows volume prefix: "C:" or "\\host\share".
size_t VolumeLen(PathStyle style, std::string_view p) {
  if (style != PathStyle::kWindows) return 0;
  if (p.size() >= 2 && p[1] == ':' && IsLetter(p[0])) return 2;
  if (p.size() >= 3 && IsSeparator(style, p[0]) && IsSeparator(style, p[1]) && !IsSeparator(style, p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !IsSeparator(style, p[n])) ++n;  // host
    if (n < p.size()) {
      ++n;
      size_t share = n;
      while (n < p.size() && !IsSeparator(style, p[n])) ++n;  // share
      if (n > share) return n;
    }
  }
  return 0;
}

}  // namespace

PathStyle HostPathStyle() { return platform::HostUsesWindowsPaths() ? PathStyle::kWindows : PathStyle::kPosix; }

char Separator(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

bool IsSeparator(PathStyle style, char c) { return c == '/' || (style == PathStyle::kWindows && c == '\\'); }

std::string FromSlash(PathStyle style, std::string_view path) {
  std::string out(path);
  if (style == PathStyle::kWindows) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  return out;
}

std::string CleanPath(PathStyle style, std::string_view path) {
  const size_t volLen = VolumeLen(style, path);
  std::string volume = FromSlash(style, path.substr(0, volLen));
  std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    if (volLen > 1 && IsSeparator(style, path[0])) return volume;  // a share alone
    return volume + ".";
  }
  const bool rooted = IsSeparator(style, rest[0]);
  const char sep = Separator(style);

  std::vector<std::string_view> elems;
  size_t dotdot = 0;  // leading ".." elements of a relative path that cannot be resolved
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(style, rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !IsSeparator(style, rest[i])) ++i;
    std::string_view elem = rest.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (elems.size() > dotdot) {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(elem);
        ++dotdot;
      }
      continue;
    }
    elems.push_back(elem);
  }

  std::string out = volume;
  if (rooted) out.push_back(sep);
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out.push_back(sep);
    out.append(elems[k]);
  }
  if (out.size() == volume.size()) out.append(".");
  return out;
}

std::string CleanPath(std::string_view path) { return CleanPath(HostPathStyle(), path); }

std::string JoinPath(PathStyle style, std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(style, b);
  if (b.empty()) return CleanPath(style, a);
  std::string joined(a);
  joined.push_back(Separator(style));
  joined.append(b);
  return CleanPath(style, joined);
}

std::string JoinPath(std::string_view a, std::string_view b) { return JoinPath(HostPathStyle(), a, b); }

std::string AppendPath(PathStyle style, std::string_view dir, std::string_view name, char sep) {
  std::string out(dir);
  if (!out.empty() && !IsSeparator(style, out.back())) out.push_back(sep);
  out.append(name);
  return out;
}

std::string AppendPath(std::string_view dir, std::string_view name) {
  const PathStyle style = HostPathStyle();
  return AppendPath(style, dir, name, Separator(style));
}

std::string BaseName(PathStyle style, std::string_view path) {
  if (path.empty()) return ".";
  path = path.substr(VolumeLen(style, path));
  while (!path.empty() && IsSeparator(style, path.back())) path.remove_suffix(1);
  if (path.empty()) return std::string(1, Separator(style));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(style, path[i - 1])) --i;
  return std::string(path.substr(i));
}

std::string BaseName(std::string_view path) { return BaseName(HostPathStyle(), path); }

std::string DirName(PathStyle style, std::string_view path) {
  const size_t volLen = VolumeLen(style, path);
  size_t i = path.size();
  while (i > volLen && !IsSeparator(style, path[i - 1])) --i;
  std::string dir = CleanPath(style, path.substr(volLen, i - volLen));
  std::string volume = FromSlash(style, path.substr(0, volLen));
  if (dir == "." && volLen > 2) return volume;  // a share alone
  return volume + dir;
}

std::string DirName(std::string_view path) { return DirName(HostPathStyle(), path); }

std::string Extension(PathStyle style, std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (IsSeparator(style, c)) break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string Extension(std::string_view path) { return Extension(HostPathStyle(), path); }

}  // namespace pathtext
