// The redactor's throughput on texts built to be its worst cases and on an ordinary
// process listing: megabytes per second for each, and the slowest of them. Exits 1
// when the slowest falls below the floor given as the first argument (default 10); a
// second argument measures only the cases whose name holds it.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "redact/redact.h"

namespace {

// Processor time of this process: other work on the machine does not count.
double CPUSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

constexpr size_t kSize = 8 << 20;  // bytes per text

std::string Repeat(const std::string& head, const std::string& unit) {
  std::string s = head;
  while (s.size() < kSize) s += unit;
  return s;
}

struct Case {
  const char* name;
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  const double floor = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::string only = argc > 2 ? argv[2] : "";  // measure only the cases whose name holds this
  const std::vector<Case> cases = {
      {"eyJa.eyJ + eyJ...", Repeat("eyJa.eyJ", "eyJ")},
      {".eyJa.eyJa...", Repeat("", ".eyJa")},
      {"eyJ-eyJ-...", Repeat("", "eyJ-")},
      {"quotes '\"'\"...", Repeat("", "'\"")},
      {"backslashes and quotes (Windows)", Repeat("C:\\x.exe ", "\\\\\\\"")},
      {"carets (Windows)", Repeat("C:\\x.exe ", "^\"^")},
      {"separators =:=:", Repeat("", "=:")},
      {"secret names api_key=api_key=", Repeat("", "api_key=")},
      {"at signs a:b@", Repeat("", "a:b@")},
      {"URL starts ://a:b@", Repeat("", "://a:b@/")},
      {"query &token=&token=", Repeat("", "&token=")},
      {"flags --token --token", Repeat("", "--token ")},
      {"nested quoted words", Repeat("sh -c \"", "a 'b c' ")},
      {"process listing",
       Repeat("", "1234 user  node /usr/lib/node_modules/srv/index.js --port 8080 --api-key=abc123 "
                  "https://u:pw@h.test/x?api_key=k&a=1 -e TOKEN=ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8\n")},
  };
  double slowest = 1e18;
  for (const Case& c : cases) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    const double start = CPUSeconds();
    const std::string out = core::RedactText(c.text);
    const double seconds = CPUSeconds() - start;
    const double mbps = double(c.text.size()) / (1 << 20) / std::max(seconds, 1e-9);
    slowest = std::min(slowest, mbps);
    std::printf("%-36s %9.1f MB/s (%zu bytes in, %zu out)\n", c.name, mbps, c.text.size(), out.size());
  }
  std::printf("slowest: %.1f MB/s (floor %.1f)\n", slowest, floor);
  return slowest >= floor ? 0 : 1;
}
