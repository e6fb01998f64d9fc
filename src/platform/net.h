// Network facilities for the diagnostics: name resolution, TCP connections that
// honour a cancellation context, and the list of network interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace platform {

// Resolves `host` to all its IPv4 and IPv6 addresses, in the resolver's order, each in
// its usual text form (an IPv4-mapped IPv6 address is written as IPv4). Blocks until the
// resolver answers or `ctx` ends; fails with the resolver's message or ctx.Err().
[[nodiscard]] core::Result<std::vector<std::string>> LookupHost(const core::Context& ctx, std::string_view host);

// "host:port", with the host in square brackets when it contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

// An open TCP connection in non-blocking mode. Closed when destroyed.
class TcpConn {
 public:
  virtual ~TcpConn() = default;
  // The socket handle, for libraries that drive the connection themselves.
  virtual intptr_t Handle() const = 0;
  // "address:port" of the local and of the remote end (IPv6 bracketed).
  virtual std::string LocalAddress() const = 0;
  virtual std::string RemoteAddress() const = 0;
  // Sends what the socket takes without blocking and without a signal when the peer
  // has gone; returns the count sent, 0 when it would block. Fails with the reason.
  [[nodiscard]] virtual core::Result<size_t> Send(const char* data, size_t n) = 0;
  // Receives what is available without blocking; sets `*wouldBlock` when nothing is;
  // 0 without `*wouldBlock` is the end of the stream. Fails with the reason.
  [[nodiscard]] virtual core::Result<size_t> Recv(char* buf, size_t n, bool* wouldBlock) = 0;
  // Blocks until the socket is readable (or writable when `write`), or `ctx` ends
  // (then returns ctx.Err()).
  [[nodiscard]] virtual core::Error Wait(const core::Context& ctx, bool write) const = 0;
};

// Connects to `port` of `host` (a name or an address literal), trying each resolved
// address in turn until one answers. Blocks until connected or `ctx` ends; fails with
// "dial tcp ADDRESS: connect: REASON", the resolver's error or ctx.Err().
[[nodiscard]] core::Result<std::unique_ptr<TcpConn>> DialTCP(const core::Context& ctx, std::string_view host,
                                                            std::string_view port);

// Interface flags, as reported by the system.
enum InterfaceFlag : unsigned {
  kFlagUp = 1u << 0,
  kFlagBroadcast = 1u << 1,
  kFlagLoopback = 1u << 2,
  kFlagPointToPoint = 1u << 3,
  kFlagMulticast = 1u << 4,
  kFlagRunning = 1u << 5,
};

struct NetInterface {
  std::string name;
  int index = 0;
  int mtu = 0;
  std::vector<uint8_t> hardwareAddr;   // empty when the interface has none
  unsigned flags = 0;                  // InterfaceFlag bits
  std::vector<std::string> addresses;  // "address/prefix-length"
  core::Error addressesErr;            // set when the addresses could not be listed
};

// The machine's network interfaces ordered by index. Fails with the system's message
// when the list cannot be read. Does I/O (system calls) only.
[[nodiscard]] core::Result<std::vector<NetInterface>> Interfaces();

}  // namespace platform
