#include "core/duration.h"

#include <limits>

namespace core {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |min int64|

Error Invalid(std::string_view orig) { return Error::New("time: invalid duration \"" + std::string(orig) + "\""); }

// Leading digits of s as an integer; false on overflow beyond 1<<63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + uint64_t(s[i] - '0');
    if (x > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading fraction digits: value x, scale (10^digits), overflow digits dropped.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + uint64_t(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool UnitOf(std::string_view u, uint64_t& unit) {
  if (u == "ns") unit = 1;
  else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") unit = 1000;
  else if (u == "ms") unit = 1000000;
  else if (u == "s") unit = 1000000000;
  else if (u == "m") unit = 60ull * 1000000000;
  else if (u == "h") unit = 3600ull * 1000000000;
  else return false;
  return true;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return Invalid(orig);
  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Invalid(orig);
    size_t before = s.size();
    if (!LeadingInt(s, v)) return Invalid(orig);
    bool pre = s.size() != before;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t b = s.size();
      LeadingFraction(s, f, scale);
      post = s.size() != b;
    }
    if (!pre && !post) return Invalid(orig);
    size_t i = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '.' || (c >= '0' && c <= '9')) break;
    }
    if (i == 0) return Error::New("time: missing unit in duration \"" + std::string(orig) + "\"");
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    if (!UnitOf(u, unit)) {
      return Error::New("time: unknown unit \"" + std::string(u) + "\" in duration \"" + std::string(orig) + "\"");
    }
    if (v > kMaxMagnitude / unit) return Invalid(orig);
    v *= unit;
    if (f > 0) {
      v += uint64_t(double(f) * (double(unit) / scale));
      if (v > kMaxMagnitude) return Invalid(orig);
    }
    d += v;
    if (d > kMaxMagnitude) return Invalid(orig);
  }
  if (neg) return Duration(d == kMaxMagnitude ? std::numeric_limits<int64_t>::min() : -int64_t(d));
  if (d > kMaxMagnitude - 1) return Invalid(orig);
  return Duration(int64_t(d));
}

namespace {

// Writes the fraction v/10^prec into buf ending at w, omitting trailing zeros.
size_t FmtFrac(char* buf, size_t w, uint64_t v, int prec, uint64_t& nv) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = int(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = char(digit + '0');
    v /= 10;
  }
  if (print) buf[--w] = '.';
  nv = v;
  return w;
}

size_t FmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
  } else {
    while (v > 0) {
      buf[--w] = char(v % 10 + '0');
      v /= 10;
    }
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration dur) {
  char buf[32];
  size_t w = sizeof(buf);
  int64_t d = dur.count();
  uint64_t u = d < 0 ? uint64_t(0) - uint64_t(d) : uint64_t(d);
  bool neg = d < 0;
  if (u < 1000000000ull) {
    int prec = 0;
    w--;
    buf[w] = 's';
    w--;
    if (u == 0) return "0s";
    if (u < 1000ull) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1000000ull) {
      prec = 3;
      // "µs" is two bytes in UTF-8.
      w--;
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec, u);
    w = FmtInt(buf, w, u);
  } else {
    w--;
    buf[w] = 's';
    w = FmtFrac(buf, w, u, 9, u);
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      w--;
      buf[w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        w--;
        buf[w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

}  // namespace core
