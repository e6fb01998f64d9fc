#include "platform/tls_verify.h"
#include "platform/trust_store.h"

namespace platform {

bool SystemTrustIsCertificateStore() { return false; }

core::Result<StoreCertificates> ReadSystemStoreCertificates() { return StoreCertificates{}; }

ChainVerifier SystemChainVerifier() { return nullptr; }

}  // namespace platform
