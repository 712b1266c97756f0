// The serve configuration: handshake settings, the plugin sets per protocol version, the gRPC
// server builder, and the hooks through which transport security and connection
// multiplexing join the serve routine. Built once by the process entry and then only read.
#ifndef PLUGIN_SERVE_CONFIG_H_
#define PLUGIN_SERVE_CONFIG_H_

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "logging/logger.h"
#include "mux/grpc_muxer.h"
#include "net/listener.h"
#include "net/transport_security.h"
#include "rpc/grpc_server.h"
#include "rpc/plugin_set.h"

namespace plugin {

struct HandshakeConfig {
  // Served for the unversioned Plugins set only.
  unsigned protocol_version = 0;
  // The environment variable the host sets, and the value it must hold, byte for byte.
  std::string magic_cookie_key;
  std::string magic_cookie_value;
};

// Transport security that the serve configuration supplies itself.
using TLSProviderFunc = std::function<base::Result<std::shared_ptr<net::TransportSecurity>>()>;

// Automatic mutual TLS: from the host's certificate text ("PLUGIN_CLIENT_CERT"), the security
// of the plugin's connections and the text of its own certificate for the handshake line.
struct AutoMTLS {
  std::shared_ptr<net::TransportSecurity> security;
  std::string certificate;
};
using AutoMTLSFunc = std::function<base::Result<AutoMTLS>(
    const std::shared_ptr<logging::Logger>& logger, const std::string& client_cert_pem)>;

// Makes the server muxer over the socket listener (borrowed; it outlives the muxer's use).
using NewServerMuxerFunc = std::function<std::shared_ptr<mux::ServerMuxer>(
    const std::shared_ptr<logging::Logger>& logger, net::Listener* listener)>;

using LoggerReadyFunc = std::function<void(const std::shared_ptr<logging::Logger>& logger)>;

struct ServeConfig : HandshakeConfig {
  // When present, replaces automatic mutual TLS. Nothing in the plugin sets it.
  TLSProviderFunc tls_provider;
  // Unversioned set, served under ProtocolVersion (empty: none).
  rpc::PluginSet plugins;
  rpc::VersionedPluginSets versioned_plugins;
  // Makes the gRPC server's builder; its presence enables the gRPC protocol.
  rpc::ServerBuilderFunc server_builder;
  // When null, Serve makes the process logger.
  std::shared_ptr<logging::Logger> logger;

  // Sets up automatic mutual TLS when the host passes its certificate; when absent, a host
  // asking for it is refused (the plugin will not serve in the clear what was asked to be
  // protected).
  AutoMTLSFunc auto_mtls_setup;
  // Multiplexing; when absent the plugin neither multiplexes nor says it could.
  NewServerMuxerFunc new_server_muxer;
  // Called once with the process logger as soon as it exists, for start-up facts that the
  // entry learnt before there was a logger (which client library was loaded, say).
  LoggerReadyFunc on_logger_ready;
};

}  // namespace plugin

#endif  // PLUGIN_SERVE_CONFIG_H_
