// Automatic mutual TLS: when the host passes its certificate, the plugin makes its own key and
// certificate, accepts only connections whose client certificate the host's verifies, and
// announces its certificate in the handshake line. Runs once at start, on the serving thread;
// the net::TransportSecurity it returns is thread-safe.
#ifndef PLUGIN_AUTO_MTLS_H_
#define PLUGIN_AUTO_MTLS_H_

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "logging/logger.h"
#include "plugin/serve_config.h"

namespace plugin {

// How long a connecting client may take to complete its TLS handshake.
inline constexpr std::chrono::seconds kTLSHandshakeTimeout{10};

// Builds the TLS settings from the host's PEM text and a fresh key pair. A text without a usable
// certificate is logged and leaves every connection failing its handshake; a failure of the
// crypto facilities is logged and returned.
base::Result<AutoMTLS> SetupAutoMTLS(
    const std::shared_ptr<logging::Logger>& logger, const std::string& client_cert_pem,
    std::chrono::milliseconds handshake_timeout = kTLSHandshakeTimeout);

}  // namespace plugin

#endif  // PLUGIN_AUTO_MTLS_H_
