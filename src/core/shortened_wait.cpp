#include "core/shortened_wait.h"

namespace core {

Duration ShortenedWait(std::optional<std::string_view> text, Duration normal) {
  if (!text) return normal;
  auto d = ParseDuration(*text);
  if (!d.ok() || *d <= Duration::zero() || *d > normal) return normal;
  return *d;
}

}  // namespace core
