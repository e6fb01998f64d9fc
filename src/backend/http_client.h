// The HTTPS client every backend request goes through: TLS 1.3 at least, trusted roots
// chosen by the run, no proxy from the environment, deadlines and cancellation taken
// from the caller's context, bounded response bodies and a bounded redirect chain.
// One client may be used by several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace backend {

// TLS settings shared by every client of a run. Minimum protocol version is TLS 1.3.
struct TLSConfig {
  // PEM certificates that are the only trusted roots; empty means the system store.
  std::string rootPEM;
  // Number of certificates in rootPEM.
  size_t rootCount = 0;
};

// Builds a TLS configuration trusting exactly the certificates found in `pem` (other
// text between them is ignored). Fails with "no certificate found" when there is none.
// Pure: no I/O.
[[nodiscard]] core::Result<TLSConfig> TLSConfigFromPEM(std::string_view pem);

// How a client follows redirects (at most 10 in every case).
enum class RedirectPolicy {
  // "Authorization" (and "Cookie") are dropped when the redirect leaves the scheme,
  // host and port of the previous request; the other headers are kept.
  kDropAuthOnNewOrigin,
  // Every header of the previous request is copied onto the redirected one, also to
  // another host; a redirect from https to plain http is refused so that the headers
  // (and the bearer token among them) never travel in the clear.
  kCopyHeaders,
};

struct ClientOptions {
  TLSConfig tls;
  RedirectPolicy redirects = RedirectPolicy::kDropAuthOnNewOrigin;
  // Largest body accepted for a 2xx answer; a longer one fails the request.
  size_t maxBodyBytes = size_t{32} << 20;
  // Bytes kept of any other answer's body; the rest is not read.
  size_t maxErrorBodyBytes = size_t{64} << 10;
  // Longest wait for socket activity before the transfer looks at its context again;
  // the end of the context wakes the wait at once whatever this is.
  std::chrono::milliseconds idleWait{1000};
};

using Header = std::pair<std::string, std::string>;

// A request ready to be sent. Build it with NewRequest.
struct Request {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::string body;

  // Replaces any header of the same name (compared without letter case).
  void SetHeader(std::string name, std::string value);
};

// Checks the method and the URL (absolute http or https with a host) and returns the
// request, or an error such as `parse "::": Bad scheme`. Pure: no I/O.
[[nodiscard]] core::Result<Request> NewRequest(std::string method, std::string url, std::string body = {});

struct Response {
  int status = 0;
  // Whole body of a 2xx answer; at most maxErrorBodyBytes of any other.
  std::string body;
  // The URL that gave this answer (after redirects).
  std::string url;
  // The answer's "Retry-After" header as sent (at most 256 bytes kept); empty when absent.
  std::string retryAfter = {};
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `req` and reads the answer. Blocks until the answer is read, the context's
  // deadline passes or the context is cancelled (which ends the transfer at once).
  // Fails with a transport error naming the method, URL and cause (connection, TLS,
  // too many redirects, body too large, context error: the context's error is then
  // the cause). A non-2xx status is not an error here.
  [[nodiscard]] core::Result<Response> Do(const core::Context& ctx, const Request& req) const;

  // Closes the pooled idle connections. Requests in flight are not affected.
  void CloseIdleConnections() const;

  const ClientOptions& Options() const { return options_; }

 private:
  struct Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace backend
