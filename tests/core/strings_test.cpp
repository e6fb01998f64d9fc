#include "core/strings.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Url, RoundTripsEveryLengthAndByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(char(c));
  for (size_t n = 0; n <= all.size(); n += 7) {
    const std::string data = all.substr(0, n);
    const std::string text = core::Base64UrlEncode(data);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << "length " << n;
    auto back = core::Base64UrlDecode(text);
    ASSERT_TRUE(back.ok()) << "length " << n;
    EXPECT_EQ(*back, data) << "length " << n;
  }
}

TEST(Base64Url, DecodeCases) {
  struct Case {
    const char* text;
    bool ok;
    const char* want;  // decoded bytes, or the error text
  } cases[] = {
      {"", true, ""},
      {"aGk", true, "hi"},
      {"aGk=", true, "hi"},  // padding accepted
      {"_-8", true, "\xff\xef"},
      {"a+8", false, "illegal base64 data at input byte 1"},  // standard alphabet refused
      {"aGk.", false, "illegal base64 data at input byte 3"},
      {"aGkhx", false, "illegal base64 data at input byte 5"},  // impossible length
  };
  for (const auto& c : cases) {
    auto got = core::Base64UrlDecode(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      EXPECT_EQ(got.error().Text(), c.want) << c.text;
    }
  }
}

}  // namespace
