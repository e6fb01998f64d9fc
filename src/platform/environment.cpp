#include "platform/environment.h"

#include "core/shortened_wait.h"

namespace platform {

core::Duration ShortenedWaitFromEnv(const char* envName, core::Duration normal) {
  const std::optional<std::string> value = LookupEnv(envName);
  return core::ShortenedWait(value ? std::optional<std::string_view>(*value) : std::nullopt, normal);
}

}  // namespace platform
