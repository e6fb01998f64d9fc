#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

#include "core/duration.h"
#include "core/shortened_wait.h"
#include "platform/environment.h"
#include "diagnostics/internal/checks.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/tls_verify.h"
#include "platform/trust_store.h"

namespace diagnostics {
namespace {

constexpr auto kTLSTimeout = std::chrono::seconds(5);

core::Error ParseError(std::string_view address, std::string_view reason) {
  return core::Error::New("parse \"" + std::string(address) + "\": " + std::string(reason));
}

bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using SSLCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SSLPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using BIOPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

std::string NameText(const X509_NAME* name) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || name == nullptr) return "";
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string SerialText(const X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (bn == nullptr) return "";
  char* dec = BN_bn2dec(bn);
  std::string out = dec ? dec : "";
  OPENSSL_free(dec);
  BN_free(bn);
  return out;
}

std::string TimeText(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool IsCA(X509* cert) { return (X509_get_extension_flags(cert) & EXFLAG_CA) != 0; }

std::string Sha256Text(const X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return "";
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", md[i]);
    out += buf;
  }
  return out;
}

std::string VersionName(int version) {
  switch (version) {
    case TLS1_VERSION: return "TLS 1.0";
    case TLS1_1_VERSION: return "TLS 1.1";
    case TLS1_2_VERSION: return "TLS 1.2";
    case TLS1_3_VERSION: return "TLS 1.3";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%04X", version);
      return buf;
    }
  }
}

bool IsIPLiteral(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  if (ip == nullptr) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

// The text of a failed handshake step.
core::Error HandshakeError(SSL* ssl, int rc, const core::Error& transport) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return core::Error::New(std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verify));
  }
  if (transport) return core::Wrap("tls: handshake failed", transport);
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return core::Error::New(std::string("tls: handshake failed: ") + buf);
  }
  if (SSL_get_error(ssl, rc) == SSL_ERROR_SYSCALL || SSL_get_error(ssl, rc) == SSL_ERROR_ZERO_RETURN) {
    return core::Error::New("tls: handshake failed: connection closed by peer");
  }
  return core::Error::New("tls: handshake failed");
}

// A BIO over a TcpConn, so that OpenSSL never writes to the socket itself (a write to a
// peer that has gone must not raise a signal in this process).
struct ConnBIO {
  platform::TcpConn* conn = nullptr;
  core::Error err;  // the last transport failure
};

int ConnBIOWrite(BIO* b, const char* data, int n) {
  auto* cb = static_cast<ConnBIO*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto sent = cb->conn->Send(data, static_cast<size_t>(n));
  if (!sent.ok()) {
    cb->err = sent.error();
    return -1;
  }
  if (*sent == 0) {
    BIO_set_retry_write(b);
    return -1;
  }
  return static_cast<int>(*sent);
}

int ConnBIORead(BIO* b, char* buf, int n) {
  auto* cb = static_cast<ConnBIO*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  bool wouldBlock = false;
  auto got = cb->conn->Recv(buf, static_cast<size_t>(n), &wouldBlock);
  if (!got.ok()) {
    cb->err = got.error();
    return -1;
  }
  if (wouldBlock) {
    BIO_set_retry_read(b);
    return -1;
  }
  return static_cast<int>(*got);
}

long ConnBIOCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int ConnBIOCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

struct TLSSession {
  ~TLSSession() {
    ssl.reset();  // frees the BIO before its method
    if (method != nullptr) BIO_meth_free(method);
  }
  std::unique_ptr<platform::TcpConn> conn;
  ConnBIO bio;
  BIO_METHOD* method = nullptr;
  SSLCtxPtr sslCtx;
  SSLPtr ssl;
};

// Makes `ctx` trust the system's roots: OpenSSL's default paths, or where the system keeps
// them in a certificate store, that store's roots (and its issuing CAs, which only help to
// build a chain: an accepted chain still ends at a root).
core::Error UseSystemRoots(SSL_CTX* ctx) {
  if (!platform::SystemTrustIsCertificateStore()) {
    SSL_CTX_set_default_verify_paths(ctx);
    return core::Error();
  }
  auto certs = platform::ReadSystemStoreCertificates();
  if (!certs.ok()) return core::Error::Wrap("tls: system roots", certs.error());
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const auto* list : {&certs->roots, &certs->intermediates}) {
    for (const std::string& der : *list) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      if (cert == nullptr) continue;  // a store entry OpenSSL cannot parse trusts nothing
      X509_STORE_add_cert(store, cert);  // a duplicate is refused, harmlessly
      X509_free(cert);
    }
  }
  ERR_clear_error();
  return core::Error();
}

// Connects to host:port and completes a TLS handshake (TLS 1.2 or later, server name
// `host`, the system's roots) before `ctx` ends.
core::Result<std::unique_ptr<TLSSession>> DialTLS(const core::Context& ctx, const std::string& host,
                                                  const std::string& port) {
  auto conn = platform::DialTCP(ctx, host, port);
  if (!conn.ok()) return conn.error();
  auto s = std::make_unique<TLSSession>();
  s->conn = std::move(conn.value());
  s->sslCtx.reset(SSL_CTX_new(TLS_client_method()));
  if (!s->sslCtx) return core::Error::New("tls: unable to create context");
  SSL_CTX_set_min_proto_version(s->sslCtx.get(), TLS1_2_VERSION);
  if (platform::ChainVerifier verify = platform::SystemChainVerifier()) {
    // The system verifies the chain as for its own TLS clients (the requests do the same).
    platform::VerifyChainsWith(s->sslCtx.get(), host, std::move(verify));
  } else if (auto err = UseSystemRoots(s->sslCtx.get())) {
    return err;
  }
  SSL_CTX_set_verify(s->sslCtx.get(), SSL_VERIFY_PEER, nullptr);
  s->ssl.reset(SSL_new(s->sslCtx.get()));
  if (!s->ssl) return core::Error::New("tls: unable to create session");
  SSL* ssl = s->ssl.get();
  if (IsIPLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  s->bio.conn = s->conn.get();
  s->method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tcp connection");
  if (s->method == nullptr) return core::Error::New("tls: unable to create transport");
  BIO_meth_set_write(s->method, ConnBIOWrite);
  BIO_meth_set_read(s->method, ConnBIORead);
  BIO_meth_set_ctrl(s->method, ConnBIOCtrl);
  BIO_meth_set_create(s->method, ConnBIOCreate);
  BIO* transport = BIO_new(s->method);
  if (transport == nullptr) return core::Error::New("tls: unable to create transport");
  BIO_set_data(transport, &s->bio);
  SSL_set_bio(ssl, transport, transport);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(ssl);
    if (rc == 1) break;
    const int why = SSL_get_error(ssl, rc);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      if (core::Error err = s->conn->Wait(ctx, why == SSL_ERROR_WANT_WRITE)) return err;
      continue;
    }
    return HandshakeError(ssl, rc, s->bio.err);
  }
  return s;
}

void WritePeerCertificates(SSL* ssl, std::ostream& out) {
  out << "Peer Certificates:\n";
  STACK_OF(X509)* peer = SSL_get_peer_cert_chain(ssl);
  const int n = peer ? sk_X509_num(peer) : 0;
  for (int i = 0; i < n; ++i) {
    X509* c = sk_X509_value(peer, i);
    out << "\n  [" << i << "]\n";
    out << "    Subject: " << NameText(X509_get_subject_name(c)) << "\n";
    out << "    Issuer: " << NameText(X509_get_issuer_name(c)) << "\n";
    out << "    Serial: " << SerialText(c) << "\n";
    out << "    CA: " << (IsCA(c) ? "true" : "false") << "\n";
    out << "    Not Before: " << TimeText(X509_get0_notBefore(c)) << "\n";
    out << "    Not After: " << TimeText(X509_get0_notAfter(c)) << "\n";
    out << "    SHA256: " << Sha256Text(c) << "\n";
  }
  out << "\nVerified Chains:\n";
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  if (chain != nullptr) {
    out << "\n  Chain 1:\n";
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509* c = sk_X509_value(chain, i);
      out << "    [" << i << "]\n";
      out << "      Subject: " << NameText(X509_get_subject_name(c)) << "\n";
      out << "      Issuer: " << NameText(X509_get_issuer_name(c)) << "\n";
      out << "      CA: " << (IsCA(c) ? "true" : "false") << "\n";
      out << "      Expires: " << TimeText(X509_get0_notAfter(c)) << "\n";
    }
  }
  out << "\n";
}

}  // namespace

core::Result<DialTarget> ParseDialTarget(std::string_view address) {
  const auto fail = [&](std::string_view reason) {
    return core::Wrap("unable to parse proxy URL", ParseError(address, reason));
  };
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  std::string_view rest = address;
  bool hasScheme = false;
  for (size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      hasScheme = true;
      rest = address.substr(i + 1);
    }
    break;
  }
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  DialTarget target;
  std::string_view hostPort;
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    const size_t at = authority.rfind('@');
    hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  } else if (!hasScheme) {
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) return fail("first path segment in URL cannot contain colon");
  }
  std::string_view host = hostPort;
  std::string_view port;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    host = hostPort.substr(1, close - 1);
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':' || !IsDigits(after.substr(1))) {
        return fail("invalid port \"" + std::string(after) + "\" after host");
      }
      port = after.substr(1);
    }
  } else if (const size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
    if (!IsDigits(port)) return fail("invalid port \"" + std::string(hostPort.substr(colon)) + "\" after host");
  }
  if (const size_t zone = host.find('%'); zone != std::string_view::npos && hostPort.front() == '[') {
    host = host.substr(0, zone);
  }
  if (host.empty()) return core::Error::New("unable to determine hostname from URL: " + std::string(address));
  target.host = std::string(host);
  target.port = port.empty() ? "443" : std::string(port);
  return target;
}

core::Result<std::vector<std::string>> CheckConnection(const core::Context& ctx, std::string_view address,
                                                       std::ostream& out) {
  auto target = ParseDialTarget(address);
  if (!target.ok()) return target.error();
  const std::string& host = target->host;

  out << "===== DNS Resolution =====\n";
  auto start = core::Clock::now();
  auto addrs = platform::LookupHost(ctx, host);
  auto elapsed = core::Clock::now() - start;
  if (!addrs.ok()) {
    out << "Status: FAILED\n";
    out << "Elapsed: " << core::FormatDuration(elapsed) << "\n";
    out << "Error: " << addrs.error().Text() << "\n";
    return core::Wrap("unable to resolve " + host, addrs.error());
  }
  for (const std::string& a : *addrs) out << "Address: " << a << "\n";
  out << "Elapsed: " << core::FormatDuration(elapsed) << "\n\n";

  out << "===== TLS Connection =====\n";
  auto [tlsCtx, cancel] = core::Context::WithTimeout(ctx, platform::ShortenedWaitFromEnv(core::kTLSCheckTimeoutEnv, kTLSTimeout));
  start = core::Clock::now();
  auto session = DialTLS(tlsCtx, host, target->port);
  elapsed = core::Clock::now() - start;
  cancel();
  if (!session.ok()) {
    out << "Status: FAILED\n";
    out << "Elapsed: " << core::FormatDuration(elapsed) << "\n";
    out << "Error: " << session.error().Text() << "\n";
    return std::move(addrs.value());
  }
  SSL* ssl = session.value()->ssl.get();
  out << "Status: SUCCESS\n";
  out << "Elapsed: " << core::FormatDuration(elapsed) << "\n";
  out << "Local Address: " << session.value()->conn->LocalAddress() << "\n";
  out << "Remote Address: " << session.value()->conn->RemoteAddress() << "\n";
  out << "TLS Version: " << VersionName(SSL_version(ssl)) << "\n";
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  const char* cipherName = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
  out << "Cipher Suite: " << (cipherName ? cipherName : "") << "\n\n";
  WritePeerCertificates(ssl, out);
  return std::move(addrs.value());
}

std::string SystemCABundlePath() {
  if (auto env = platform::LookupEnv(X509_get_default_cert_file_env()); env && !env->empty()) return *env;
  return X509_get_default_cert_file();
}

core::Error WriteCASubjects(std::ostream& out, const std::string& bundlePath) {
  out << "===== System CA Bundle Subjects =====\n";
  out << "Bundle: " << bundlePath << "\n\n";
  auto pem = platform::LocalFileSystem().ReadFile(bundlePath, uint64_t{64} << 20);
  if (!pem.ok()) return core::Wrap("unable to read CA bundle", pem.error());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), int(pem->size())), &BIO_free);
  if (!bio) return core::Error::New("unable to read CA bundle: out of memory");
  size_t count = 0;
  for (;;) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    if (!cert) break;
    std::unique_ptr<BIO, decltype(&BIO_free)> line(BIO_new(BIO_s_mem()), &BIO_free);
    if (!line) break;
    X509_NAME_print_ex(line.get(), X509_get_subject_name(cert.get()), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long n = BIO_get_mem_data(line.get(), &data);
    out << std::string(data, n > 0 ? size_t(n) : 0) << "\n";
    ++count;
  }
  ERR_clear_error();  // the end of the bundle reads as an error
  out << "\nCertificates: " << count << "\n\n";
  if (count == 0) return core::Error::New("no certificate in CA bundle " + bundlePath);
  return {};
}

}  // namespace diagnostics
