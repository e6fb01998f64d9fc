#include "redact/internal/text.h"

#include <algorithm>

namespace redact::internal {

bool EqualsFold(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (Lower(s[i]) != lower[i]) return false;
  }
  return true;
}

bool StartsWithFold(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && EqualsFold(s.substr(0, lower.size()), lower);
}

bool EndsWithFold(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && EqualsFold(s.substr(s.size() - lower.size()), lower);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && IsQuote(s.front()) && s.back() == s.front()) return s.substr(1, s.size() - 2);
  return s;
}

std::vector<Span> Normalise(std::vector<Span> spans) {
  spans.erase(std::remove_if(spans.begin(), spans.end(), [](const Span& s) { return s.from >= s.to; }), spans.end());
  auto before = [](const Span& x, const Span& y) { return x.from < y.from; };
  if (!std::is_sorted(spans.begin(), spans.end(), before)) std::sort(spans.begin(), spans.end(), before);
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.from < merged.back().to) {
      merged.back().to = std::max(merged.back().to, s.to);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

}  // namespace redact::internal
