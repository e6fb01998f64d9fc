#include "backend/system_trust.h"

#include "platform/tls_verify.h"

namespace backend {
namespace {

CURLcode OnSSLContext(CURL*, void* sslCtx, void* host) {
  platform::VerifyChainsWith(static_cast<ssl_ctx_st*>(sslCtx), *static_cast<const std::string*>(host),
                             platform::SystemChainVerifier());
  return CURLE_OK;
}

// The host of `url` without IPv6 brackets; empty when it does not parse.
std::string HostOf(const std::string& url) {
  std::string out;
  CURLU* u = curl_url();
  if (u == nullptr) return out;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    out = host;
    if (out.size() > 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  }
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

}  // namespace

bool UseSystemChainVerification(CURL* easy, const std::string& url, std::string& host) {
  if (!platform::SystemChainVerifier()) return false;
  host = HostOf(url);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OnSSLContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &host);
  return true;
}

}  // namespace backend
