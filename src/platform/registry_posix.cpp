#include "platform/registry.h"

namespace platform {

const core::Error& ErrNoRegistry() {
  static const core::Error e = core::Error::New("the host has no registry");
  return e;
}

core::Result<std::vector<std::string>> RegistrySubKeys(RegistryRoot, const std::string&) { return ErrNoRegistry(); }

core::Result<RegistryString> RegistryReadString(RegistryRoot, const std::string&, const std::string&) {
  return ErrNoRegistry();
}

core::Result<std::string> ExpandEnvironmentReferences(const std::string&) { return ErrNoRegistry(); }

}  // namespace platform
