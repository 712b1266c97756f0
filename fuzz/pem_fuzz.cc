// Reads arbitrary texts as the host's certificate (PLUGIN_CLIENT_CERT). Whatever certificates
// are found, the pool's own PEM text holds exactly those: read again it gives the same pool,
// and its first certificate has a DER form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tls/cert.h"
#include "tls/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const tls::CertPool pool = tls::ParseCertPool(in);
  FUZZ_CHECK(pool.count >= 0);
  FUZZ_CHECK((pool.count == 0) == pool.pem.empty());
  const tls::CertPool again = tls::ParseCertPool(pool.pem);
  FUZZ_CHECK(again.count == pool.count);
  FUZZ_CHECK(again.pem == pool.pem);
  if (pool.count > 0) FUZZ_CHECK(tls::CertificateDER(pool.pem).ok());
  return 0;
}
