// An editor's extension list, read through a "PluginIDE" probe; the wanted extensions
// are recorded and reported.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "scanner/internal/extensions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ScanFixture f;
  const std::string_view text = fuzzing::AsText(data, size);
  (void)scanner::ParseIdeExtensions(text);

  f.fs.Add("/home/fuzz/.tool/extensions/extensions.json", std::string(text));
  backend::OSProbe probe;
  probe.Type = "PluginIDE";
  probe.AssociatedAppName = "tool";
  probe.Aliases = {"github.copilot", "Vendor.Assistant", "a"};
  probe.Paths = {"~/.tool/extensions/extensions.json"};
  scanner::ProfileScan p = f.Profile();
  (void)scanner::FindVSCodeBasedPlugins(p, probe, "tool");
  f.EncodeReport("fuzz");
  return 0;
}
