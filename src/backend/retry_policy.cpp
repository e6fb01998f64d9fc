#include "backend/retry_policy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/strings.h"

namespace backend {
namespace {

constexpr int kRetryableStatuses[] = {408, 425, 429, 500, 502, 503, 504};
// The spread of a Retry-After hint: a factor from U(1, 1.5).
constexpr double kRetryAfterSpread = 0.5;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday",   "Tuesday", "Wednesday", "Thursday",
                                                       "Friday",   "Saturday", "Sunday"};

core::Duration Scale(core::Duration d, double factor) {
  const double ns = static_cast<double>(d.count()) * factor;
  if (ns <= 0) return core::Duration::zero();
  if (ns >= static_cast<double>(core::Duration::max().count())) return core::Duration::max();
  return core::Duration(static_cast<core::Duration::rep>(ns));
}

double Draw(const RandomSource& random) { return std::clamp(random ? random() : 1.0, 0.0, 1.0); }

// Splits on spaces (runs of them count as one).
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size() && out.size() <= 8) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<int> Number(std::string_view s, size_t minDigits, size_t maxDigits) {
  if (s.size() < minDigits || s.size() > maxDigits) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<unsigned> Month(std::string_view s) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (s == kMonths[i]) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

bool OneOf(std::string_view s, const std::array<std::string_view, 7>& names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// "08:49:37" as seconds of the day.
std::optional<int> TimeOfDay(std::string_view s) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return std::nullopt;
  auto h = Number(s.substr(0, 2), 2, 2), m = Number(s.substr(3, 2), 2, 2), sec = Number(s.substr(6, 2), 2, 2);
  if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  return *h * 3600 + *m * 60 + *sec;
}

// In whole seconds: a date far ahead (year 9999) does not fit the clock's nanoseconds.
std::optional<std::chrono::sys_seconds> Instant(int year, unsigned month, int day, int seconds) {
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                        std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::seconds(seconds);
}

// The full year of a two-digit year of the RFC 850 form: the one of the century of `now`,
// or of the century before when that lies more than 50 years ahead.
int FullYear(int yy, std::chrono::system_clock::time_point now) {
  const int nowYear = int(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
  int year = nowYear - nowYear % 100 + yy;
  if (year > nowYear + 50) year -= 100;
  return year;
}

// The three date forms HTTP allows.
std::optional<std::chrono::sys_seconds> ParseHTTPDate(std::string_view text,
                                                      std::chrono::system_clock::time_point now) {
  const auto f = Fields(text);
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (f.size() == 6 && f[0].size() == 4 && f[0].back() == ',' && OneOf(f[0].substr(0, 3), kDays) && f[5] == "GMT") {
    auto day = Number(f[1], 2, 2);
    auto month = Month(f[2]);
    auto year = Number(f[3], 4, 4);
    auto tod = TimeOfDay(f[4]);
    if (day && month && year && tod) return Instant(*year, *month, *day, *tod);
    return std::nullopt;
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  if (f.size() == 4 && f[0].size() > 1 && f[0].back() == ',' && OneOf(f[0].substr(0, f[0].size() - 1), kLongDays) &&
      f[3] == "GMT" && f[1].size() == 9 && f[1][2] == '-' && f[1][6] == '-') {
    auto day = Number(f[1].substr(0, 2), 2, 2);
    auto month = Month(f[1].substr(3, 3));
    auto yy = Number(f[1].substr(7, 2), 2, 2);
    auto tod = TimeOfDay(f[2]);
    if (day && month && yy && tod) return Instant(FullYear(*yy, now), *month, *day, *tod);
    return std::nullopt;
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (f.size() == 5 && OneOf(f[0], kDays)) {
    auto month = Month(f[1]);
    auto day = Number(f[2], 1, 2);
    auto tod = TimeOfDay(f[3]);
    auto year = Number(f[4], 4, 4);
    if (day && month && year && tod) return Instant(*year, *month, *day, *tod);
  }
  return std::nullopt;
}

}  // namespace

RandomSource SystemRandomSource() {
  struct Shared {
    std::mutex mu;
    std::mt19937_64 gen{std::random_device{}()};
    std::uniform_real_distribution<double> dist{0.0, 1.0};
  };
  auto shared = std::make_shared<Shared>();
  return [shared] {
    std::lock_guard<std::mutex> lock(shared->mu);
    return shared->dist(shared->gen);
  };
}

bool IsRetryableStatus(int status) {
  return std::find(std::begin(kRetryableStatuses), std::end(kRetryableStatuses), status) !=
         std::end(kRetryableStatuses);
}

AttemptClass ClassifyStatus(int status, std::initializer_list<int> success) {
  if (std::find(success.begin(), success.end(), status) != success.end()) return AttemptClass::kSuccess;
  return IsRetryableStatus(status) ? AttemptClass::kRetryable : AttemptClass::kFinal;
}

core::Duration BackoffCeiling(const RetryPolicy& policy, int attempt) {
  const core::Duration cap = std::max(policy.cap, core::Duration::zero());
  core::Duration ceiling = std::max(policy.base, core::Duration::zero());
  for (int n = 1; n < attempt && ceiling < cap; ++n) {
    ceiling = ceiling > cap / 2 ? cap : ceiling * 2;
  }
  return std::max(std::min(ceiling, cap), policy.floor);
}

std::string_view StopReasonText(StopReason reason) {
  switch (reason) {
    case StopReason::kCannotImprove: return "answer cannot improve";
    case StopReason::kBudgetSpent: return "retry budget spent";
    case StopReason::kNone: break;
  }
  return "";
}

RetryDecision Decide(const RetryPolicy& policy, const FailedAttempt& failed, const RandomSource& random) {
  RetryDecision d;
  if (failed.outcome != AttemptClass::kRetryable) {
    d.stop = StopReason::kCannotImprove;
    return d;
  }
  const core::Duration remaining = policy.budget - failed.elapsed;
  if (remaining <= core::Duration::zero()) {
    d.stop = StopReason::kBudgetSpent;
    return d;
  }
  d.pause = Scale(BackoffCeiling(policy, failed.attempt), Draw(random));
  if (failed.retryAfter) {
    const core::Duration hinted = Scale(*failed.retryAfter, 1.0 + kRetryAfterSpread * Draw(random));
    if (hinted >= d.pause) {
      d.pause = hinted;
      d.fromRetryAfter = true;
    }
  }
  d.pause = std::min(d.pause, remaining);
  d.retry = true;
  return d;
}

std::optional<core::Duration> ParseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  if (value.size() > kMaxRetryAfterBytes) return std::nullopt;
  const std::string_view text = core::TrimSpace(value);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const auto maxSeconds = std::chrono::duration_cast<std::chrono::seconds>(kMaxRetryAfter).count();
    int64_t seconds = 0;
    for (char c : text) {
      seconds = seconds * 10 + (c - '0');
      if (seconds > maxSeconds) return kMaxRetryAfter;
    }
    return core::Duration(std::chrono::seconds(seconds));
  }
  auto at = ParseHTTPDate(text, now);
  if (!at) return std::nullopt;
  // Compared in seconds first, so that no date overflows the nanoseconds of `now`.
  const std::chrono::sys_seconds nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  if (*at - nowSeconds > std::chrono::duration_cast<std::chrono::seconds>(kMaxRetryAfter)) return kMaxRetryAfter;
  if (*at <= nowSeconds) return core::Duration::zero();
  const core::Duration ahead = std::chrono::duration_cast<core::Duration>(*at - nowSeconds) - (now - nowSeconds);
  if (ahead <= core::Duration::zero()) return core::Duration::zero();
  return std::min(ahead, kMaxRetryAfter);
}

core::Duration StartSpreadWait(core::Duration spread, const RandomSource& random) {
  if (spread <= core::Duration::zero()) return core::Duration::zero();
  core::Duration wait = Scale(spread, Draw(random));
  // The spread's own end is left out: [0, spread).
  return wait >= spread ? spread - core::Duration(1) : wait;
}

}  // namespace backend
