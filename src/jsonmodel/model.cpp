#include "jsonmodel/model.h"

#include <array>
#include <cstdio>

namespace jsonmodel {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads exactly `n` decimal digits at `pos`; false when any is missing.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Instant Instant::Now() {
  return Instant(std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()));
}

core::Result<std::string> FormatRFC3339(const Instant& t) {
  if (t.IsZero()) return core::Error::New("cannot format the zero instant");
  const auto local = t.Seconds() + t.Offset();
  const auto day = std::chrono::floor<days>(local);
  const std::chrono::year_month_day ymd(day);
  const int year = int(ymd.year());
  if (year < 0 || year > 9999) return core::Error::New("year outside of range [0,9999]");
  const std::chrono::hh_mm_ss<seconds> tod(local - day);

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", year, unsigned(ymd.month()),
                        unsigned(ymd.day()), int(tod.hours().count()), int(tod.minutes().count()),
                        int(tod.seconds().count()));
  std::string out(buf, size_t(n));
  long long frac = t.Nanos();
  if (frac != 0) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%09lld", frac);
    std::string_view d(digits, 9);
    while (!d.empty() && d.back() == '0') d.remove_suffix(1);
    out += '.';
    out += d;
  }
  const long long off = t.Offset().count();
  if (off == 0) {
    out += 'Z';
  } else {
    const long long a = off < 0 ? -off : off;
    n = std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    out.append(buf, size_t(n));
  }
  return out;
}

core::Result<Instant> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return core::Error::New("cannot parse \"" + std::string(s) + "\" as an RFC 3339 time"); };
  int year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
      !Digits(s, 8, 2, day) || s[10] != 'T' || !Digits(s, 11, 2, hour) || s[13] != ':' ||
      !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, second)) {
    return bad();
  }
  size_t pos = 19;
  long long frac = 0;
  if (s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (pos - start < 9) frac = frac * 10 + (s[pos] - '0');
      ++pos;
    }
    size_t n = pos - start;
    if (n == 0) return bad();
    for (size_t i = n; i < 9; ++i) frac *= 10;
  }
  if (pos >= s.size()) return bad();
  int offset = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                        std::chrono::day(unsigned(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return bad();
  const std::chrono::sys_seconds local =
      std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds(second);
  return Instant(local - seconds(offset), std::uint32_t(frac), seconds(offset));
}

std::string EncodeBase64(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kBase64[v >> 18 & 63];
    out += kBase64[v >> 12 & 63];
    out += kBase64[v >> 6 & 63];
    out += kBase64[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    out += kBase64[v >> 18 & 63];
    out += kBase64[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += kBase64[v >> 18 & 63];
    out += kBase64[v >> 12 & 63];
    out += kBase64[v >> 6 & 63];
    out += '=';
  }
  return out;
}

core::Result<Bytes> DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  if (clean.size() % 4 != 0) return core::Error::New("illegal base64 data: length is not a multiple of 4");
  Bytes out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    std::array<int, 4> v{};
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(clean[i + size_t(k)]);
      if (c == '=' && i + 4 == clean.size() && k >= 2) {
        ++pad;
        v[size_t(k)] = 0;
        continue;
      }
      if (pad > 0 || (v[size_t(k)] = Base64Value(c)) < 0) {
        return core::Error::New("illegal base64 data at input byte " + std::to_string(i + size_t(k)));
      }
    }
    unsigned n = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
    out.push_back(std::uint8_t(n >> 16));
    if (pad < 2) out.push_back(std::uint8_t(n >> 8 & 0xff));
    if (pad < 1) out.push_back(std::uint8_t(n & 0xff));
  }
  return out;
}

}  // namespace jsonmodel
