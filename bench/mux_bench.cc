// A unary round trip (the database service's Type call) over a multiplexed stream of the plugin
// binary against the same call over a plain connection to its socket, alternating in one run so
// both see the same machine load. Prints both medians, their ratio (target: at most 1.8) and
// what the multiplexed path adds.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "handshake.h"
#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "mux_client.h"
#include "plugin_process.h"
#include "pluginhost/handshake_cookie.h"
#include "sdk/database/dbplugin/v5/proto/database.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Plugin {
  std::unique_ptr<plugin_host::PluginProcess> process;
  plugin_host::Handshake handshake;
};

Plugin launch(const std::string& dir, bool multiplex) {
  plugin_host::LaunchOptions options;
  options.path = MUX_BENCH_PLUGIN_BINARY;
  options.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir, "PLUGIN_PROTOCOL_VERSIONS=5,6",
                 std::string(pluginhost::kDatabaseMagicCookieKey) + "=" +
                     pluginhost::kDatabaseMagicCookieValue};
  if (multiplex) options.env.push_back("PLUGIN_MULTIPLEX_GRPC=1");
  Plugin p;
  p.process = std::move(plugin_host::PluginProcess::Launch(options)).value();
  std::string line = p.process->ReadHandshakeLine(std::chrono::seconds(30)).value();
  p.handshake = plugin_host::ParseHandshakeLine(line).value();
  return p;
}

// Microseconds of one Type call.
double roundTrip(dbplugin::v5::Database::Stub& stub) {
  dbplugin::v5::Empty request;
  dbplugin::v5::TypeResponse response;
  grpc::ClientContext context;
  context.AddMetadata("multiplex_id", "bench");
  auto start = Clock::now();
  grpc::Status s = stub.Type(&context, request, &response);
  auto end = Clock::now();
  if (!s.ok()) {
    std::fprintf(stderr, "Type failed: %s\n", s.error_message().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void shutdown(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext context;
  plugin::Empty request, response;
  (void)stub->Shutdown(&context, request, &response);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  char tmpl[] = "/tmp/mux-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  Plugin plain = launch(dir, false);
  Plugin muxed = launch(dir, true);

  auto plain_channel =
      grpc::CreateChannel(plain.handshake.Target(), grpc::InsecureChannelCredentials());
  auto mux = plugin_host::MuxClient::Connect(muxed.handshake.address, {}).value();
  auto mux_channel = mux->NewChannel().value();
  auto plain_stub = dbplugin::v5::Database::NewStub(plain_channel);
  auto mux_stub = dbplugin::v5::Database::NewStub(mux_channel);

  for (int i = 0; i < 200; i++) {  // warm-up: connections, allocator, caches
    roundTrip(*plain_stub);
    roundTrip(*mux_stub);
  }
  std::vector<double> p, m;
  for (int i = 0; i < rounds; i++) {
    p.push_back(roundTrip(*plain_stub));
    m.push_back(roundTrip(*mux_stub));
  }
  double mp = median(p), mm = median(m);
  double ratio = mm / mp;
  std::printf("database Type round trip, %d alternating rounds\n", rounds);
  std::printf("  plain connection:     median %.1f us\n", mp);
  std::printf("  multiplexed stream:   median %.1f us\n", mm);
  std::printf("  multiplexing adds %.1f us; ratio %.2f (target <= 1.8): %s\n", mm - mp, ratio,
              ratio <= 1.8 ? "met" : "NOT met");

  shutdown(plain_channel);
  shutdown(mux_channel);
  (void)plain.process->Wait(std::chrono::seconds(30));
  (void)muxed.process->Wait(std::chrono::seconds(30));
  std::filesystem::remove_all(dir);
  return ratio <= 1.8 ? 0 : 2;
}
