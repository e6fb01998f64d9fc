#include "platform/tls_verify.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>

namespace platform {
namespace {

// What the hook keeps with an SSL_CTX (freed with it).
struct VerifyData {
  std::string serverName;
  ChainVerifier verify;
};

// OpenSSL's error for each refusal, so its messages read as they would without the hook.
struct ProblemCode {
  ChainProblem problem;
  int code;
};
constexpr ProblemCode kProblemCodes[] = {
    {ChainProblem::kUntrustedRoot, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    {ChainProblem::kExpired, X509_V_ERR_CERT_HAS_EXPIRED},
    {ChainProblem::kNameMismatch, X509_V_ERR_HOSTNAME_MISMATCH},
    {ChainProblem::kRevoked, X509_V_ERR_CERT_REVOKED},
    {ChainProblem::kBadSignature, X509_V_ERR_CERT_SIGNATURE_FAILURE},
    {ChainProblem::kWrongUsage, X509_V_ERR_INVALID_PURPOSE},
    {ChainProblem::kDistrusted, X509_V_ERR_CERT_REJECTED},
};

int CodeOf(ChainProblem p) {
  for (const ProblemCode& pc : kProblemCodes) {
    if (pc.problem == p) return pc.code;
  }
  return X509_V_ERR_APPLICATION_VERIFICATION;
}

void FreeVerifyData(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<VerifyData*>(ptr); }

int DataIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeVerifyData);
  return index;
}

bool AppendDer(X509* cert, std::vector<std::string>& out) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  if (n <= 0) return false;
  out.emplace_back(reinterpret_cast<const char*>(der), size_t(n));
  OPENSSL_free(der);
  return true;
}

// True when `leaf` names `name`: an IP address's text against its IP entries, anything
// else as a host name.
bool NamesServer(X509* leaf, const std::string& name) {
  if (X509_check_ip_asc(leaf, name.c_str(), 0) == 1) return true;
  return X509_check_host(leaf, name.data(), name.size(), 0, nullptr) == 1;
}

int VerifyCallback(X509_STORE_CTX* sctx, void* arg) {
  const auto* data = static_cast<const VerifyData*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(sctx);
  std::vector<std::string> chain;
  if (leaf == nullptr || !AppendDer(leaf, chain)) {
    X509_STORE_CTX_set_error(sctx, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  if (STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(sctx)) {
    for (int i = 0; i < sk_X509_num(presented); ++i) {
      X509* c = sk_X509_value(presented, i);
      if (X509_cmp(c, leaf) != 0) (void)AppendDer(c, chain);
    }
  }
  const ChainVerdict verdict = data->verify(chain, data->serverName);
  int code = verdict.problem == ChainProblem::kNone ? X509_V_OK : CodeOf(verdict.problem);
  if (code == X509_V_OK && !NamesServer(leaf, data->serverName)) code = X509_V_ERR_HOSTNAME_MISMATCH;
  X509_STORE_CTX_set_current_cert(sctx, leaf);
  X509_STORE_CTX_set_error(sctx, code);
  return code == X509_V_OK ? 1 : 0;
}

}  // namespace

void VerifyChainsWith(ssl_ctx_st* ctx, const std::string& serverName, ChainVerifier verify) {
  auto* data = new VerifyData{serverName, std::move(verify)};
  delete static_cast<VerifyData*>(SSL_CTX_get_ex_data(ctx, DataIndex()));
  SSL_CTX_set_ex_data(ctx, DataIndex(), data);
  SSL_CTX_set_cert_verify_callback(ctx, &VerifyCallback, data);
}

}  // namespace platform
