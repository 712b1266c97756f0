/*
 * Makes a key pair for this process, binds it to the host's certificate pool in one TLS
 * configuration, and puts that configuration behind the net::TransportSecurity interface. An
 * accepted connection passes from the wrapping handler to the bridge, which returns a plaintext
 * descriptor for the next handler. Outgoing connections use the same configuration, either through
 * the bridge or as gRPC channel credentials. The certificate is also returned as text for the
 * handshake line.
 */
#include "plugin/auto_mtls.h"

#include <grpcpp/security/credentials.h>

#include "base/base64.h"
#include "tls/bridge.h"
#include "tls/cert.h"
#include "tls/config.h"

namespace plugin {
namespace {

// Terminates TLS on each accepted connection off the accept thread and hands the plaintext to
// the next handler.
class TLSHandler : public net::ConnHandler {
 public:
  TLSHandler(std::shared_ptr<tls::Bridge> bridge, std::shared_ptr<net::ConnHandler> next,
             std::shared_ptr<logging::Logger> logger)
      : bridge_(std::move(bridge)), next_(std::move(next)), logger_(std::move(logger)) {}

  // Release gives the descriptor up to the bridge, so the destructor of `conn` does not close it
  // when this method returns. The plaintext descriptor gets an owner again in the success
  // callback.
  void Handle(base::UniqueFd conn) override {
    // The callbacks capture these copies instead of `this`, so a handshake that finishes after the
    // handler is destroyed still has a live next handler and logger.
    std::shared_ptr<net::ConnHandler> next = next_;
    std::shared_ptr<logging::Logger> logger = logger_;
    bridge_->Start(
        conn.Release(), tls::Bridge::Side::kServer,
        [next](int plain) { next->Handle(base::UniqueFd(plain)); },
        [logger](const base::Error& err) {
          logger->Debug("tls handshake failed", {"error", err});
        });
  }

 private:
  std::shared_ptr<tls::Bridge> bridge_;
  std::shared_ptr<net::ConnHandler> next_;
  std::shared_ptr<logging::Logger> logger_;
};

class MutualTLS : public net::TransportSecurity {
 public:
  // `config` is copied, not moved, into the member because the bridge takes it as well.
  MutualTLS(std::shared_ptr<const tls::Config> config, std::chrono::milliseconds timeout,
            std::shared_ptr<logging::Logger> logger)
      : config_(config),
        bridge_(std::make_shared<tls::Bridge>(config, timeout)),
        logger_(std::move(logger)) {}

  std::unique_ptr<net::ConnHandler> Wrap(std::unique_ptr<net::ConnHandler> next) override {
    // Ownership turns from unique to shared here because callbacks of pending handshakes hold the
    // next handler too.
    return std::make_unique<TLSHandler>(bridge_, std::shared_ptr<net::ConnHandler>(std::move(next)),
                                        logger_);
  }

  // gRPC runs TLS itself on these channels, so the bridge is not involved. The plugin presents the
  // certificate it serves with, and the host's certificates are the roots for checking the peer.
  std::shared_ptr<grpc::ChannelCredentials> ClientCredentials() override {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = config_->roots_pem();
    options.pem_private_key = config_->key_pem();
    options.pem_cert_chain = config_->cert_pem();
    return grpc::SslCredentials(options);
  }

  base::Result<base::UniqueFd> SecureClientConn(base::UniqueFd conn) override {
    ASSIGN_OR_RETURN(int plain, bridge_->Dial(conn.Release()));
    return base::UniqueFd(plain);
  }

 private:
  std::shared_ptr<const tls::Config> config_;
  std::shared_ptr<tls::Bridge> bridge_;
  std::shared_ptr<logging::Logger> logger_;
};

}  // namespace

base::Result<AutoMTLS> SetupAutoMTLS(const std::shared_ptr<logging::Logger>& logger,
                                     const std::string& client_cert_pem,
                                     std::chrono::milliseconds handshake_timeout) {
  logger->Info("configuring server automatic mTLS");
  tls::CertPool pool = tls::ParseCertPool(client_cert_pem);
  // Set-up goes on with the empty pool, so the caller gets an ok result and the log line is the
  // sign of the bad input.
  if (pool.count == 0) {
    logger->Error("client cert provided but failed to parse", {"cert", client_cert_pem});
  }

  base::Result<tls::GeneratedCert> generated = tls::GenerateCert();
  if (!generated.ok()) {
    logger->Error("failed to generate server certificate", {"error", generated.error()});
    return generated.error();
  }
  base::Result<std::shared_ptr<const tls::Config>> config =
      tls::Config::New(generated->cert_pem, generated->key_pem, pool);
  base::Result<std::string> der = tls::CertificateDER(generated->cert_pem);
  // Both results are checked together; if both failed, the configuration's error is the one logged
  // and returned.
  if (!config.ok() || !der.ok()) {
    const base::Error& err = !config.ok() ? config.error() : der.error();
    logger->Error("failed to parse server certificate", {"error", err});
    return err;
  }

  AutoMTLS out;
  out.security = std::make_shared<MutualTLS>(*config, handshake_timeout, logger);
  // The base64 alphabet has no "|", so the text cannot split a field of the handshake line.
  // Without padding, a DER length of 3n+1 bytes ends in two characters instead of two plus "==".
  out.certificate = base::Base64Encode(*der, /*pad=*/false);
  return out;
}

}  // namespace plugin
