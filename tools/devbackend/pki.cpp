#include "pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <tuple>
#include <fstream>
#include <memory>
#include <sstream>

namespace devbackend {
namespace {

namespace fs = std::filesystem;

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

core::Error AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return core::Error::New(std::string("unable to build extension ") + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return {};
}

core::Result<CertPtr> NewCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  CertPtr cert(X509_new());
  if (!cert) return core::Error::New("unable to allocate certificate");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("devbackend"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  core::Error err;
  if (ca) {
    if (!err) err = AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    if (!err) err = AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    if (!err) err = AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    if (!err) err = AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    if (!err) err = AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (!err) err = AddExt(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (!err) err = AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (!err) err = AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (err) return err;
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return core::Error::New("unable to sign certificate");
  }
  return cert;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  std::string s = BioText(bio);
  BIO_free(bio);
  return s;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::string s = BioText(bio);
  BIO_free(bio);
  return s;
}

}  // namespace

core::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error::New("open " + path + ": cannot read file");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

core::Error WriteFileAtomic(const std::string& path, const std::string& data, bool private_file) {
  static std::atomic<unsigned long> counter{0};
  std::string tmp = path + ".tmp" + std::to_string(++counter) + "-" + std::to_string(reinterpret_cast<uintptr_t>(&data));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return core::Error::New("open " + tmp + ": cannot create file");
    std::error_code ec;
    if (private_file) {
      fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    }
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return core::Error::New("write " + tmp + ": failed");
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return core::Error::New("rename " + tmp + ": " + ec.message());
  }
  return {};
}

core::Result<Pki> CreatePki(const std::string& ca_name) {
  KeyPtr ca_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return core::Error::New("unable to generate keys");
  auto ca = NewCert(ca_key.get(), ca_name, nullptr, nullptr, true);
  if (!ca.ok()) return ca.error();
  auto server = NewCert(server_key.get(), "127.0.0.1", ca->get(), ca_key.get(), false);
  if (!server.ok()) return server.error();
  return Pki{CertPem(ca->get()), KeyPem(ca_key.get()), CertPem(server->get()), KeyPem(server_key.get())};
}

core::Result<Pki> LoadOrCreatePki(const std::string& dir) {
  const fs::path d(dir);
  std::error_code ec;
  if (!fs::exists(d / "ca.pem", ec)) {
    auto pki = CreatePki("devbackend CA");
    if (!pki.ok()) return pki.error();
    // The CA certificate goes last: its presence marks a complete set.
    for (auto [name, text, priv] : {std::tuple{"ca.key", &pki->ca_key_pem, true},
                                    std::tuple{"server.key", &pki->server_key_pem, true},
                                    std::tuple{"server.pem", &pki->server_cert_pem, false},
                                    std::tuple{"ca.pem", &pki->ca_cert_pem, false}}) {
      if (core::Error err = WriteFileAtomic((d / name).string(), *text, priv)) return err;
    }
    return pki;
  }
  Pki pki;
  for (auto [name, text] : {std::pair{"ca.pem", &pki.ca_cert_pem}, std::pair{"ca.key", &pki.ca_key_pem},
                            std::pair{"server.pem", &pki.server_cert_pem},
                            std::pair{"server.key", &pki.server_key_pem}}) {
    auto data = ReadFile((d / name).string());
    if (!data.ok()) return data.error();
    *text = std::move(data.value());
  }
  return pki;
}

}  // namespace devbackend
