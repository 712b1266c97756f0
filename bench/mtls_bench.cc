// Mutual TLS costs, measured against the plain transport in one run so both see the same
// machine load: the database Type round trip over one established connection of each kind,
// alternating call by call (target: TLS at most 1.5 times plain), and the time from launch to
// handshake line with and without the host's certificate, alternating start by start.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>

#include "handshake.h"
#include "host_tls.h"
#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "plugin_process.h"
#include "pluginhost/handshake_cookie.h"
#include "sdk/database/dbplugin/v5/proto/database.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Plugin {
  std::unique_ptr<plugin_host::PluginProcess> process;
  plugin_host::Handshake handshake;
  double start_ms = 0;  // launch to handshake line
};

Plugin launch(const std::string& dir, const std::string& client_cert) {
  plugin_host::LaunchOptions options;
  options.path = MTLS_BENCH_PLUGIN_BINARY;
  options.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir, "PLUGIN_PROTOCOL_VERSIONS=5",
                 std::string(pluginhost::kDatabaseMagicCookieKey) + "=" +
                     pluginhost::kDatabaseMagicCookieValue};
  if (!client_cert.empty()) options.env.push_back("PLUGIN_CLIENT_CERT=" + client_cert);
  Plugin p;
  auto start = Clock::now();
  p.process = std::move(plugin_host::PluginProcess::Launch(options)).value();
  std::string line = p.process->ReadHandshakeLine(std::chrono::seconds(30)).value();
  p.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  p.handshake = plugin_host::ParseHandshakeLine(line).value();
  return p;
}

double roundTrip(dbplugin::v5::Database::Stub& stub) {
  dbplugin::v5::Empty request;
  dbplugin::v5::TypeResponse response;
  grpc::ClientContext context;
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
  int starts = argc > 2 ? std::atoi(argv[2]) : 21;
  char tmpl[] = "/tmp/mtls-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  plugin_host::HostTLS host = plugin_host::HostTLS::New().value();

  std::vector<double> plain_start, tls_start;
  for (int i = 0; i < starts; i++) {
    for (bool tls : {false, true}) {
      Plugin p = launch(dir, tls ? host.client_cert_pem() : "");
      (tls ? tls_start : plain_start).push_back(p.start_ms);
      (void)p.process->Signal(SIGKILL);
      (void)p.process->Wait(std::chrono::seconds(30));
    }
  }

  Plugin plain = launch(dir, "");
  Plugin secured = launch(dir, host.client_cert_pem());
  auto plain_channel =
      grpc::CreateChannel(plain.handshake.Target(), grpc::InsecureChannelCredentials());
  auto tls_channel = grpc::CreateCustomChannel(secured.handshake.Target(),
                                               host.Credentials(secured.handshake.server_cert).value(),
                                               plugin_host::HostTLS::ChannelArgs());
  auto plain_stub = dbplugin::v5::Database::NewStub(plain_channel);
  auto tls_stub = dbplugin::v5::Database::NewStub(tls_channel);
  for (int i = 0; i < 200; i++) {  // warm-up: connections, TLS handshake, caches
    roundTrip(*plain_stub);
    roundTrip(*tls_stub);
  }
  std::vector<double> p, t;
  for (int i = 0; i < rounds; i++) {
    p.push_back(roundTrip(*plain_stub));
    t.push_back(roundTrip(*tls_stub));
  }
  double mp = median(p), mt = median(t);
  double ratio = mt / mp;
  std::printf("start to handshake line, %d alternating starts\n", starts);
  std::printf("  plain:                 median %.1f ms\n", median(plain_start));
  std::printf("  mutual TLS (P-521):    median %.1f ms\n", median(tls_start));
  std::printf("database Type round trip, %d alternating rounds\n", rounds);
  std::printf("  plain connection:      median %.1f us\n", mp);
  std::printf("  mutual-TLS connection: median %.1f us\n", mt);
  std::printf("  TLS adds %.1f us; ratio %.2f (target <= 1.5): %s\n", mt - mp, ratio,
              ratio <= 1.5 ? "met" : "NOT met");

  shutdown(plain_channel);
  shutdown(tls_channel);
  (void)plain.process->Wait(std::chrono::seconds(30));
  (void)secured.process->Wait(std::chrono::seconds(30));
  std::filesystem::remove_all(dir);
  return ratio <= 1.5 ? 0 : 2;
}
