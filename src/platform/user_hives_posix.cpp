#include "platform/registry.h"
#include "platform/user_hives.h"

namespace platform {
namespace {

class NoUserHives final : public UserHives {
 public:
  core::Result<std::string> ProcessUserSid() const override { return ErrNoRegistry(); }
  core::Result<std::unique_ptr<RegistryHive>> Open(const std::string&, const std::string&) const override {
    return ErrNoRegistry();
  }
};

}  // namespace

std::unique_ptr<UserHives> NewSystemUserHives() { return std::make_unique<NoUserHives>(); }

}  // namespace platform
