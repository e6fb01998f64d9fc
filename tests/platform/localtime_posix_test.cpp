// The C library's zone as the log's time-zone record reads it, in a zone other than UTC.
#include <gtest/gtest.h>

#include <time.h>

#include "common/scoped_env.h"
#include "platform/localtime.h"

namespace platform {
namespace {

// TZ set for one test, the C library's zone read again when it is set and when it is
// given back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* value) {
    env_.Set("TZ", value);
    tzset();
  }

 private:
  struct ReadZone {
    ~ReadZone() { tzset(); }
  } readZone_;  // destroyed after env_ has given TZ back
  ScopedEnv env_;
};

TEST(CurrentZoneTest, NamesTheZoneAndItsOffset) {
  {
    ScopedTZ tz("XST-5:30");  // no daylight saving time: the same at every instant
    const Zone z = CurrentZone();
    EXPECT_EQ(z.abbreviation, "XST");
    EXPECT_EQ(z.offsetSeconds, 5 * 3600 + 1800);
  }
  {
    ScopedTZ tz("WST+4");
    const Zone z = CurrentZone();
    EXPECT_EQ(z.abbreviation, "WST");
    EXPECT_EQ(z.offsetSeconds, -4 * 3600);
  }
}

}  // namespace
}  // namespace platform
