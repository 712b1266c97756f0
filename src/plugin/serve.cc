#include "plugin/serve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/env.h"
#include "base/fd_write.h"
#include "base/format.h"
#include "base/notification.h"
#include "base/strconv.h"
#include "base/unique_fd.h"
#include "net/unix_socket.h"
#include "plugin/negotiation.h"
#include "plugin/parent_watch.h"
#include "plugin/process_streams.h"
#include "rpc/grpc_server.h"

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

// How the serve routine goes on after a step: on to the next step; back to its caller, the
// step having logged why it could not go on; or to the end of the process, with `text` on
// standard error first. Both ways out close the socket before anything else.
class [[nodiscard]] StepStatus {
 public:
  static StepStatus Ok() { return StepStatus(Kind::kOk, 0, ""); }
  static StepStatus Logged() { return StepStatus(Kind::kLogged, 0, ""); }
  static StepStatus Exit(int exit_status, std::string text) {
    return StepStatus(Kind::kExit, exit_status, std::move(text));
  }

  bool ok() const { return kind_ == Kind::kOk; }
  bool ends_process() const { return kind_ == Kind::kExit; }
  int exit_status() const { return exit_status_; }
  const std::string& text() const { return text_; }

 private:
  enum class Kind { kOk, kLogged, kExit };
  StepStatus(Kind kind, int exit_status, std::string text)
      : kind_(kind), exit_status_(exit_status), text_(std::move(text)) {}

  Kind kind_;
  int exit_status_;
  std::string text_;
};

// The plugin's socket for the rest of the serve routine: the listener and, with multiplexing,
// the muxer over it. Destruction closes the muxer (ending its session), then the listener,
// which removes the socket file and releases the muxer's set-up thread should the host never
// have connected. Serving thread only.
class ServeSocket {
 public:
  explicit ServeSocket(std::unique_ptr<net::Listener> listener) : listener_(std::move(listener)) {}
  ~ServeSocket() {
    if (muxer_) (void)muxer_->Close();
    (void)listener_->Close();
  }
  ServeSocket(const ServeSocket&) = delete;
  ServeSocket& operator=(const ServeSocket&) = delete;

  net::Listener* listener() const { return listener_.get(); }
  // Serves through `muxer`, made over listener(), from now on.
  void set_muxer(std::shared_ptr<mux::ServerMuxer> muxer) { muxer_ = std::move(muxer); }
  const std::shared_ptr<mux::ServerMuxer>& muxer() const { return muxer_; }
  // What the server accepts its connections from.
  net::Listener* serve_listener() const {
    return muxer_ ? static_cast<net::Listener*>(muxer_.get()) : listener_.get();
  }

 private:
  // Declared first, destroyed last: the muxer's set-up thread may still be returning from it.
  const std::unique_ptr<net::Listener> listener_;
  std::shared_ptr<mux::ServerMuxer> muxer_;
};

// One start of the plugin after the cookie check: the steps in their order, and what each
// leaves for the next. Destruction closes the socket. Serving thread only.
class Startup {
 public:
  Startup(const ServeConfig& config, NegotiatedProtocol negotiated,
          std::shared_ptr<logging::Logger> logger)
      : config_(config), negotiated_(std::move(negotiated)), logger_(std::move(logger)) {}

  // A fresh socket; from here every way out closes it, which removes the file.
  StepStatus Listen() {
    base::Result<std::unique_ptr<net::Listener>> made =
        net::ServerListenerUnix(net::UnixSocketConfigFromEnv());
    if (!made.ok()) {
      logger_->Error("plugin init error", {"error", made.error()});
      return StepStatus::Logged();
    }
    socket_.emplace(std::move(made).value());
    return StepStatus::Ok();
  }

  // Transport security: the configuration's own, else automatic mutual TLS when asked.
  StepStatus SetUpTLS() {
    if (config_.tls_provider) {
      base::Result<std::shared_ptr<net::TransportSecurity>> provided = config_.tls_provider();
      if (!provided.ok()) {
        logger_->Error("plugin tls init", {"error", provided.error()});
        return StepStatus::Logged();
      }
      tls_ = *provided;
    }
    std::string client_cert = base::GetEnv("PLUGIN_CLIENT_CERT");
    if (tls_ || client_cert.empty()) return StepStatus::Ok();
    if (!config_.auto_mtls_setup) {
      logger_->Error("plugin tls init",
                     {"error", base::Error::New("the host asked for automatic mutual TLS, which "
                                                "this build of the plugin does not offer")});
      return StepStatus::Logged();
    }
    base::Result<AutoMTLS> auto_tls = config_.auto_mtls_setup(logger_, client_cert);
    if (!auto_tls.ok()) {
      // The set-up has logged why; failures here come from the crypto facilities, not input.
      return StepStatus::Exit(1, "");
    }
    tls_ = auto_tls->security;
    certificate_ = auto_tls->certificate;
    return StepStatus::Ok();
  }

  // The pipes behind the program's own standard streams.
  StepStatus MakePipes() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return PipeFailure(errno);
    stdout_read_.Reset(ends[0]);
    stdout_write_.Reset(ends[1]);
    if (::pipe2(ends, O_CLOEXEC) != 0) return PipeFailure(errno);
    stderr_read_.Reset(ends[0]);
    stderr_write_.Reset(ends[1]);
    return StepStatus::Ok();
  }

  // Only gRPC is served.
  StepStatus CheckProtocol() {
    if (negotiated_.protocol == "grpc") return StepStatus::Ok();
    if (negotiated_.protocol == "netrpc") {
      logger_->Error("protocol init",
                     {"error", base::Error::New("the netrpc plugin protocol is not supported")});
      return StepStatus::Logged();
    }
    return StepStatus::Exit(1, "unknown server protocol: " + negotiated_.protocol + "\n");
  }

  // Multiplexed gRPC when the host asks and the configuration can; the handshake line says
  // it can whenever the host asks, whatever the value.
  StepStatus Multiplex() {
    std::string multiplex_env = base::GetEnv("PLUGIN_MULTIPLEX_GRPC");
    multiplex_supported_ = config_.new_server_muxer != nullptr && !multiplex_env.empty();
    if (config_.new_server_muxer && base::ParseBool(multiplex_env).value_or(false)) {
      socket_->set_muxer(config_.new_server_muxer(logger_, socket_->listener()));
    }
    return StepStatus::Ok();
  }

  StepStatus MakeServer() {
    // Never destroyed: calls may still be running when the process ends.
    server_ = new rpc::GRPCServer();
    server_->plugins = negotiated_.plugins;
    server_->builder = config_.server_builder;
    server_->tls = tls_;
    server_->stdout_pipe = std::move(stdout_read_);
    server_->stderr_pipe = std::move(stderr_read_);
    server_->done = done_;
    server_->logger = logger_;
    server_->muxer = socket_->muxer();
    base::Status init = server_->Init();
    if (!init.ok()) {
      logger_->Error("protocol init", {"error", init.error()});
      return StepStatus::Logged();
    }
    return StepStatus::Ok();
  }

  // Tells the host where to connect.
  StepStatus PrintHandshakeLine() {
    net::Listener* listener = socket_->listener();
    logger_->Debug("plugin address",
                   {"network", listener->Network(), "address", listener->Address()});
    base::WriteAll(STDOUT_FILENO,
                   HandshakeLine(negotiated_.version, listener->Network(), listener->Address(),
                                 negotiated_.protocol, certificate_, multiplex_supported_));
    (void)::fsync(STDOUT_FILENO);
    return StepStatus::Ok();
  }

  // Serves until the server stops.
  StepStatus ServeUntilStopped() {
    // From here on interrupts are only counted, and what the program prints goes to the
    // stdio service.
    StartInterruptTask(logger_);
    DivertStandardStreams(stdout_write_.Release(), stderr_write_.Release());

    std::thread serving;
    try {
      serving = std::thread(
          [server = server_, listener = socket_->serve_listener()] { server->Serve(listener); });
    } catch (const std::system_error& e) {
      logger_->Error("grpc server", {"error", base::Errorf("cannot start serving: %s", e.what())});
      return StepStatus::Logged();
    }
    FollowParent();
    done_->WaitForNotification();
    serving.join();
    return StepStatus::Ok();
  }

 private:
  // A host that is gone never calls Shutdown: the plugin shuts itself down instead.
  void FollowParent() {
    io::EventLoops* loops = io::EventLoops::Default();
    base::Status watched = loops == nullptr
                               ? base::Error::New("no event loop to watch it on")
                               : WatchParent(loops->Next(), [server = server_, logger = logger_] {
                                   logger->Info("the host process is gone, shutting down");
                                   server->Stop();
                                 });
    if (!watched.ok()) logger_->Warn("cannot follow the host process", {"error", watched.error()});
  }

  static StepStatus PipeFailure(int err) {
    return StepStatus::Exit(1, base::Format("Error preparing plugin: %s\n", std::strerror(err)));
  }

  const ServeConfig& config_;
  const NegotiatedProtocol negotiated_;
  const std::shared_ptr<logging::Logger> logger_;
  const std::shared_ptr<base::Notification> done_ = std::make_shared<base::Notification>();

  std::shared_ptr<net::TransportSecurity> tls_;
  std::string certificate_;  // for the handshake line
  base::UniqueFd stdout_read_;
  base::UniqueFd stdout_write_;
  base::UniqueFd stderr_read_;
  base::UniqueFd stderr_write_;
  bool multiplex_supported_ = false;
  rpc::GRPCServer* server_ = nullptr;
  // Last, so that it closes first: nothing above may still need the socket then.
  std::optional<ServeSocket> socket_;
};

// Only the host knows the cookie, so a matching one proves it launched us.
StepStatus CheckCookie(const ServeConfig& config) {
  if (config.magic_cookie_key.empty() || config.magic_cookie_value.empty()) {
    return StepStatus::Exit(1, kMisconfiguredText);
  }
  const char* cookie = std::getenv(config.magic_cookie_key.c_str());
  if (cookie == nullptr || config.magic_cookie_value != cookie) {
    return StepStatus::Exit(1, kNotExecutableText);
  }
  return StepStatus::Ok();
}

// The process logger, taking the standard error descriptor as it is now.
std::shared_ptr<logging::Logger> StartLogger(const ServeConfig& config) {
  std::shared_ptr<logging::Logger> logger =
      config.logger ? config.logger : logging::New(logging::ProcessLoggerOptions());
  RouteLibraryLogs(logger);
  if (config.on_logger_ready) config.on_logger_ready(logger);
  return logger;
}

// Everything after the cookie check, one step after the other up to the first that does not
// succeed. The socket, once made, is closed by the time this returns, however it returns.
StepStatus Start(const ServeConfig& config) {
  NegotiatedProtocol negotiated = ProtocolVersion(config);
  Startup startup(config, std::move(negotiated), StartLogger(config));
  StepStatus status = startup.Listen();
  if (status.ok()) status = startup.SetUpTLS();
  if (status.ok()) status = startup.MakePipes();
  if (status.ok()) status = startup.CheckProtocol();
  if (status.ok()) status = startup.Multiplex();
  if (status.ok()) status = startup.MakeServer();
  if (status.ok()) status = startup.PrintHandshakeLine();
  if (status.ok()) status = startup.ServeUntilStopped();
  return status;
}

}  // namespace

void EndProcess(int status) {
  // Once the streams feed the stdio pipes, a flush could wait forever on a host that never
  // reads them; what the program printed by then is the stdio service's to deliver.
  if (!StandardStreamsDiverted()) std::fflush(nullptr);
  ::_exit(status);
}

void Serve(const ServeConfig& config) {
  PrepareProcessSignals();
  StepStatus status = CheckCookie(config);
  if (status.ok()) status = Start(config);
  if (status.ends_process()) {
    base::WriteAll(STDERR_FILENO, status.text());
    EndProcess(status.exit_status());
  }
}

}  // namespace plugin
