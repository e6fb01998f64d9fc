#pragma once
// Whole-file reads and writes for test fixtures.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testio {

// Writes `data` to `p` (its folders made first), replacing what was there.
inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

// The bytes of `p`; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace testio
