// Path text in two flavours, Windows (drive or share prefix, backslashes) and POSIX
// (root "/", slashes): lexical cleaning, joining, base and folder names, extensions. The
// overloads without a style use the host's flavour. Pure: no file system access.
#pragma once

#include <string>
#include <string_view>

namespace pathtext {

enum class PathStyle { kWindows, kPosix };

// The host's flavour.
PathStyle HostPathStyle();

// The flavour's separator: '\\' on Windows, '/' on POSIX.
char Separator(PathStyle style);

// True when `c` separates elements: '/' in both flavours, '\\' on Windows too.
bool IsSeparator(PathStyle style, char c);

// The path with every slash turned into the flavour's separator.
std::string FromSlash(PathStyle style, std::string_view path);

// Lexical cleaning: repeated separators collapsed, "." and ".." resolved, trailing
// separator dropped; "" gives ".". Windows: both slashes count, the result uses
// backslashes and keeps a drive ("C:") or share ("\\host\share") prefix.
std::string CleanPath(PathStyle style, std::string_view path);
std::string CleanPath(std::string_view path);

// The non-empty elements joined with the separator, then cleaned; "" when all are empty.
std::string JoinPath(PathStyle style, std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b);

// `dir`, then `sep` unless `dir` is empty or already ends with a separator of the
// flavour, then `name`; nothing else of either is changed (no cleaning).
std::string AppendPath(PathStyle style, std::string_view dir, std::string_view name, char sep);
// The same in the host's flavour with its separator.
std::string AppendPath(std::string_view dir, std::string_view name);

// The last element (trailing separators ignored); "." for "", the separator for a root.
std::string BaseName(PathStyle style, std::string_view path);
std::string BaseName(std::string_view path);

// All but the last element, cleaned.
std::string DirName(PathStyle style, std::string_view path);
std::string DirName(std::string_view path);

// The extension of the last element, dot included ("" when it has none).
std::string Extension(PathStyle style, std::string_view path);
std::string Extension(std::string_view path);

}  // namespace pathtext
