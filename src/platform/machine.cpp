#include "platform/machine.h"

namespace platform {
namespace {

class HostMachine final : public MachineFacts {
 public:
  core::Result<std::string> HostName() const override { return platform::HostName(); }
  core::Result<std::string> MachineID(std::string_view systemRoot) const override {
    return platform::MachineID(systemRoot);
  }
  core::Result<std::string> CurrentUserName() const override { return platform::CurrentUserName(); }
};

}  // namespace

const MachineFacts& LocalMachine() {
  static const HostMachine machine;
  return machine;
}

}  // namespace platform
