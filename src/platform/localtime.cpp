#include "platform/localtime.h"

#include "core/strings.h"

namespace platform {
namespace {

// UTF-8 form of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string Utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    core::AppendUTF8(out, c);
  }
  return out;
}

}  // namespace

Zone ZoneFromWindowsBias(long biasMinutes, long periodBiasMinutes, std::u16string_view periodName) {
  Zone z;
  z.offsetSeconds = int(-(biasMinutes + periodBiasMinutes) * 60);
  std::string caps;
  for (char16_t c : periodName) {
    if (c >= u'A' && c <= u'Z') caps += char(c);
  }
  // A name in another script has no Latin capitals to abbreviate: it stands whole.
  z.abbreviation = caps.size() >= 2 ? caps : Utf8(periodName);
  return z;
}

}  // namespace platform
