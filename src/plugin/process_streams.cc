#include "plugin/process_streams.h"

#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include <ext/stdio_sync_filebuf.h>
#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

namespace plugin {
namespace {

// The loggers the C-style log hooks write to; set once, read by any library thread.
std::shared_ptr<logging::Logger>& GRPCLogger() {
  static auto* logger = new std::shared_ptr<logging::Logger>();
  return *logger;
}
std::shared_ptr<logging::Logger>& ProtobufLogger() {
  static auto* logger = new std::shared_ptr<logging::Logger>();
  return *logger;
}

void GRPCLog(gpr_log_func_args* args) {
  const std::shared_ptr<logging::Logger>& logger = GRPCLogger();
  if (!logger) return;
  logging::Level level = args->severity == GPR_LOG_SEVERITY_ERROR  ? logging::kLevelError
                         : args->severity == GPR_LOG_SEVERITY_INFO ? logging::kLevelInfo
                                                                   : logging::kLevelDebug;
  logger->Log(level, args->message ? args->message : "",
              {"file", args->file ? args->file : "", "line", args->line});
}

void ProtobufLog(google::protobuf::LogLevel severity, const char* file, int line,
                 const std::string& message) {
  const std::shared_ptr<logging::Logger>& logger = ProtobufLogger();
  if (!logger) return;
  logging::Level level = severity >= google::protobuf::LOGLEVEL_ERROR     ? logging::kLevelError
                         : severity == google::protobuf::LOGLEVEL_WARNING ? logging::kLevelWarn
                                                                          : logging::kLevelInfo;
  logger->Log(level, message, {"file", file ? file : "", "line", line});
}

}  // namespace

void PrepareProcessSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void StartInterruptTask(std::shared_ptr<logging::Logger> logger) {
  // Without a thread for it the interrupt stays blocked: the plugin serves on, uncounted.
  try {
    std::thread([logger] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      int64_t count = 0;
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        ++count;
        logger->Trace("plugin received interrupt signal, ignoring", {"count", count});
      }
    }).detach();
  } catch (const std::system_error& e) {
    logger->Warn("cannot start the interrupt task", {"error", base::Error::New(e.what())});
  }
}

namespace {
std::atomic<bool> diverted{false};
}  // namespace

bool StandardStreamsDiverted() { return diverted.load(); }

void DivertStandardStreams(int stdout_fd, int stderr_fd) {
  FILE* out = fdopen(stdout_fd, "w");
  FILE* err = fdopen(stderr_fd, "w");
  if (out == nullptr || err == nullptr) return;
  // Line buffering on the output pipe, none on the error pipe: what the program prints
  // reaches the host without waiting for a full buffer, as on a terminal.
  setvbuf(out, nullptr, _IOLBF, 0);
  setvbuf(err, nullptr, _IONBF, 0);
  fflush(stdout);
  fflush(stderr);
  stdout = out;
  stderr = err;
  // The iostreams keep the FILE they were made with, so they get buffers over the new ones.
  static auto* cout_buf = new __gnu_cxx::stdio_sync_filebuf<char>(out);
  static auto* cerr_buf = new __gnu_cxx::stdio_sync_filebuf<char>(err);
  static auto* wcout_buf = new __gnu_cxx::stdio_sync_filebuf<wchar_t>(out);
  static auto* wcerr_buf = new __gnu_cxx::stdio_sync_filebuf<wchar_t>(err);
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(cout_buf);
  std::cerr.rdbuf(cerr_buf);
  std::clog.rdbuf(cerr_buf);
  std::wcout.rdbuf(wcout_buf);
  std::wcerr.rdbuf(wcerr_buf);
  std::wclog.rdbuf(wcerr_buf);
  diverted.store(true);
}

void RouteLibraryLogs(std::shared_ptr<logging::Logger> logger) {
  static std::once_flag once;
  std::call_once(once, [&] {
    GRPCLogger() = logger->Named("grpc");
    ProtobufLogger() = logger->Named("protobuf");
    gpr_set_log_function(GRPCLog);
    google::protobuf::SetLogHandler(ProtobufLog);
  });
}

}  // namespace plugin
