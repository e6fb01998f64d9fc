#include "platform/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "platform/internal/bsd_sockaddr.h"
#include "platform/internal/dial.h"
#include "platform/internal/os_error.h"

namespace platform {
namespace {

using internal::OsErrorText;

using internal::bsd::AddrText;

// Blocks until `fd` reports `events` or `ctx` ends; the context's end wakes the poll
// through a pipe written by its done callback.
core::Error WaitFd(const core::Context& ctx, int fd, short events) {
  if (auto err = ctx.Err()) return err;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return core::Error::New("pipe: " + OsErrorText(errno));
  {
    core::DoneRegistration reg = ctx.OnDone([w = wake[1]] {
      char b = 1;
      (void)!write(w, &b, 1);
    });
    for (;;) {
      pollfd fds[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
      int rc = poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        int e = errno;
        reg.Reset();
        close(wake[0]);
        close(wake[1]);
        return core::Error::New("poll: " + OsErrorText(e));
      }
      if (fds[1].revents != 0 || fds[0].revents != 0) break;
    }
    reg.Reset();
  }
  close(wake[0]);
  close(wake[1]);
  if (auto err = ctx.Err()) return err;
  return {};
}

class PosixTcpConn final : public TcpConn {
 public:
  explicit PosixTcpConn(int fd) : fd_(fd) {}
  ~PosixTcpConn() override { close(fd_); }
  intptr_t Handle() const override { return fd_; }
  std::string LocalAddress() const override { return internal::bsd::EndpointText(fd_, false); }
  std::string RemoteAddress() const override { return internal::bsd::EndpointText(fd_, true); }
  core::Result<size_t> Send(const char* data, size_t n) override {
    for (;;) {
      ssize_t sent = send(fd_, data, n, MSG_NOSIGNAL);
      if (sent >= 0) return size_t(sent);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t(0);
      return core::Error::New("write " + RemoteAddress() + ": " + OsErrorText(errno));
    }
  }
  core::Result<size_t> Recv(char* buf, size_t n, bool* wouldBlock) override {
    *wouldBlock = false;
    for (;;) {
      ssize_t got = recv(fd_, buf, n, 0);
      if (got >= 0) return size_t(got);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        *wouldBlock = true;
        return size_t(0);
      }
      return core::Error::New("read " + RemoteAddress() + ": " + OsErrorText(errno));
    }
  }
  core::Error Wait(const core::Context& ctx, bool write) const override {
    return WaitFd(ctx, fd_, write ? POLLOUT : POLLIN);
  }

 private:
  int fd_;
};

// An asynchronous lookup that can be abandoned: when the resolver cannot cancel a
// request already in progress, the request is left to the resolver's own thread (its
// memory is then not reclaimed; this happens only when a caller's deadline passes).
struct PendingLookup {
  std::string name;
  addrinfo hints{};
  gaicb cb{};
};

std::string LookupErrorText(int rc) {
  if (rc == EAI_NONAME || rc == EAI_NODATA) return "no such host";
  return gai_strerror(rc);
}

int PrefixLength(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  int bits = 0;
  if (mask->sa_family == AF_INET) {
    bits = std::popcount(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
  } else if (mask->sa_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr;
    for (unsigned char b : a6.s6_addr) bits += std::popcount(static_cast<unsigned>(b));
  }
  return bits;
}

unsigned FlagsOf(unsigned sys) {
  unsigned f = 0;
  if (sys & IFF_UP) f |= kFlagUp;
  if (sys & IFF_BROADCAST) f |= kFlagBroadcast;
  if (sys & IFF_LOOPBACK) f |= kFlagLoopback;
  if (sys & IFF_POINTOPOINT) f |= kFlagPointToPoint;
  if (sys & IFF_MULTICAST) f |= kFlagMulticast;
  if (sys & IFF_RUNNING) f |= kFlagRunning;
  return f;
}

int MtuOf(int sock, const std::string& name) {
  if (sock < 0 || name.size() >= IFNAMSIZ) return 0;
  ifreq req{};
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  if (ioctl(sock, SIOCGIFMTU, &req) != 0) return 0;
  return req.ifr_mtu;
}

}  // namespace

core::Result<std::vector<std::string>> LookupHost(const core::Context& ctx, std::string_view host) {
  if (auto err = ctx.Err()) return err;
  auto* req = new PendingLookup;
  req->name = std::string(host);
  req->hints.ai_family = AF_UNSPEC;
  req->hints.ai_socktype = SOCK_STREAM;
  req->cb.ar_name = req->name.c_str();
  req->cb.ar_request = &req->hints;
  gaicb* list[1] = {&req->cb};
  int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc != 0) {
    delete req;
    return core::Error::New("lookup " + std::string(host) + ": " + LookupErrorText(rc));
  }
  for (;;) {
    rc = gai_error(&req->cb);
    if (rc != EAI_INPROGRESS) break;
    if (ctx.Done()) {
      int c = gai_cancel(&req->cb);
      if (c == EAI_ALLDONE) continue;  // finished meanwhile: read its result
      if (c == EAI_CANCELED) delete req;
      // EAI_NOTCANCELED: the resolver still owns the request; see PendingLookup.
      return ctx.Err();
    }
    timespec slice{0, 20 * 1000 * 1000};
    (void)gai_suspend(list, 1, &slice);
  }
  if (rc != 0) {
    delete req;
    return core::Error::New("lookup " + std::string(host) + ": " + LookupErrorText(rc));
  }
  std::vector<std::string> out;
  for (addrinfo* ai = req->cb.ar_result; ai != nullptr; ai = ai->ai_next) {
    internal::bsd::AppendAddressText(&out, ai->ai_addr);
  }
  freeaddrinfo(req->cb.ar_result);
  delete req;
  if (out.empty()) return core::Error::New("lookup " + std::string(host) + ": no such host");
  return out;
}

namespace internal {

core::Error StartNetwork() { return {}; }

std::optional<SocketAddress> SocketAddressOf(const std::string& ip, uint16_t port) {
  return bsd::MakeSocketAddress(ip, port);
}

DialAttempt ConnectTo(const core::Context& ctx, const SocketAddress& addr, const std::string& where) {
  const auto* sa = reinterpret_cast<const sockaddr*>(addr.bytes);
  int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return DialAttempt{nullptr, core::Error::New(where + "socket: " + OsErrorText(errno))};
  return bsd::Connect(ctx, std::make_unique<PosixTcpConn>(fd), fd, addr, where, EINPROGRESS);
}

}  // namespace internal

core::Result<std::vector<NetInterface>> Interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return core::Error::New("route ip+net: " + OsErrorText(errno));
  std::map<std::string, NetInterface> byName;
  std::vector<std::string> order;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    auto [pos, added] = byName.try_emplace(it->ifa_name);
    NetInterface& ni = pos->second;
    if (added) {
      ni.name = it->ifa_name;
      ni.index = static_cast<int>(if_nametoindex(it->ifa_name));
      ni.flags = FlagsOf(it->ifa_flags);
      order.push_back(ni.name);
    }
    if (it->ifa_addr == nullptr) continue;
    const int family = it->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
      const size_t n = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
      bool nonzero = false;
      for (size_t i = 0; i < n; ++i) nonzero = nonzero || ll->sll_addr[i] != 0;
      if (nonzero) ni.hardwareAddr.assign(ll->sll_addr, ll->sll_addr + n);
    } else if (family == AF_INET || family == AF_INET6) {
      ni.addresses.push_back(AddrText(it->ifa_addr) + "/" + std::to_string(PrefixLength(it->ifa_netmask)));
    }
  }
  freeifaddrs(list);

  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::vector<NetInterface> out;
  out.reserve(order.size());
  for (const std::string& name : order) {
    NetInterface& ni = byName[name];
    ni.mtu = MtuOf(sock, name);
    out.push_back(std::move(ni));
  }
  if (sock >= 0) close(sock);
  std::stable_sort(out.begin(), out.end(), [](const NetInterface& a, const NetInterface& b) { return a.index < b.index; });
  return out;
}

}  // namespace platform
