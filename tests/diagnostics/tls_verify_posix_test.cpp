// The system verifier's hook into OpenSSL (POSIX: the test needs cpp-httplib): a real handshake with a local HTTPS server whose
// chain is judged by a verifier the test controls (the client trusts no root of its own,
// so only the hook can let a handshake through).
#include "platform/tls_verify.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "diagnostics/test_pki.h"

namespace {

using platform::ChainProblem;
using platform::ChainVerdict;

// Handshakes with 127.0.0.1:`port` through a context hooked to `verify` for `name`;
// returns the verification result (X509_V_OK when the handshake completed).
long Handshake(int port, const std::string& name, const platform::ChainVerifier& verify, bool* completed) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  platform::VerifyChainsWith(ctx, name, verify);
  BIO* bio = BIO_new_ssl_connect(ctx);
  BIO_set_conn_hostname(bio, ("127.0.0.1:" + std::to_string(port)).c_str());
  SSL* ssl = nullptr;
  BIO_get_ssl(bio, &ssl);
  *completed = BIO_do_handshake(bio) == 1;
  const long result = SSL_get_verify_result(ssl);
  BIO_free_all(bio);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return result;
}

TEST(TLSVerifyTest, TheHookAloneDecidesTrust) {
  TempDir tmp;
  testpki::PKI pki(tmp.Path());
  testpki::LocalServer<httplib::SSLServer> server(pki.certFile.c_str(), pki.keyFile.c_str());
  server.server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.Start();

  unsigned char* der = nullptr;
  const int derLen = i2d_X509(pki.leaf, &der);
  const std::string leafDer(reinterpret_cast<const char*>(der), size_t(derLen));
  OPENSSL_free(der);

  struct Case {
    const char* name;
    std::string serverName;
    ChainVerdict verdict;
    bool wantCompleted;
    long wantResult;
  };
  const Case cases[] = {
      {"accepted", "127.0.0.1", {}, true, X509_V_OK},
      {"accepted, by host name", "localhost", {}, true, X509_V_OK},
      {"no trusted root", "127.0.0.1", {ChainProblem::kUntrustedRoot, "CERT_E_UNTRUSTEDROOT"}, false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"disallowed", "127.0.0.1", {ChainProblem::kDistrusted, "TRUST_E_EXPLICIT_DISTRUST"}, false,
       X509_V_ERR_CERT_REJECTED},
      {"expired", "127.0.0.1", {ChainProblem::kExpired, "CERT_E_EXPIRED"}, false, X509_V_ERR_CERT_HAS_EXPIRED},
      {"anything else", "127.0.0.1", {ChainProblem::kOther, "?"}, false, X509_V_ERR_APPLICATION_VERIFICATION},
      // Accepted by the system, but the certificate does not name the server asked for.
      {"other address", "127.0.0.2", {}, false, X509_V_ERR_HOSTNAME_MISMATCH},
      {"other host", "example.test", {}, false, X509_V_ERR_HOSTNAME_MISMATCH},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> chains;
    std::vector<std::string> names;
    bool completed = false;
    const long result = Handshake(server.port, c.serverName,
                                  [&](const std::vector<std::string>& chain, const std::string& name) {
                                    chains.push_back(chain);
                                    names.push_back(name);
                                    return c.verdict;
                                  },
                                  &completed);
    EXPECT_EQ(completed, c.wantCompleted) << c.name;
    EXPECT_EQ(result, c.wantResult) << c.name << ": " << X509_verify_cert_error_string(result);
    ASSERT_EQ(chains.size(), 1u) << c.name << ": the verifier judges each handshake once";
    ASSERT_FALSE(chains[0].empty()) << c.name;
    EXPECT_EQ(chains[0][0], leafDer) << c.name << ": the server's own certificate first";
    EXPECT_EQ(names[0], c.serverName) << c.name;
  }
}

TEST(TLSVerifyTest, OnPosixTheSystemHasNoVerifierOfItsOwn) { EXPECT_FALSE(platform::SystemChainVerifier()); }

}  // namespace
