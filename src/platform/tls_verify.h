// Verification of TLS servers' certificate chains by the operating system's own chain
// engine, hooked into OpenSSL's handshake.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace platform {

// Why a chain is refused.
enum class ChainProblem {
  kNone,           // trusted
  kUntrustedRoot,  // no trusted root (also when no chain to one could be built)
  kExpired,        // a certificate is outside its validity period
  kNameMismatch,   // the server's certificate does not name the server
  kRevoked,        // a certificate was revoked
  kBadSignature,   // a signature does not verify
  kWrongUsage,     // not valid for server authentication
  kDistrusted,     // explicitly disallowed by the system's policy
  kOther,
};

struct ChainVerdict {
  ChainProblem problem = ChainProblem::kNone;
  std::string text;  // the system's reason when refused
};

// Judges the chain a server presented (DER certificates, the server's own first) for the
// name the client asked for (a host name or an IP address's text).
using ChainVerifier = std::function<ChainVerdict(const std::vector<std::string>& chain, const std::string& serverName)>;

// The system's verifier where the operating system verifies TLS chains itself (Windows:
// CertGetCertificateChain, which fetches missing roots through automatic root update and
// refuses disallowed certificates, then CertVerifyCertificateChainPolicy with the SSL
// policy); an empty function where OpenSSL's own verification against the system's root
// files is the system's way (POSIX). May do network I/O when called.
ChainVerifier SystemChainVerifier();

// Replaces OpenSSL's chain verification on `ctx` by `verify` for connections to
// `serverName`: a handshake completes only when `verify` accepts the presented chain and
// the server's certificate names `serverName` (checked by OpenSSL as well). A refusal
// becomes the handshake's verification error (kUntrustedRoot reads "unable to get local
// issuer certificate", as OpenSSL words it). Replaces an earlier call's verifier.
void VerifyChainsWith(ssl_ctx_st* ctx, const std::string& serverName, ChainVerifier verify);

}  // namespace platform
