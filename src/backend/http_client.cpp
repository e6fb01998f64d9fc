#include "backend/http_client.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <mutex>

#include "backend/system_trust.h"
#include "core/strings.h"
#include "platform/trust_store.h"

namespace backend {
namespace {

constexpr int kMaxRedirects = 10;
constexpr size_t kMaxPooledTransfers = 4;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Scheme, host and port of a URL, lower-cased; empty on a parse failure.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

Origin OriginOf(const std::string& url) {
  Origin o;
  CURLU* u = curl_url();
  if (u == nullptr) return o;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    o.scheme = core::ToLower(UrlPart(u, CURLUPART_SCHEME));
    o.host = core::ToLower(UrlPart(u, CURLUPART_HOST));
    o.port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  }
  curl_url_cleanup(u);
  return o;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One reusable transfer: a multi handle with its single easy handle. The multi
// handle keeps the connection cache, so pooled transfers reuse connections.
struct Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  Transfer() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  bool Valid() const { return multi != nullptr && easy != nullptr; }
};

struct BodySink {
  CURL* easy = nullptr;
  size_t max_body = 0;
  size_t max_error_body = 0;
  std::string body;
  bool too_large = false;  // a 2xx body over its limit: the request fails
  bool cut = false;        // a non-2xx body over its limit: the rest is not read
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t len = size * count;
  long status = 0;
  curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
  const bool success = status >= 200 && status < 300;
  const size_t limit = success ? sink->max_body : sink->max_error_body;
  const size_t room = limit - std::min(limit, sink->body.size());
  if (len <= room) {
    sink->body.append(data, len);
    return len;
  }
  if (success) {
    sink->too_large = true;
  } else {
    sink->body.append(data, room);
    sink->cut = true;
  }
  return 0;  // ends the transfer with CURLE_WRITE_ERROR
}

std::string RequestName(const Request& req) { return req.method + " \"" + req.url + "\""; }

struct Hop {
  int status = 0;
  std::string body;
  std::string redirect_url;
  std::string retry_after;
};

constexpr size_t kMaxRetryAfterHeader = 256;

// The last "Retry-After" of the answer just read, cut to kMaxRetryAfterHeader bytes.
std::string RetryAfterHeader(CURL* e) {
  curl_header* h = nullptr;
  if (curl_easy_header(e, "Retry-After", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || h == nullptr || h->value == nullptr) {
    return {};
  }
  return std::string(std::string_view(h->value).substr(0, kMaxRetryAfterHeader));
}

}  // namespace

struct Client::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Transfer>> idle;

  std::unique_ptr<Transfer> Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        auto t = std::move(idle.back());
        idle.pop_back();
        return t;
      }
    }
    return std::make_unique<Transfer>();
  }

  void Release(std::unique_ptr<Transfer> t) {
    std::lock_guard<std::mutex> lock(mu);
    if (idle.size() < kMaxPooledTransfers) idle.push_back(std::move(t));
  }

  void Clear() {
    std::vector<std::unique_ptr<Transfer>> drop;
    {
      std::lock_guard<std::mutex> lock(mu);
      drop.swap(idle);
    }
  }
};

core::Result<TLSConfig> TLSConfigFromPEM(std::string_view pem) {
  TLSConfig cfg;
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(std::min<size_t>(pem.size(), INT32_MAX)));
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return core::Error::New("unable to allocate memory for certificates");
  }
  // PEM_read_bio_X509 skips text that is not a certificate block.
  while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
    if (PEM_write_bio_X509(out, cert) == 1) cfg.rootCount++;
    X509_free(cert);
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(out, &data);
  if (len > 0) cfg.rootPEM.assign(data, static_cast<size_t>(len));
  BIO_free(in);
  BIO_free(out);
  if (cfg.rootCount == 0) return core::Error::New("no certificate found");
  return cfg;
}

void Request::SetHeader(std::string name, std::string value) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const Header& h) { return core::EqualFold(h.first, name); }),
                headers.end());
  headers.emplace_back(std::move(name), std::move(value));
}

core::Result<Request> NewRequest(std::string method, std::string url, std::string body) {
  GlobalInit();
  if (method.empty() || method.find_first_of(" \t\r\n:") != std::string::npos) {
    return core::Error::New("net/http: invalid method \"" + method + "\"");
  }
  CURLU* u = curl_url();
  if (u == nullptr) return core::Error::New("unable to allocate memory for URL");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  std::string scheme = rc == CURLUE_OK ? core::ToLower(UrlPart(u, CURLUPART_SCHEME)) : "";
  std::string host = rc == CURLUE_OK ? UrlPart(u, CURLUPART_HOST) : "";
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) {
    return core::Error::New("parse \"" + url + "\": " + core::ToLower(curl_url_strerror(rc)));
  }
  if (scheme != "http" && scheme != "https") {
    return core::Error::New("parse \"" + url + "\": unsupported protocol scheme \"" + scheme + "\"");
  }
  if (host.empty()) return core::Error::New("parse \"" + url + "\": no host in request URL");
  return Request{std::move(method), std::move(url), {}, std::move(body)};
}

Client::Client(ClientOptions options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  GlobalInit();
}

Client::~Client() = default;

void Client::CloseIdleConnections() const { pool_->Clear(); }

namespace {

// Runs one HTTP exchange (no redirect following) on `t`. On failure the transfer may
// be in any state and must not be reused.
core::Result<Hop> Perform(const core::Context& ctx, const ClientOptions& opts, Transfer& t, const Request& req,
                          bool& reusable) {
  reusable = false;
  CURL* e = t.easy;
  curl_easy_reset(e);
  char errbuf[CURL_ERROR_SIZE] = {0};
  BodySink sink;
  sink.easy = e;
  sink.max_body = opts.maxBodyBytes;
  sink.max_error_body = opts.maxErrorBodyBytes;

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_3));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_blob blob{};
  std::string verifiedHost;  // the system verifier's server name, for the whole transfer
  if (!opts.tls.rootPEM.empty()) {
    blob.data = const_cast<char*>(opts.tls.rootPEM.data());
    blob.len = opts.tls.rootPEM.size();
    blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  } else if (!UseSystemChainVerification(e, req.url, verifiedHost) && platform::SystemTrustIsCertificateStore()) {
    // No CA file: the system's roots, which on this host are in its certificate store.
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
  }

  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // Freed on every path out, the early returns of a refused header included.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(nullptr, &curl_slist_free_all);
  auto append = [&headerList](const std::string& line) {
    curl_slist* longer = curl_slist_append(headerList.get(), line.c_str());
    if (longer == nullptr) return false;
    (void)headerList.release();
    headerList.reset(longer);
    return true;
  };
  bool has_content_type = false;
  for (const auto& [name, value] : req.headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return core::Error::New(RequestName(req) + ": invalid header field \"" + name + "\"");
    }
    if (core::EqualFold(name, "Content-Type")) has_content_type = true;
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      return core::Error::New(RequestName(req) + ": out of memory");
    }
  }
  // No 100-continue round trip; no default content type.
  if (!append("Expect:") || (!has_content_type && !append("Content-Type:"))) {
    return core::Error::New(RequestName(req) + ": out of memory");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());

  if (curl_multi_add_handle(t.multi, e) != CURLM_OK) {
    return core::Error::New(RequestName(req) + ": unable to start transfer");
  }
  CURLM* multi = t.multi;
  core::DoneRegistration wake = ctx.OnDone([multi] { curl_multi_wakeup(multi); });

  CURLcode result = CURLE_OK;
  bool done = false;
  core::Error ctx_err;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if ((ctx_err = ctx.Err())) break;
    // Woken by socket activity, curl's own timers, or the context ending.
    curl_multi_poll(multi, nullptr, 0, int(opts.idleWait.count()), nullptr);
  }
  wake.Reset();
  curl_multi_remove_handle(multi, e);

  if (ctx_err) return core::Wrap(RequestName(req), ctx_err);
  if (sink.too_large) {
    return core::Error::New(RequestName(req) + ": response body larger than " + std::to_string(opts.maxBodyBytes) +
                        " bytes");
  }
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && sink.cut)) {
    std::string text = RequestName(req) + ": " + curl_easy_strerror(result);
    if (errbuf[0] != '\0' && text.find(errbuf) == std::string::npos) text += " (" + std::string(errbuf) + ")";
    return core::Error::New(std::move(text));
  }
  Hop hop;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  hop.status = static_cast<int>(status);
  hop.body = std::move(sink.body);
  hop.retry_after = RetryAfterHeader(e);
  if (IsRedirect(hop.status)) {
    char* loc = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc != nullptr) hop.redirect_url = loc;
  }
  reusable = !sink.cut;
  return hop;
}

}  // namespace

core::Result<Response> Client::Do(const core::Context& ctx, const Request& original) const {
  if (core::Error err = ctx.Err()) return core::Wrap(RequestName(original), err);
  const bool started_secure = OriginOf(original.url).scheme == "https";
  Request req = original;
  for (int redirects = 0;; ++redirects) {
    auto transfer = pool_->Acquire();
    if (!transfer->Valid()) return core::Error::New(RequestName(req) + ": unable to allocate a transfer");
    bool reusable = false;
    auto hop = Perform(ctx, options_, *transfer, req, reusable);
    if (reusable) pool_->Release(std::move(transfer));
    if (!hop.ok()) return hop.error();
    if (!IsRedirect(hop->status) || hop->redirect_url.empty()) {
      return Response{hop->status, std::move(hop->body), req.url, std::move(hop->retry_after)};
    }
    if (redirects + 1 > kMaxRedirects) {
      return core::Error::New(RequestName(req) + ": stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    auto next = NewRequest(req.method, hop->redirect_url, req.body);
    if (!next.ok()) return core::Wrap(RequestName(req) + ": unable to follow redirect", next.error());
    // 301, 302 and 303 turn the request into a GET without body; 307 and 308 keep both.
    if (hop->status != 307 && hop->status != 308 && next->method != "GET" && next->method != "HEAD") {
      next->method = "GET";
      next->body.clear();
    }
    const Origin from = OriginOf(req.url), to = OriginOf(next->url);
    if (options_.redirects == RedirectPolicy::kCopyHeaders) {
      if (started_secure && to.scheme != "https") {
        return core::Error::New(RequestName(req) + ": refusing redirect from https to http \"" + next->url + "\"");
      }
      next->headers = req.headers;
    } else {
      for (const auto& h : req.headers) {
        if (!(from == to) && (core::EqualFold(h.first, "Authorization") || core::EqualFold(h.first, "Cookie"))) {
          continue;
        }
        next->headers.push_back(h);
      }
    }
    req = std::move(next.value());
  }
}

}  // namespace backend
