// Helpers of the tests that check the JSON form of records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "jsonmodel/codec.h"
#include "jsonmodel/model.h"

namespace jsonmodel_test {

// The JSON text of `v`; an empty text, and a failed expectation, when it cannot be encoded.
inline std::string MustEncode(const auto& v) {
  auto r = jsonmodel::Encode(jsonmodel::kContentTypeJSON, v);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? r.value() : std::string();
}

// The instant of the given local date and time, `offset_minutes` east of UTC.
inline jsonmodel::Instant At(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t ns = 0,
                             int offset_minutes = 0) {
  using namespace std::chrono;
  sys_seconds local = sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
  return jsonmodel::Instant(local - minutes(offset_minutes), ns, minutes(offset_minutes));
}

}  // namespace jsonmodel_test
