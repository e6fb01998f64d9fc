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

bool IsIPLiteral(const std::string& host) { return SocketAddressOf(host, 0).has_value(); }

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

core::Result<std::unique_ptr<TcpConn>> DialTCP(const core::Context& ctx, std::string_view host,
                                              std::string_view port) {
  if (auto err = internal::StartNetwork()) return err;
  auto looked = internal::DialAddresses(ctx, host);
  if (!looked.ok()) return looked.error();
  const std::vector<std::string> addrs = std::move(looked.value());
  auto parsedPort = internal::ParseDialPort(port);
  if (!parsedPort.ok()) return parsedPort.error();
  const uint16_t portNum = parsedPort.value();

  // The first failure is the one reported when no address answers.
  core::Error first;
  for (const std::string& a : addrs) {
    auto addr = internal::SocketAddressOf(a, portNum);
    if (!addr) continue;
    internal::DialAttempt attempt = internal::ConnectTo(ctx, *addr, "dial tcp " + JoinHostPort(a, port) + ": ");
    if (attempt.conn) return std::move(attempt.conn);
    if (attempt.final) return attempt.err;
    if (!first) first = attempt.err;
  }
  if (!first) first = core::Error::New("dial tcp " + JoinHostPort(host, port) + ": no suitable address");
  return first;
}

}  // namespace platform
