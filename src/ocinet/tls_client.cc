/*
 * Builds the OpenSSL client context that TLS connections are made from, and keeps one per process
 * for callers content with the default. Default() runs Make() once and hands out that same result
 * from then on, a failure included.
 */
#include "ocinet/tls_client.h"

#include <mutex>

#include <openssl/ssl.h>

#include "base/env.h"
#include "tls/openssl_error.h"

namespace ocinet {

base::Result<std::shared_ptr<const TlsClient>> TlsClient::Make(const std::string& ca_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return tls::OpenSSLError("tls");
  // The object owns the context from here on, so the error return below frees it through the
  // destructor.
  std::shared_ptr<const TlsClient> out(new TlsClient(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const int loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                     : SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
  if (loaded != 1) {
    return tls::OpenSSLError(ca_file.empty() ? "tls: the system's trust store"
                                             : "tls: the CA file " + ca_file);
  }
  return out;
}

TlsClient::~TlsClient() { SSL_CTX_free(ctx_); }

base::Result<std::shared_ptr<const TlsClient>> TlsClient::Default() {
  static std::once_flag once;
  static base::Result<std::shared_ptr<const TlsClient>>* made = nullptr;
  std::call_once(once, [] {
    made = new base::Result<std::shared_ptr<const TlsClient>>(Make(base::GetEnv(kTlsCaFileEnv)));
  });
  return *made;
}

}  // namespace ocinet
