// The colour stripper in front of the log file: whatever it lets through holds no
// escape byte and no 8-bit control byte, and the writer passes on the same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "logging/ansi_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzzing::AsText(data, size);
  auto stripped = logging::StripAnsi(bytes);
  std::string written;
  auto writer = logging::NewAnsiWriter([&](std::string_view b) {
    written.append(b);
    return core::Error();
  });
  core::Error err = writer(bytes);
  fuzzing::Check(stripped.ok() == !err, "the writer fails exactly when stripping fails");
  if (!stripped.ok()) {
    fuzzing::Check(written.empty(), "a failed write passes nothing on");
    return 0;
  }
  fuzzing::Check(stripped->size() <= bytes.size(), "stripping only removes bytes");
  for (unsigned char c : *stripped) {
    fuzzing::Check(c != 0x1b && (c < 0x80 || c > 0x9f), "no escape or 8-bit control byte is left");
  }
  fuzzing::Check(written == *stripped, "the writer passes on the stripped bytes");
  return 0;
}
