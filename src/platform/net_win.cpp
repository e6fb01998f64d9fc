#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/internal/bsd_sockaddr.h"
#include "platform/internal/dial.h"
#include "platform/internal/os_error.h"
#include "platform/internal/wide.h"
#include "platform/net.h"

namespace platform {
namespace {

using internal::OsErrorText;

// Winsock is started once for the life of the process.
core::Error StartWinsock() {
  static const int rc = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return core::Error::New("WSAStartup: " + OsErrorText(rc));
  return core::Error();
}

using internal::bsd::AddrText;

// Waits for `events` on `s` in short slices so that the context's end is seen promptly.
core::Error WaitSocket(const core::Context& ctx, SOCKET s, short events) {
  for (;;) {
    if (auto err = ctx.Err()) return err;
    WSAPOLLFD fd{s, events, 0};
    int rc = WSAPoll(&fd, 1, 50);
    if (rc < 0) return core::Error::New("poll: " + OsErrorText(WSAGetLastError()));
    if (rc > 0) break;
  }
  if (auto err = ctx.Err()) return err;
  return {};
}

class WinTcpConn final : public TcpConn {
 public:
  explicit WinTcpConn(SOCKET s) : s_(s) {}
  ~WinTcpConn() override { closesocket(s_); }
  intptr_t Handle() const override { return intptr_t(s_); }
  std::string LocalAddress() const override { return internal::bsd::EndpointText(s_, false); }
  std::string RemoteAddress() const override { return internal::bsd::EndpointText(s_, true); }
  core::Result<size_t> Send(const char* data, size_t n) override {
    int chunk = n > 0x40000000 ? 0x40000000 : int(n);
    int sent = send(s_, data, chunk, 0);
    if (sent >= 0) return size_t(sent);
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return size_t(0);
    return core::Error::New("write " + RemoteAddress() + ": " + OsErrorText(e));
  }
  core::Result<size_t> Recv(char* buf, size_t n, bool* wouldBlock) override {
    *wouldBlock = false;
    int chunk = n > 0x40000000 ? 0x40000000 : int(n);
    int got = recv(s_, buf, chunk, 0);
    if (got >= 0) return size_t(got);
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) {
      *wouldBlock = true;
      return size_t(0);
    }
    return core::Error::New("read " + RemoteAddress() + ": " + OsErrorText(e));
  }
  core::Error Wait(const core::Context& ctx, bool write) const override {
    return WaitSocket(ctx, s_, write ? POLLOUT : POLLIN);
  }

 private:
  SOCKET s_;
};

// A lookup on a thread of its own, which a caller whose context ends may abandon; the
// shared state outlives whichever side finishes last.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  std::vector<std::string> addrs;
};

std::string LookupErrorText(int rc) {
  if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) return "no such host";
  return OsErrorText(rc);
}

}  // namespace

core::Result<std::vector<std::string>> LookupHost(const core::Context& ctx, std::string_view host) {
  if (auto err = ctx.Err()) return err;
  if (auto err = StartWinsock()) return err;
  std::string name(host);
  if (name.empty() || name.find('\0') != std::string::npos) return core::Error::New("lookup " + name + ": no such host");
  auto state = std::make_shared<Lookup>();
  std::thread([state, wide = internal::Widen(name)] {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* res = nullptr;
    int rc = GetAddrInfoW(wide.c_str(), nullptr, &hints, &res);
    std::vector<std::string> out;
    if (rc == 0) {
      for (ADDRINFOW* ai = res; ai != nullptr; ai = ai->ai_next) {
        internal::bsd::AppendAddressText(&out, ai->ai_addr);
      }
      FreeAddrInfoW(res);
    }
    std::lock_guard<std::mutex> lock(state->mu);
    state->rc = rc;
    state->addrs = std::move(out);
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->mu);
  if (auto err = ctx.WaitFor(lock, state->cv, [&] { return state->done; })) return err;
  if (state->rc != 0) return core::Error::New("lookup " + name + ": " + LookupErrorText(state->rc));
  if (state->addrs.empty()) return core::Error::New("lookup " + name + ": no such host");
  return state->addrs;
}

namespace internal {

core::Error StartNetwork() { return StartWinsock(); }

std::optional<SocketAddress> SocketAddressOf(const std::string& ip, uint16_t port) {
  return bsd::MakeSocketAddress(ip, port);
}

DialAttempt ConnectTo(const core::Context& ctx, const SocketAddress& addr, const std::string& where) {
  const auto* sa = reinterpret_cast<const sockaddr*>(addr.bytes);
  SOCKET s = WSASocketW(sa->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return DialAttempt{nullptr, core::Error::New(where + "socket: " + OsErrorText(WSAGetLastError()))};
  auto conn = std::make_unique<WinTcpConn>(s);
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  return bsd::Connect(ctx, std::move(conn), s, addr, where, WSAEWOULDBLOCK);
}

}  // namespace internal

core::Result<std::vector<NetInterface>> Interfaces() {
  if (auto err = StartWinsock()) return err;
  ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    if (size > (16u << 20)) break;
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc == ERROR_NO_DATA) return std::vector<NetInterface>{};
  if (rc != ERROR_SUCCESS) return core::Error::New("route ip+net: " + OsErrorText(rc));
  std::vector<NetInterface> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    NetInterface ni;
    ni.name = internal::Narrow(a->FriendlyName ? a->FriendlyName : L"");
    ni.index = int(a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex);
    ni.mtu = a->Mtu == 0xffffffffu ? -1 : int(a->Mtu);
    if (a->PhysicalAddressLength > 0 && a->PhysicalAddressLength <= MAX_ADAPTER_ADDRESS_LENGTH) {
      ni.hardwareAddr.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
    }
    if (a->OperStatus == IfOperStatusUp) ni.flags |= kFlagUp | kFlagRunning;
    switch (a->IfType) {
      case IF_TYPE_ETHERNET_CSMACD:
      case IF_TYPE_ISO88025_TOKENRING:
      case IF_TYPE_IEEE80211:
      case IF_TYPE_IEEE1394:
        ni.flags |= kFlagBroadcast | kFlagMulticast;
        break;
      case IF_TYPE_PPP:
      case IF_TYPE_TUNNEL:
        ni.flags |= kFlagPointToPoint | kFlagMulticast;
        break;
      case IF_TYPE_SOFTWARE_LOOPBACK:
        ni.flags |= kFlagLoopback | kFlagMulticast;
        break;
      default: break;
    }
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr == nullptr) continue;
      ni.addresses.push_back(AddrText(u->Address.lpSockaddr) + "/" + std::to_string(unsigned(u->OnLinkPrefixLength)));
    }
    out.push_back(std::move(ni));
  }
  std::stable_sort(out.begin(), out.end(), [](const NetInterface& a, const NetInterface& b) { return a.index < b.index; });
  return out;
}

}  // namespace platform
