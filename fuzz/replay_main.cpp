// Runs kept fuzz inputs without the fuzzing engine: `fuzz_replay TARGET DIR...` feeds
// every file of the folders (missing folders hold nothing) to the target's entry point
// in name order. Exits 1 for an unknown target or when no input was found; a failing
// input ends the program as it would end the fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#define FUZZ_TARGET(name) extern "C" int name##_fuzz_one_input(const uint8_t* data, size_t size);
#include "replay_targets.inc"
#undef FUZZ_TARGET

namespace {

using Entry = int (*)(const uint8_t*, size_t);

const std::map<std::string, Entry>& Targets() {
  static const std::map<std::string, Entry> targets = {
#define FUZZ_TARGET(name) {#name, &name##_fuzz_one_input},
#include "replay_targets.inc"
#undef FUZZ_TARGET
  };
  return targets;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || Targets().count(argv[1]) == 0) {
    std::fprintf(stderr, "usage: fuzz_replay TARGET DIR...; targets:");
    for (const auto& [name, entry] : Targets()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 1;
  }
  const Entry entry = Targets().at(argv[1]);
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[i], ec)) continue;
    for (const auto& e : std::filesystem::directory_iterator(argv[i])) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", path.c_str());
    entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], files.size());
  return files.empty() ? 1 : 0;
}
