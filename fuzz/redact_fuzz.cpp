// Arbitrary bytes through the redactor, as free text read by shell rules, as a Windows
// command line (behind a ".exe" program, so the CommandLineToArgvW reading and cmd's
// carets are taken) and as an argument list (the input split at NUL bytes): no crash,
// no text grows by more than the replacements it holds, and a text in which nothing
// was replaced comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "redact/redact.h"
#include "fuzz/fuzz_support.h"

namespace {

size_t Replacements(std::string_view text) {
  size_t n = 0;
  for (size_t p = text.find(core::kRedacted); p != std::string_view::npos; p = text.find(core::kRedacted, p + 1)) ++n;
  return n;
}

void CheckRedacted(std::string_view in, std::string_view out) {
  const size_t n = Replacements(out);
  fuzzing::Check(out.size() <= in.size() + n * core::kRedacted.size(), "a text grows only by its replacements");
  if (n == 0) fuzzing::Check(out == in, "a text without replacements stays byte for byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzing::AsText(data, size);
  CheckRedacted(text, core::RedactText(text));
  const std::string windows = "C:\\app.exe " + std::string(text);
  CheckRedacted(windows, core::RedactText(windows));

  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::vector<std::string> out = core::RedactArgs(args);
  fuzzing::Check(out.size() == args.size(), "one argument out for every argument in");
  for (size_t i = 0; i < args.size() && i < out.size(); ++i) CheckRedacted(args[i], out[i]);
  return 0;
}
