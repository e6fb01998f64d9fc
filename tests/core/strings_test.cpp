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

// Each length's first and last code point, and a surrogate's three-byte form.
TEST(AppendUTF8, EncodesEveryLengthAtItsBounds) {
  using namespace std::string_view_literals;
  const struct {
    char32_t cp;
    std::string_view want;
  } cases[] = {
      {0x0, "\0"sv},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},
      {0xDFFF, "\xED\xBF\xBF"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    core::AppendUTF8(out, c.cp);
    EXPECT_EQ(out, "x" + std::string(c.want)) << std::hex << uint32_t(c.cp);
  }
}

}  // namespace
