// Mutual TLS costs, measured against the plain transport in one run so both see the same
// machine load: the database Type round trip over one established connection of each kind,
// alternating call by call (target: TLS at most 1.5 times plain), and the time from launch to
// handshake line with and without the host's certificate, alternating start by start.
#include <signal.h>

#include <cstdio>
#include <filesystem>

#include "bench/plugin_bench_util.h"
#include "tools/host_emulator/host_tls.h"

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  int starts = argc > 2 ? std::atoi(argv[2]) : 21;
  char tmpl[] = "/tmp/mtls-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  host_emulator::HostTLS host = host_emulator::HostTLS::New().value();
  const std::vector<std::string> with_cert = {"PLUGIN_CLIENT_CERT=" + host.client_cert_pem()};

  std::vector<double> plain_start, tls_start;
  for (int i = 0; i < starts; i++) {
    for (bool tls : {false, true}) {
      bench::Plugin p = bench::Launch(MTLS_BENCH_PLUGIN_BINARY, dir, "5",
                                      tls ? with_cert : std::vector<std::string>{});
      (tls ? tls_start : plain_start).push_back(p.start_ms);
      (void)p.process->Signal(SIGKILL);
      (void)p.process->Wait(std::chrono::seconds(30));
    }
  }

  bench::Plugin plain = bench::Launch(MTLS_BENCH_PLUGIN_BINARY, dir, "5", {});
  bench::Plugin secured = bench::Launch(MTLS_BENCH_PLUGIN_BINARY, dir, "5", with_cert);
  auto plain_channel =
      grpc::CreateChannel(plain.handshake.Target(), grpc::InsecureChannelCredentials());
  auto tls_channel = grpc::CreateCustomChannel(
      secured.handshake.Target(), host.Credentials(secured.handshake.server_cert).value(),
      host_emulator::HostTLS::ChannelArgs());
  auto plain_stub = dbplugin::v5::Database::NewStub(plain_channel);
  auto tls_stub = dbplugin::v5::Database::NewStub(tls_channel);
  for (int i = 0; i < 200; i++) {  // warm-up: connections, TLS handshake, caches
    bench::TypeRoundTrip(*plain_stub);
    bench::TypeRoundTrip(*tls_stub);
  }
  std::vector<double> p, t;
  for (int i = 0; i < rounds; i++) {
    p.push_back(bench::TypeRoundTrip(*plain_stub));
    t.push_back(bench::TypeRoundTrip(*tls_stub));
  }
  double mp = bench::Median(p), mt = bench::Median(t);
  double ratio = mt / mp;
  std::printf("start to handshake line, %d alternating starts\n", starts);
  std::printf("  plain:                 median %.1f ms\n", bench::Median(plain_start));
  std::printf("  mutual TLS (P-521):    median %.1f ms\n", bench::Median(tls_start));
  std::printf("database Type round trip, %d alternating rounds\n", rounds);
  std::printf("  plain connection:      median %.1f us\n", mp);
  std::printf("  mutual-TLS connection: median %.1f us\n", mt);
  std::printf("  TLS adds %.1f us; ratio %.2f (target <= 1.5): %s\n", mt - mp, ratio,
              ratio <= 1.5 ? "met" : "NOT met");

  bench::Shutdown(plain_channel);
  bench::Shutdown(tls_channel);
  (void)plain.process->Wait(std::chrono::seconds(30));
  (void)secured.process->Wait(std::chrono::seconds(30));
  std::filesystem::remove_all(dir);
  return ratio <= 1.5 ? 0 : 2;
}
