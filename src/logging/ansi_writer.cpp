#include "logging/ansi_writer.h"

namespace logging {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kSt8 = 0x9C;  // 8-bit string terminator

bool InRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// The end (one past) of the escape sequence starting with ESC at `i`, or npos when malformed.
size_t SequenceEnd(std::string_view s, size_t i) {
  const size_t n = s.size();
  if (i + 1 >= n) return std::string_view::npos;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i + 1);
  if (c == '[') {  // control sequence: parameters, intermediates, final byte
    size_t j = i + 2;
    while (j < n && InRange(at(j), 0x30, 0x3F)) ++j;
    while (j < n && InRange(at(j), 0x20, 0x2F)) ++j;
    if (j < n && InRange(at(j), 0x40, 0x7E)) return j + 1;
    return std::string_view::npos;
  }
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {  // control string up to its terminator
    for (size_t j = i + 2; j < n; ++j) {
      const unsigned char b = at(j);
      if (b == kBel && c == ']') return j + 1;
      if (b == kSt8) return j + 1;
      if (b == kEsc) {
        if (j + 1 < n && at(j + 1) == '\\') return j + 2;
        return std::string_view::npos;
      }
    }
    return std::string_view::npos;
  }
  if (InRange(c, 0x20, 0x2F)) {  // intermediates, then a final byte
    size_t j = i + 1;
    while (j < n && InRange(at(j), 0x20, 0x2F)) ++j;
    if (j < n && InRange(at(j), 0x30, 0x7E)) return j + 1;
    return std::string_view::npos;
  }
  if (InRange(c, 0x30, 0x7E)) return i + 2;  // two-byte sequence
  return std::string_view::npos;
}

}  // namespace

core::Result<std::string> StripAnsi(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == kEsc) {
      size_t end = SequenceEnd(bytes, i);
      if (end == std::string_view::npos) {
        return core::Error::New("malformed escape sequence at byte " + std::to_string(i));
      }
      i = end;
      continue;
    }
    // 8-bit C1 controls go one by one: in UTF-8 text they are continuation bytes, and
    // reading them as sequence introducers would swallow the text that follows.
    if (InRange(b, 0x80, 0x9F)) {
      ++i;
      continue;
    }
    out += char(b);
    ++i;
  }
  return out;
}

Writer NewAnsiWriter(Writer inner) {
  return [inner = std::move(inner)](std::string_view bytes) -> core::Error {
    auto stripped = StripAnsi(bytes);
    if (!stripped.ok()) return stripped.error();
    return inner(*stripped);
  };
}

}  // namespace logging
