#include "platform/net.h"

#include "platform/internal/dial.h"

namespace platform {

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(port);
  return out;
}

namespace internal {

core::Result<std::vector<std::string>> DialAddresses(const core::Context& ctx, std::string_view host) {
  std::string h(host);
  if (IsIPLiteral(h)) return std::vector<std::string>{h};
  return LookupHost(ctx, host);
}

core::Result<uint16_t> ParseDialPort(std::string_view port) {
  int portNum = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || portNum > 65535) return core::Error::New("dial tcp: invalid port \"" + std::string(port) + "\"");
    portNum = portNum * 10 + (c - '0');
  }
  if (port.empty() || portNum > 65535) return core::Error::New("dial tcp: invalid port \"" + std::string(port) + "\"");
  return static_cast<uint16_t>(portNum);
}

}  // namespace internal
}  // namespace platform
