#include "logging/internal/local_time.h"

#include <mutex>

namespace logging::internal {
namespace {
// Never destroyed: records may still be written while static objects are torn down.
std::mutex& TimeMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
}  // namespace

std::tm LocalTm(std::time_t t) {
  std::lock_guard<std::mutex> lock(TimeMutex());
  const std::tm* tm = std::localtime(&t);
  return tm ? *tm : std::tm{};
}

std::tm UtcTm(std::time_t t) {
  std::lock_guard<std::mutex> lock(TimeMutex());
  const std::tm* tm = std::gmtime(&t);
  return tm ? *tm : std::tm{};
}

}  // namespace logging::internal
