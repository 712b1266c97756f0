// Shared pieces of the benchmarks that drive the plugin binary through the host emulator:
// launching it with a chosen environment, timing one database Type call, medians, shutdown.
// Single-threaded use per benchmark; nothing here is shared between threads.
#ifndef BENCH_PLUGIN_BENCH_UTIL_H_
#define BENCH_PLUGIN_BENCH_UTIL_H_

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "plugin/handshake_cookie.h"
#include "sdk/database/dbplugin/v5/proto/database.grpc.pb.h"
#include "tools/host_emulator/handshake.h"
#include "tools/host_emulator/plugin_process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Plugin {
  std::unique_ptr<host_emulator::PluginProcess> process;
  host_emulator::Handshake handshake;
  double start_ms = 0;  // launch to handshake line
};

// Launches `path` with `args` the way a host does, with `extra` variables ("NAME=value");
// exits the benchmark on failure.
inline Plugin LaunchCommand(const std::string& path, const std::vector<std::string>& args,
                            const std::string& dir, const std::string& versions,
                            const std::vector<std::string>& extra) {
  host_emulator::LaunchOptions options;
  options.path = path;
  options.args = args;
  options.env = {
      "PATH=/usr/bin:/bin", "TMPDIR=" + dir, "PLUGIN_PROTOCOL_VERSIONS=" + versions,
      std::string(plugin::kDatabaseMagicCookieKey) + "=" + plugin::kDatabaseMagicCookieValue};
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  Plugin p;
  auto start = Clock::now();
  auto launched = host_emulator::PluginProcess::Launch(options);
  if (!launched.ok()) {
    std::fprintf(stderr, "launch failed: %s\n", launched.error().text().c_str());
    std::exit(1);
  }
  p.process = std::move(launched).value();
  auto line = p.process->ReadHandshakeLine(std::chrono::seconds(30));
  if (!line.ok()) {
    std::fprintf(stderr, "no handshake line: %s\n", line.error().text().c_str());
    std::exit(1);
  }
  p.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  p.handshake = host_emulator::ParseHandshakeLine(*line).value();
  return p;
}

// Launches `binary` the way a host does, with `extra` variables ("NAME=value"); exits the
// benchmark on failure.
inline Plugin Launch(const std::string& binary, const std::string& dir, const std::string& versions,
                     const std::vector<std::string>& extra) {
  return LaunchCommand(binary, {}, dir, versions, extra);
}

// Microseconds of one Type call; exits the benchmark when it fails.
inline double TypeRoundTrip(dbplugin::v5::Database::Stub& stub,
                            const char* multiplex_id = nullptr) {
  dbplugin::v5::Empty request;
  dbplugin::v5::TypeResponse response;
  grpc::ClientContext context;
  if (multiplex_id) context.AddMetadata("multiplex_id", multiplex_id);
  auto start = Clock::now();
  grpc::Status s = stub.Type(&context, request, &response);
  auto end = Clock::now();
  if (!s.ok()) {
    std::fprintf(stderr, "Type failed: %s\n", s.error_message().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Asks the plugin to stop; the reply may never come, since it closes its connections first.
inline void Shutdown(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext context;
  plugin::Empty request, response;
  (void)stub->Shutdown(&context, request, &response);
}

}  // namespace bench

#endif  // BENCH_PLUGIN_BENCH_UTIL_H_
