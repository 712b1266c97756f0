#include "plugin/serve.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/fd_write.h"
#include "base/format.h"
#include "base/strconv.h"
#include "net/unix_socket.h"
#include "plugin/process_streams.h"

namespace plugin {
namespace {

constexpr char kMisconfiguredText[] =
    "Misconfigured ServeConfig given to serve this plugin: no magic cookie\n"
    "key or value was set. Please notify the plugin author and report\n"
    "this as a bug.\n";
constexpr char kNotExecutableText[] =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// Ends the process after a failed check, before anything else has started.
[[noreturn]] void Fail(std::string_view text, int status) {
  base::WriteAll(STDERR_FILENO, text);
  EndProcess(status);
}

}  // namespace

void EndProcess(int status) {
  // Once the streams feed the stdio pipes, a flush could wait forever on a host that never
  // reads them; what the program printed by then is the stdio service's to deliver.
  if (!StandardStreamsDiverted()) std::fflush(nullptr);
  ::_exit(status);
}

std::string HandshakeLine(int version, const std::string& network, const std::string& address,
                          const std::string& protocol, const std::string& certificate,
                          bool multiplex_supported) {
  std::string line =
      base::Format("%d|%d|%s|%s|%s|%s", 1, version, network, address, protocol, certificate);
  if (multiplex_supported) line += base::Format("|%v", true);
  line += "\n";
  return line;
}

NegotiatedProtocol ProtocolVersion(const ServeConfig& config) {
  std::vector<int64_t> offered;
  std::string offer = base::GetEnv("PLUGIN_PROTOCOL_VERSIONS");
  if (!offer.empty()) {
    size_t start = 0;
    for (;;) {
      size_t comma = offer.find(',', start);
      std::string item = offer.substr(start, comma == std::string::npos ? comma : comma - start);
      if (std::optional<int64_t> v = base::ParseDecimal(item)) {
        offered.push_back(*v);
      } else {
        base::WriteAll(STDERR_FILENO, base::Format("server sent invalid plugin version %q", item));
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::sort(offered.rbegin(), offered.rend());

  rpc::VersionedPluginSets sets = config.versioned_plugins;
  if (!config.plugins.empty()) sets[static_cast<int>(config.protocol_version)] = config.plugins;

  NegotiatedProtocol result;
  result.version = static_cast<int>(config.protocol_version);
  result.protocol = "netrpc";
  for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
    result.version = it->first;
    result.plugins = it->second;
    if (config.grpc_server && !it->second.empty()) {
      const std::shared_ptr<rpc::Plugin>& first = it->second.begin()->second;
      result.protocol = first && first->AsGRPC() != nullptr ? "grpc" : "netrpc";
    }
    if (std::find(offered.begin(), offered.end(), it->first) != offered.end()) return result;
  }
  return result;
}

void Serve(const ServeConfig& config) {
  PrepareProcessSignals();

  // Only the host knows the cookie, so a matching one proves it launched us.
  if (config.magic_cookie_key.empty() || config.magic_cookie_value.empty()) {
    Fail(kMisconfiguredText, 1);
  }
  const char* cookie = std::getenv(config.magic_cookie_key.c_str());
  if (cookie == nullptr || config.magic_cookie_value != cookie) Fail(kNotExecutableText, 1);

  // The protocol version both sides speak.
  NegotiatedProtocol negotiated = ProtocolVersion(config);

  // The logger takes the standard error descriptor as it is now.
  std::shared_ptr<logging::Logger> logger =
      config.logger ? config.logger : logging::New(logging::ProcessLoggerOptions());
  RouteLibraryLogs(logger);
  if (config.on_logger_ready) config.on_logger_ready(logger);

  // A fresh socket; every way out from here closes it, which removes the file.
  base::Result<std::unique_ptr<net::Listener>> made =
      net::ServerListenerUnix(net::UnixSocketConfigFromEnv());
  if (!made.ok()) {
    logger->Error("plugin init error", {"error", made.error()});
    return;
  }
  std::unique_ptr<net::Listener> listener = std::move(made).value();

  // Transport security: the configuration's own, else automatic mutual TLS when asked.
  std::shared_ptr<net::TransportSecurity> tls;
  std::string certificate;
  if (config.tls_provider) {
    base::Result<std::shared_ptr<net::TransportSecurity>> provided = config.tls_provider();
    if (!provided.ok()) {
      logger->Error("plugin tls init", {"error", provided.error()});
      (void)listener->Close();
      return;
    }
    tls = *provided;
  }
  std::string client_cert = base::GetEnv("PLUGIN_CLIENT_CERT");
  if (!tls && !client_cert.empty()) {
    if (!config.auto_mtls_setup) {
      logger->Error("plugin tls init",
                    {"error", base::Error::New("the host asked for automatic mutual TLS, which "
                                               "this build of the plugin does not offer")});
      (void)listener->Close();
      return;
    }
    base::Result<AutoMTLS> auto_tls = config.auto_mtls_setup(logger, client_cert);
    if (!auto_tls.ok()) {
      // The set-up has logged why; failures here come from the crypto facilities, not input.
      (void)listener->Close();
      EndProcess(1);
    }
    tls = auto_tls->security;
    certificate = auto_tls->certificate;
  }

  // The pipes behind the program's own standard streams.
  auto done = std::make_shared<base::Signal>();
  int stdout_pipe[2];
  int stderr_pipe[2];
  if (::pipe2(stdout_pipe, O_CLOEXEC) != 0 || ::pipe2(stderr_pipe, O_CLOEXEC) != 0) {
    std::string text = base::Format("Error preparing plugin: %s\n", std::strerror(errno));
    (void)listener->Close();
    Fail(text, 1);
  }

  // The server for the negotiated protocol.
  if (negotiated.protocol != "grpc") {
    if (negotiated.protocol == "netrpc") {
      logger->Error("protocol init",
                    {"error", base::Error::New("the netrpc plugin protocol is not supported")});
      (void)listener->Close();
      return;
    }
    (void)listener->Close();
    Fail("unknown server protocol: " + negotiated.protocol + "\n", 1);
  }
  std::string multiplex_env = base::GetEnv("PLUGIN_MULTIPLEX_GRPC");
  bool multiplex_supported = config.new_server_muxer != nullptr && !multiplex_env.empty();
  std::shared_ptr<mux::ServerMuxer> muxer;
  net::Listener* serve_listener = listener.get();
  if (config.new_server_muxer && base::ParseBool(multiplex_env).value_or(false)) {
    muxer = config.new_server_muxer(logger, listener.get());
    serve_listener = muxer.get();
  }
  // The server is never destroyed: calls may still be running when the process ends.
  auto* server = new rpc::GRPCServer();
  server->plugins = negotiated.plugins;
  server->server = config.grpc_server;
  server->tls = tls;
  server->stdout_pipe = base::UniqueFd(stdout_pipe[0]);
  server->stderr_pipe = base::UniqueFd(stderr_pipe[0]);
  server->done_ch = done;
  server->logger = logger;
  server->muxer = muxer;

  base::Status init = server->Init();
  if (!init.ok()) {
    logger->Error("protocol init", {"error", init.error()});
    (void)listener->Close();
    return;
  }

  // Tell the host where to connect.
  logger->Debug("plugin address", {"network", listener->Network(), "address", listener->Address()});
  base::WriteAll(STDOUT_FILENO,
                 HandshakeLine(negotiated.version, listener->Network(), listener->Address(),
                               negotiated.protocol, certificate, multiplex_supported));
  (void)::fsync(STDOUT_FILENO);

  // From here on interrupts are only counted, and what the program prints goes to the
  // stdio service.
  StartInterruptTask(logger);
  DivertStandardStreams(stdout_pipe[1], stderr_pipe[1]);

  // Serve until the server stops.
  std::thread serving([server, serve_listener] { server->Serve(serve_listener); });
  done->Wait();
  serving.join();
  if (muxer) (void)static_cast<mux::GRPCMuxer*>(muxer.get())->Close();
  (void)listener->Close();
}

}  // namespace plugin
