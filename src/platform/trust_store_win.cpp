#include "platform/trust_store.h"

#include <windows.h>
#include <wincrypt.h>

#include "platform/internal/os_error.h"
#include "platform/internal/wide.h"
#include "platform/tls_verify.h"

namespace platform {

namespace {

// Calls `take` with the DER bytes of every certificate of the current user's view of the
// system store `name` (which includes the machine's). False when the store cannot be opened.
template <class Take>
bool EachCertificate(const wchar_t* name, Take take) {
  HCERTSTORE store = CertOpenSystemStoreW(0, name);
  if (store == nullptr) return false;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    if (c->dwCertEncodingType & X509_ASN_ENCODING) take(c);
  }
  CertCloseStore(store, 0);
  return true;
}

bool SelfIssued(PCCERT_CONTEXT c) {
  return CertCompareCertificateName(X509_ASN_ENCODING, &c->pCertInfo->Subject, &c->pCertInfo->Issuer) != FALSE;
}

std::string Der(PCCERT_CONTEXT c) {
  return std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
}

// The refusals of the SSL policy, by the status CertVerifyCertificateChainPolicy gives.
struct StatusProblem {
  DWORD status;
  ChainProblem problem;
};
constexpr StatusProblem kStatusProblems[] = {
    {DWORD(CERT_E_UNTRUSTEDROOT), ChainProblem::kUntrustedRoot},
    {DWORD(CERT_E_CHAINING), ChainProblem::kUntrustedRoot},
    {DWORD(CERT_E_EXPIRED), ChainProblem::kExpired},
    {DWORD(CERT_E_CN_NO_MATCH), ChainProblem::kNameMismatch},
    {DWORD(CRYPT_E_REVOKED), ChainProblem::kRevoked},
    {DWORD(TRUST_E_CERT_SIGNATURE), ChainProblem::kBadSignature},
    {DWORD(CERT_E_WRONG_USAGE), ChainProblem::kWrongUsage},
    {DWORD(TRUST_E_EXPLICIT_DISTRUST), ChainProblem::kDistrusted},
};

// The chain engine's own findings that refuse a chain, in order of precedence. Checked
// besides the SSL policy's status: a chain that reaches no root at all (partial) must be
// refused whatever a policy implementation makes of it (Wine's accepts it).
struct TrustProblem {
  DWORD flag;
  ChainProblem problem;
};
constexpr TrustProblem kTrustProblems[] = {
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, ChainProblem::kDistrusted},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, ChainProblem::kBadSignature},
    {CERT_TRUST_IS_REVOKED, ChainProblem::kRevoked},
    {CERT_TRUST_IS_PARTIAL_CHAIN, ChainProblem::kUntrustedRoot},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, ChainProblem::kUntrustedRoot},
    {CERT_TRUST_IS_NOT_TIME_VALID, ChainProblem::kExpired},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, ChainProblem::kWrongUsage},
};

ChainVerdict Refused(DWORD status) {
  ChainVerdict v{ChainProblem::kOther, internal::OsErrorText(internal::OsCode(status))};
  for (const StatusProblem& sp : kStatusProblems) {
    if (sp.status == status) v.problem = sp.problem;
  }
  return v;
}

std::string Hex(DWORD v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4) out += digits[(v >> shift) & 15];
  return out;
}

// An IP address's text: OpenSSL checks it against the certificate's IP entries; the SSL
// policy is given host names only.
bool IsAddressText(const std::string& name) {
  return name.find(':') != std::string::npos || name.find_first_not_of("0123456789.") == std::string::npos;
}

// The chain as Windows builds and judges it for a TLS server: the presented
// certificates are only material to build from; trust comes from the system's stores
// (roots fetched on demand, disallowed certificates refused).
ChainVerdict VerifyWithSystem(const std::vector<std::string>& chain, const std::string& serverName) {
  if (chain.empty()) return {ChainProblem::kOther, "no certificate presented"};
  HCERTSTORE presented = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (presented == nullptr) return {ChainProblem::kOther, internal::OsErrorText(internal::LastOsCode())};
  PCCERT_CONTEXT leaf = nullptr;
  for (size_t i = 0; i < chain.size(); ++i) {
    (void)CertAddEncodedCertificateToStore(presented, X509_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(chain[i].data()), DWORD(chain[i].size()),
                                           CERT_STORE_ADD_ALWAYS, i == 0 ? &leaf : nullptr);
  }
  ChainVerdict verdict;
  if (leaf == nullptr) {
    verdict = {ChainProblem::kOther, "the server's certificate cannot be read"};
  } else {
    LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, presented, &para, 0, nullptr, &built)) {
      verdict = {ChainProblem::kOther, internal::OsErrorText(internal::LastOsCode())};
    } else {
      for (const TrustProblem& tp : kTrustProblems) {
        if (verdict.problem == ChainProblem::kNone && (built->TrustStatus.dwErrorStatus & tp.flag) != 0) {
          verdict = {tp.problem, "certificate chain trust status 0x" + Hex(built->TrustStatus.dwErrorStatus)};
        }
      }
      std::wstring name = internal::Widen(serverName);
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbStruct = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.pwszServerName = IsAddressText(serverName) ? nullptr : name.data();
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      if (verdict.problem == ChainProblem::kNone) {  // not refused by the chain engine already
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy, &status)) {
          verdict = {ChainProblem::kOther, internal::OsErrorText(internal::LastOsCode())};
        } else if (status.dwError != 0) {
          verdict = Refused(status.dwError);
        }
      }
      CertFreeCertificateChain(built);
    }
    CertFreeCertificateContext(leaf);
  }
  CertCloseStore(presented, 0);
  return verdict;
}

}  // namespace

ChainVerifier SystemChainVerifier() { return &VerifyWithSystem; }

bool SystemTrustIsCertificateStore() { return true; }

core::Result<StoreCertificates> ReadSystemStoreCertificates() {
  StoreCertificates out;
  if (!EachCertificate(L"ROOT", [&](PCCERT_CONTEXT c) { out.roots.push_back(Der(c)); })) {
    return internal::OsError("open certificate store ROOT", internal::LastOsCode());
  }
  // Self-issued certificates of the CA store are not anchors: only the ROOT store names those.
  (void)EachCertificate(L"CA", [&](PCCERT_CONTEXT c) {
    if (!SelfIssued(c)) out.intermediates.push_back(Der(c));
  });
  return out;
}

}  // namespace platform
