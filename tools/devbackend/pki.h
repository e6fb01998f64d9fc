// The development backend's own certificate authority and server certificate.
#pragma once

#include <string>

#include "core/error.h"

namespace devbackend {

// PEM texts of a CA certificate and of a server certificate (SAN 127.0.0.1 and
// localhost) signed by it, with their private keys.
struct Pki {
  std::string ca_cert_pem;
  std::string ca_key_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// Creates a new CA and server certificate in memory (EC P-256, valid ten years).
[[nodiscard]] core::Result<Pki> CreatePki(const std::string& ca_name);

// Reads ca.pem, ca.key, server.pem and server.key from `dir`, creating all four
// (keys with mode 0600) when ca.pem is missing. Does file I/O.
[[nodiscard]] core::Result<Pki> LoadOrCreatePki(const std::string& dir);

// Writes `data` to `path` through a temporary file and a rename, so that readers see
// the old or the new content only. `private_file` gives mode 0600.
[[nodiscard]] core::Error WriteFileAtomic(const std::string& path, const std::string& data, bool private_file = false);

// Reads a whole file.
[[nodiscard]] core::Result<std::string> ReadFile(const std::string& path);

}  // namespace devbackend
