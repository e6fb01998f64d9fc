#include "core/shortened_wait.h"

#include <cstdlib>

namespace core {

Duration ShortenedWait(std::optional<std::string_view> text, Duration normal) {
  if (!text) return normal;
  auto d = ParseDuration(*text);
  if (!d.ok() || *d <= Duration::zero() || *d > normal) return normal;
  return *d;
}

Duration ShortenedWaitFromEnv(const char* envName, Duration normal) {
  const char* value = std::getenv(envName);
  if (value == nullptr) return normal;
  return ShortenedWait(std::string_view(value), normal);
}

}  // namespace core
