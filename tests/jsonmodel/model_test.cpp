#include <gtest/gtest.h>

#include <string>

#include "jsonmodel/model.h"

namespace jsonmodel {
namespace {

TEST(RFC3339Test, ParseAcceptsAndRejects) {
  struct Case {
    const char* in;
    bool ok;
    const char* formatted;  // when ok
  } cases[] = {
      {"2024-01-02T03:04:05Z", true, "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.5Z", true, "2024-01-02T03:04:05.5Z"},
      {"2024-01-02T03:04:05.123456789123Z", true, "2024-01-02T03:04:05.123456789Z"},
      {"2024-01-02T03:04:05+00:00", true, "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05-03:30", true, "2024-01-02T03:04:05-03:30"},
      {"2024-02-29T00:00:00Z", true, "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", false, ""},
      {"2024-01-02 03:04:05Z", false, ""},
      {"2024-01-02T03:04:05", false, ""},
      {"2024-01-02T24:00:00Z", false, ""},
      {"2024-01-02T03:04:05.Z", false, ""},
      {"2024-01-02T03:04:05+0100", false, ""},
      {"2024-01-02T03:04:05Zjunk", false, ""},
      {"", false, ""},
  };
  for (const auto& tc : cases) {
    auto t = ParseRFC3339(tc.in);
    ASSERT_EQ(t.ok(), tc.ok) << tc.in;
    if (!tc.ok) {
      EXPECT_NE(t.error().Text().find(tc.in), std::string::npos) << t.error().Text();
      continue;
    }
    auto text = FormatRFC3339(t.value());
    ASSERT_TRUE(text.ok()) << tc.in;
    EXPECT_EQ(text.value(), tc.formatted) << tc.in;
  }
}

TEST(Base64Test, DecodeAcceptsAndRejects) {
  struct Case {
    const char* in;
    const char* want;  // the decoded bytes, or the error text
    bool ok;
  } cases[] = {
      {"", "", true},
      {"aGk=", "hi", true},
      {"aA==", "h", true},
      {"aGVs\r\nbG8=", "hello", true},
      {"aGk", "illegal base64 data: length is not a multiple of 4", false},
      {"a=k=", "illegal base64 data at input byte 1", false},
      {"aG=k", "illegal base64 data at input byte 3", false},
      {"aGk=aGk=", "illegal base64 data at input byte 3", false},
      {"aGk*", "illegal base64 data at input byte 3", false},
      {"aG-_", "illegal base64 data at input byte 2", false},
  };
  for (const auto& tc : cases) {
    auto got = DecodeBase64(tc.in);
    ASSERT_EQ(got.ok(), tc.ok) << tc.in;
    EXPECT_EQ(tc.ok ? std::string(got->View()) : got.error().Text(), tc.want) << tc.in;
  }
}

TEST(NullableTest, ListStates) {
  List<std::string> l;
  EXPECT_TRUE(l.IsNull());
  l.push_back("a");
  EXPECT_FALSE(l.IsNull());
  l.SetNull();
  EXPECT_TRUE(l.IsNull());
  auto e = List<std::string>::MakeEmpty();
  EXPECT_FALSE(e.IsNull());
  EXPECT_NE(e, l);  // empty and absent differ
  l = {"x"};
  EXPECT_FALSE(l.IsNull());
}

}  // namespace
}  // namespace jsonmodel
