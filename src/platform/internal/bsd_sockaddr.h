// Socket-address helpers written once over the BSD socket calls that the POSIX headers
// and Winsock both declare (inet_pton, inet_ntop, sockaddr_in/_in6, getsockname). Only
// net_posix.cpp and net_win.cpp include this file, after their own OS socket headers:
// it includes none itself, so that OS headers stay in the per-OS files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/internal/dial.h"
#include "platform/internal/os_error.h"
#include "platform/net.h"

namespace platform::internal::bsd {

// Text form of an address; IPv4-mapped IPv6 addresses are written as IPv4. Empty for
// any other family.
inline std::string AddrText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    }
  }
  return buf;
}

// Appends the text of `sa` to `out` unless it is empty or already there (a resolver lists
// an address once per socket type).
inline void AppendAddressText(std::vector<std::string>* out, const sockaddr* sa) {
  std::string text = AddrText(sa);
  if (!text.empty() && std::find(out->begin(), out->end(), text) == out->end()) out->push_back(std::move(text));
}

inline uint16_t AddrPort(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
  return 0;
}

// "address:port" of the local end of socket `s` (of the remote end when `peer`); empty
// when the system cannot tell.
template <class Socket>
std::string EndpointText(Socket s, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? getpeername(s, sa, &len) : getsockname(s, sa, &len)) != 0) return "";
  return JoinHostPort(AddrText(sa), std::to_string(AddrPort(sa)));
}

// The socket address of the IPv4 or IPv6 literal `ip` with `port`; nullopt when `ip` is
// not an address literal.
inline std::optional<SocketAddress> MakeSocketAddress(const std::string& ip, uint16_t port) {
  static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes) && alignof(sockaddr_storage) <= 8);
  SocketAddress out;
  auto* s4 = reinterpret_cast<sockaddr_in*>(out.bytes);
  auto* s6 = reinterpret_cast<sockaddr_in6*>(out.bytes);
  if (inet_pton(AF_INET, ip.c_str(), &s4->sin_addr) == 1) {
    s4->sin_family = AF_INET;
    s4->sin_port = htons(port);
    out.size = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, ip.c_str(), &s6->sin6_addr) == 1) {
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(port);
    out.size = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  return out;
}

// Connects the fresh non-blocking socket `s`, owned by `conn`, to `addr` and waits until
// it is connected or `ctx` ends. `inProgress` is the OS's error code for a connection
// that goes on in the background (EINPROGRESS, WSAEWOULDBLOCK).
template <class Socket>
DialAttempt Connect(const core::Context& ctx, std::unique_ptr<TcpConn> conn, Socket s, const SocketAddress& addr,
                    const std::string& where, OsCode inProgress) {
  DialAttempt out;
  if (connect(s, reinterpret_cast<const sockaddr*>(addr.bytes), addr.size) != 0) {
    const OsCode e = LastOsCode();
    if (e != inProgress) {
      out.err = core::Error::New(where + "connect: " + OsErrorText(e));
      return out;
    }
    if (auto err = conn->Wait(ctx, true)) {
      out.err = err;
      out.final = true;
      return out;
    }
    int soErr = 0;
    socklen_t soLen = sizeof soErr;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &soLen) != 0) soErr = int(LastOsCode());
    if (soErr != 0) {
      out.err = core::Error::New(where + "connect: " + OsErrorText(soErr));
      return out;
    }
  }
  out.conn = std::move(conn);
  return out;
}

}  // namespace platform::internal::bsd
