#include "logging/ansi_writer.h"

#include <gtest/gtest.h>

#include <random>

namespace logging {
namespace {

TEST(AnsiWriterTest, Strip) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain text with C0 controls", "a\tb\r\n\x01\x7f", "a\tb\r\n\x01\x7f"},
      {"colour and reset", "\x1b[2mDec\x1b[0m x", "Dec x"},
      {"256-colour parameters", "\x1b[38;5;196mred\x1b[0m", "red"},
      {"private parameters and intermediate", "a\x1b[?25hb\x1b[1 qc", "abc"},
      {"OSC ended by BEL", "\x1b]0;title\x07x", "x"},
      {"OSC ended by ESC backslash", "\x1b]8;;http://a\x1b\\link", "link"},
      {"DCS ended by 8-bit ST", "\x1bPdata\x9cz", "z"},
      {"charset designation", "a\x1b(Bb", "ab"},
      {"two-byte sequence", "a\x1b" "7b\x1b" "cc", "abc"},
      {"euro sign loses its C1 byte", "\xe2\x82\xac", "\xe2\xac"},
      {"8-bit CSI byte removed alone", "a\x9b" "31mb", "a31mb"},
      {"every C1 byte", std::string("\x80\x85\x90\x9d\x9f") + "x", "x"},
      {"byte above C1 kept", "\xa0\xc3\xa9", "\xa0\xc3\xa9"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    auto got = StripAnsi(c.in);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(AnsiWriterTest, MalformedSequences) {
  const std::pair<const char*, std::string> cases[] = {
      {"lone ESC at the end", "abc\x1b"},
      {"CSI without final byte", "\x1b[31"},
      {"CSI with a control byte inside", "\x1b[31\nm"},
      {"unterminated OSC", "\x1b]0;title"},
      {"ESC inside a control string", "\x1bPab\x1bq"},
      {"ESC followed by a control byte", "\x1b\x01"},
      {"intermediates without final", "\x1b(("},
  };
  for (const auto& [name, in] : cases) {
    auto got = StripAnsi(in);
    EXPECT_FALSE(got.ok()) << name;
  }
  EXPECT_EQ(StripAnsi("ab\x1b[").error().Text(), "malformed escape sequence at byte 2");
}

TEST(AnsiWriterTest, WriterWritesWholeOrNothing) {
  std::vector<std::string> calls;
  core::Error innerErr;
  Writer w = NewAnsiWriter([&](std::string_view b) {
    calls.emplace_back(b);
    return innerErr;
  });
  EXPECT_FALSE(w("\x1b[1mbold\x1b[0m line\n"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "bold line\n");

  EXPECT_TRUE(w("good \x1b[31\x01m bad"));
  EXPECT_EQ(calls.size(), 1u) << "a malformed write must not reach the file";

  innerErr = core::Error::New("disk full");
  core::Error err = w("x");
  EXPECT_TRUE(err.Is(innerErr));
}

}  // namespace
}  // namespace logging

namespace logging {
namespace {

// Random byte strings, biased towards escape and control bytes: the stripper never
// fails on input without ESC, and what it returns holds no ESC and no C1 byte.
TEST(AnsiWriterTest, RandomInputProperties) {
  std::mt19937 rng(12345);
  const std::string alphabet = std::string("\x1b[]P\\;0123m(\x07\x9c\x9b\x80\x9f\n\t ") + "abc\xc3\xa9\xe2\x82\xac";
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    const size_t len = rng() % 24;
    for (size_t i = 0; i < len; ++i) in += (rng() % 4 == 0) ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    auto got = StripAnsi(in);
    if (in.find('\x1b') == std::string::npos) {
      ASSERT_TRUE(got.ok()) << "no ESC cannot be malformed";
    }
    if (!got.ok()) continue;
    ASSERT_LE(got->size(), in.size());
    for (unsigned char c : *got) {
      ASSERT_TRUE(c != 0x1b && (c < 0x80 || c > 0x9f)) << "left byte " << int(c);
    }
  }
}

}  // namespace
}  // namespace logging
