// A browser profile's extension file (preference file or add-on list), read through
// "PluginBrowser" probes of a Chromium-family browser and of firefox; the wanted
// extensions are recorded and reported.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "scanner/internal/extensions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ScanFixture f;
  const std::string_view text = fuzzing::AsText(data, size);
  (void)scanner::ParseBrowserExtensions(text);

  f.fs.Add("/home/fuzz/.config/browser/Default/Preferences", std::string(text));
  f.fs.Add("/home/fuzz/.mozilla/firefox/abc.default/extensions.json", std::string(text));
  scanner::ProfileScan p = f.Profile();

  backend::OSProbe chromium;
  chromium.Type = "PluginBrowser";
  chromium.AssociatedAppName = "browser";
  chromium.Aliases = {"abcdefghijklmnopabcdefghijklmnop", "a", "addon@example.com"};
  chromium.Paths = {"~/.config/browser/*/Preferences"};
  (void)scanner::FindBrowserPlugins(p, chromium, "browser");

  backend::OSProbe firefox = chromium;
  firefox.AssociatedAppName = "firefox";
  firefox.Paths = {"~/.mozilla/firefox/*/extensions.json"};
  (void)scanner::FindBrowserPlugins(p, firefox, "firefox");
  f.EncodeReport("fuzz");
  return 0;
}
