// The host's side of automatic mutual TLS: its own client certificate (passed to the plugin in
// PLUGIN_CLIENT_CERT) and channel credentials that trust exactly the certificate the plugin
// announced in its handshake line. Immutable once made; safe to share between threads.
#ifndef TOOLS_HOST_EMULATOR_HOST_TLS_H_
#define TOOLS_HOST_EMULATOR_HOST_TLS_H_

#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "base/result.h"
#include "tls/cert.h"
#include "tls/config.h"

namespace host_emulator {

class HostTLS {
 public:
  // A fresh client key and certificate for this host.
  static base::Result<HostTLS> New();

  // The value for PLUGIN_CLIENT_CERT.
  const std::string& client_cert_pem() const { return own_.cert_pem; }
  const tls::GeneratedCert& own() const { return own_; }

  // Credentials that present our certificate and accept only `announced` (handshake field 6:
  // unpadded standard base64 of the plugin's DER certificate).
  base::Result<std::shared_ptr<grpc::ChannelCredentials>> Credentials(
      const std::string& announced) const;

  // TLS settings for multiplexed streams: our key pair, and `announced` as the only peer.
  base::Result<std::shared_ptr<const tls::Config>> StreamConfig(const std::string& announced) const;

  // The announced certificate as PEM.
  static base::Result<std::string> AnnouncedPEM(const std::string& announced);

  // Channel arguments every TLS channel to the plugin needs (server name "localhost").
  static grpc::ChannelArguments ChannelArgs();

 private:
  tls::GeneratedCert own_;
};

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_HOST_TLS_H_
