// The configuration file in each readable format, taken into the configuration store
// as the start-up initializer does, and the discover command's settings read from it.
#include <cstddef>
#include <cstdint>

#include "app/config_file.h"
#include "app/store.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FormatLogsIntoNothing();
  const std::string_view text = fuzzing::AsText(data, size);
  for (app::ConfigFormat format :
       {app::ConfigFormat::kJSON, app::ConfigFormat::kTOML, app::ConfigFormat::kYAML, app::ConfigFormat::kDotenv}) {
    auto values = app::ParseConfig(format, text);
    if (!values.ok()) continue;
    app::Store store;
    store.Declare(app::kKeyLogLevel, app::ValueType::kText, "info");
    store.Declare(app::kKeyNoLogFile, app::ValueType::kBool, "false");
    store.Declare(app::kKeyConfig, app::ValueType::kText, "");
    store.Declare(app::kKeyConfigName, app::ValueType::kText, "tavenrick");
    store.Declare(app::kKeyCA, app::ValueType::kText, "");
    store.Declare(app::kKeyPersist, app::ValueType::kBool, "false");
    store.Declare(app::kKeyTokenFile, app::ValueType::kText, "");
    store.Declare(app::kKeyScanThrottle, app::ValueType::kDuration, "0s");
    if (store.LoadFile(std::move(*values))) continue;
    auto settings = app::ReadDiscoverSettings(store);
    if (settings.ok()) {
      logging::Debug("Settings", {{"log-level", settings->logLevel}, {"scan-throttle", settings->scanThrottleText}});
    }
  }
  return 0;
}
