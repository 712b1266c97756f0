// TLS settings for the plugin's connections: our key pair, the peer certificates we accept,
// TLS 1.2 at least, server name "localhost", ALPN "h2". Immutable after construction, so one
// Config may be shared by every connection and thread.
#ifndef TLS_CONFIG_H_
#define TLS_CONFIG_H_

#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "base/result.h"

namespace tls {

// The certificates found in a PEM text.
struct CertPool {
  std::string pem;  // every parsed certificate, re-encoded as PEM
  int count = 0;
};

// Every "CERTIFICATE" block of `pem_text` that parses; other blocks and bad certificates are
// skipped.
CertPool ParseCertPool(const std::string& pem_text);

// Makes `ctx` present the key pair of the two PEM texts.
base::Status UseKeyPair(SSL_CTX* ctx, const std::string& cert_pem, const std::string& key_pem);

class Config {
 public:
  // Builds the server and client contexts from our key pair and the accepted peers.
  static base::Result<std::shared_ptr<const Config>> New(const std::string& cert_pem,
                                                         const std::string& key_pem,
                                                         const CertPool& peers);
  // A server context alone, for a service any client may reach: our key pair, no client
  // certificate asked for and no ALPN. It dials nothing (client_ctx() is null).
  static base::Result<std::shared_ptr<const Config>> NewOpenServer(const std::string& cert_pem,
                                                                   const std::string& key_pem);
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Context for connections we accept: a verified client certificate is required.
  SSL_CTX* server_ctx() const { return server_; }
  // Context for connections we dial: the peer must present a certificate for "localhost".
  // Null for an open server.
  SSL_CTX* client_ctx() const { return client_; }
  const std::string& cert_pem() const { return cert_pem_; }
  const std::string& key_pem() const { return key_pem_; }
  const std::string& roots_pem() const { return roots_pem_; }

  static constexpr const char* kServerName = "localhost";

 private:
  Config() = default;
  SSL_CTX* server_ = nullptr;
  SSL_CTX* client_ = nullptr;
  std::string cert_pem_, key_pem_, roots_pem_;
};

}  // namespace tls

#endif  // TLS_CONFIG_H_
