#include "platform/internal/long_path.h"

#include <cctype>

namespace platform::internal {
namespace {

// The length of UTF-8 text in UTF-16 units: a four-byte sequence is two units, every
// other sequence one (continuation bytes count nothing).
size_t Utf16Length(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool HasDotElement(std::string_view p) {
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('\\', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view elem = p.substr(start, end - start);
    if (elem == "." || elem == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string ExtendedLengthPath(std::string_view path) {
  constexpr size_t kLongPath = 260 - 12;  // MAX_PATH less room for an 8.3 file name
  std::string p(path);
  for (char& c : p) c = c == '/' ? '\\' : c;
  if (Utf16Length(p) < kLongPath || p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0) return std::string(path);
  const bool drive = p.size() > 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\\';
  const bool share = p.size() > 2 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\';
  if ((!drive && !share) || HasDotElement(drive ? std::string_view(p).substr(3) : std::string_view(p).substr(2))) {
    return std::string(path);
  }
  return drive ? "\\\\?\\" + p : "\\\\?\\UNC\\" + p.substr(2);
}

}  // namespace platform::internal
