// The model codec: the bytes decoded into each record the program reads or sends, and
// every record that decodes encoded again; encoding what was decoded, then decoding and
// encoding that, gives the same text.
#include <cstddef>
#include <cstdint>

#include "backend/records.h"
#include "exec/command.h"
#include "fuzz/fuzz_support.h"
#include "jsonmodel/codec.h"

namespace {

template <typename T>
void RoundTrip(std::string_view data, T value) {
  if (jsonmodel::Decode(jsonmodel::kContentTypeJSON, data, &value)) return;
  auto first = jsonmodel::Encode(jsonmodel::kContentTypeJSON, value);
  if (!first.ok()) return;
  T again{};
  fuzzing::Check(!jsonmodel::Decode(jsonmodel::kContentTypeJSON, *first, &again), "encoded text decodes");
  auto second = jsonmodel::Encode(jsonmodel::kContentTypeJSON, again);
  fuzzing::Check(second.ok() && *second == *first, "encoding is stable across a decode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FormatLogsIntoNothing();
  const std::string_view text = fuzzing::AsText(data, size);
  RoundTrip(text, backend::NewAgentConfig());
  RoundTrip(text, backend::OSProbe{});
  RoundTrip(text, backend::OSProbesList{});
  RoundTrip(text, backend::NewAgentDiscovery());
  RoundTrip(text, backend::NewAgent());
  RoundTrip(text, backend::NewPrincipal());
  RoundTrip(text, backend::NewLogBundle());
  RoundTrip(text, exec::RunCommand{});
  return 0;
}
