// The system's own verification of the backend's certificate chain for a transfer that
// has no CA file (Windows: the system's chain engine, through curl's SSL-context hook).
#pragma once

#include <curl/curl.h>

#include <string>

namespace backend {

// Sets up `easy` so that the server's chain is verified by the system for the host of
// `url` (kept in `host`, which must outlive the transfer). Returns false, changing
// nothing, where the system has no verifier of its own (POSIX: OpenSSL's default paths
// are the system's trust).
bool UseSystemChainVerification(CURL* easy, const std::string& url, std::string& host);

}  // namespace backend
