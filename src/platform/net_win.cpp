#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

std::string AddrText(const sockaddr* sa) {
  wchar_t buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    InetNtopW(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, INET6_ADDRSTRLEN);
  } else if (sa->sa_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      InetNtopW(AF_INET, &a6.s6_addr[12], buf, INET6_ADDRSTRLEN);
    } else {
      InetNtopW(AF_INET6, &a6, buf, INET6_ADDRSTRLEN);
    }
  }
  return internal::Narrow(buf);
}

uint16_t AddrPort(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
  return 0;
}

std::string AddrPortText(const sockaddr* sa) { return JoinHostPort(AddrText(sa), std::to_string(AddrPort(sa))); }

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
  std::string LocalAddress() const override {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (getsockname(s_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return AddrPortText(reinterpret_cast<sockaddr*>(&ss));
  }
  std::string RemoteAddress() const override {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (getpeername(s_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return AddrPortText(reinterpret_cast<sockaddr*>(&ss));
  }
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
        std::string text = AddrText(ai->ai_addr);
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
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

bool IsIPLiteral(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace internal

core::Result<std::unique_ptr<TcpConn>> DialTCP(const core::Context& ctx, std::string_view host,
                                              std::string_view port) {
  if (auto err = StartWinsock()) return err;
  auto looked = internal::DialAddresses(ctx, host);
  if (!looked.ok()) return looked.error();
  const std::vector<std::string> addrs = std::move(looked.value());
  auto parsedPort = internal::ParseDialPort(port);
  if (!parsedPort.ok()) return parsedPort.error();
  const uint16_t portNum = parsedPort.value();

  core::Error first;
  for (const std::string& a : addrs) {
    sockaddr_storage ss{};
    int len = 0;
    if (inet_pton(AF_INET, a.c_str(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
      auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
      s4->sin_family = AF_INET;
      s4->sin_port = htons(portNum);
      len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, a.c_str(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr) == 1) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
      s6->sin6_family = AF_INET6;
      s6->sin6_port = htons(portNum);
      len = sizeof(sockaddr_in6);
    } else {
      continue;
    }
    const std::string where = "dial tcp " + JoinHostPort(a, port) + ": ";
    SOCKET s = WSASocketW(ss.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      if (!first) first = core::Error::New(where + "socket: " + OsErrorText(WSAGetLastError()));
      continue;
    }
    auto conn = std::make_unique<WinTcpConn>(s);
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    if (connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      int e = WSAGetLastError();
      if (e != WSAEWOULDBLOCK) {
        if (!first) first = core::Error::New(where + "connect: " + OsErrorText(e));
        continue;
      }
      if (auto err = conn->Wait(ctx, true)) return err;
      int soErr = 0;
      int soLen = sizeof soErr;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &soLen) != 0) soErr = WSAGetLastError();
      if (soErr != 0) {
        if (!first) first = core::Error::New(where + "connect: " + OsErrorText(soErr));
        continue;
      }
    }
    return std::unique_ptr<TcpConn>(std::move(conn));
  }
  if (!first) first = core::Error::New("dial tcp " + JoinHostPort(host, port) + ": no suitable address");
  return first;
}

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
