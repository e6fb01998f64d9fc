// What DialTCP does the same on every OS (the addresses to try, the port number, the order
// of attempts and which error is reported), over the few calls each OS makes itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/net.h"

namespace platform::internal {

// True when `host` is an IPv4 or IPv6 address literal (the OS's parser decides).
bool IsIPLiteral(const std::string& host);

// The addresses to dial for `host`: the host itself when it is an address literal, else
// the addresses its name resolves to (LookupHost's error when it does not resolve).
[[nodiscard]] core::Result<std::vector<std::string>> DialAddresses(const core::Context& ctx, std::string_view host);

// The port of a dial: decimal digits only, at most 65535; else the error
// `dial tcp: invalid port "PORT"`.
[[nodiscard]] core::Result<uint16_t> ParseDialPort(std::string_view port);

// A socket address (an IP address and a port) in the OS's own layout, kept opaque here.
struct SocketAddress {
  alignas(8) unsigned char bytes[128] = {};
  int size = 0;
};

// Implemented per OS:

// Makes the OS's network calls usable (once per process; nothing to do on POSIX).
[[nodiscard]] core::Error StartNetwork();

// The socket address of the IPv4 or IPv6 literal `ip` with `port`; nullopt when `ip` is
// not an address literal (the OS's parser decides).
std::optional<SocketAddress> SocketAddressOf(const std::string& ip, uint16_t port);

// The outcome of one connection attempt: the connection, or `err` with why this address
// failed (the next one is tried), or with `final` set why the whole dial ends (the
// context ended, or waiting failed).
struct DialAttempt {
  std::unique_ptr<TcpConn> conn;
  core::Error err;
  bool final = false;
};

// Opens a non-blocking TCP socket to `addr` and waits until it is connected or `ctx`
// ends. Errors read "WHERE" followed by "socket: REASON" or "connect: REASON".
DialAttempt ConnectTo(const core::Context& ctx, const SocketAddress& addr, const std::string& where);

}  // namespace platform::internal
