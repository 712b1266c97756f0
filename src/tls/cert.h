// The plugin's own server certificate for automatic mutual TLS: a fresh P-521 key and a
// self-signed certificate made at every start, held only in memory. Thread-safe (no state).
#ifndef TLS_CERT_H_
#define TLS_CERT_H_

#include <string>

#include "base/result.h"

namespace tls {

struct GeneratedCert {
  std::string cert_pem;  // one "CERTIFICATE" block
  std::string key_pem;   // one "EC PRIVATE KEY" block (SEC 1)
};

// Makes the key and a certificate for "localhost", valid from 30 s before now for 262980 h,
// a CA for client and server authentication, signed with ECDSA/SHA-512.
base::Result<GeneratedCert> GenerateCert();

// The DER bytes of the first certificate in `cert_pem`.
base::Result<std::string> CertificateDER(const std::string& cert_pem);

}  // namespace tls

#endif  // TLS_CERT_H_
