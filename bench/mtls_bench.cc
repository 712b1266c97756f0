// Mutual TLS costs, measured against the plain transport in one run so both see the same
// machine load: the database Type round trip over one established connection of each kind,
// alternating call by call; beside it, as the floor of what TLS costs a server of the same
// gRPC library, the health Check round trip of a minimal server with the library's own TLS
// against the same server without it, with certificates of the same kind (P-521). Target: the
// plugin's TLS at most 1.25 times plain, or the floor plus 0.10 when the floor is above 1.15.
// Also the time from launch to handshake line with and without the host's certificate.
//
// Usage: mtls_bench [rounds] [starts]
#include <signal.h>

#include <cstdio>

#include "bench/plugin_bench_util.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "net/testing/temp_dir.h"
#include "tls/cert.h"
#include "tools/host_emulator/host_tls.h"

namespace {

// Microseconds of one health Check; exits the benchmark when it fails.
double CheckRoundTrip(grpc::health::v1::Health::Stub& stub) {
  grpc::health::v1::HealthCheckRequest request;
  grpc::health::v1::HealthCheckResponse response;
  grpc::ClientContext context;
  auto start = bench::Clock::now();
  grpc::Status s = stub.Check(&context, request, &response);
  auto end = bench::Clock::now();
  if (!s.ok()) {
    std::fprintf(stderr, "Check failed: %s\n", s.error_message().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  int starts = argc > 2 ? std::atoi(argv[2]) : 21;
  const net::testing::TempDir temp;
  if (temp.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string& dir = temp.path();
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

  // The floor: the library's own TLS on a minimal server, with a certificate like the plugin's.
  tls::GeneratedCert floor_cert = tls::GenerateCert().value();
  bench::Plugin minimal = bench::Launch(MINIMAL_SERVER_BINARY, dir, "5", {});
  bench::Plugin minimal_tls = bench::Launch(
      MINIMAL_SERVER_BINARY, dir, "5",
      {"MINIMAL_SERVER_CERT=" + floor_cert.cert_pem, "MINIMAL_SERVER_KEY=" + floor_cert.key_pem,
       "MINIMAL_SERVER_CLIENT_CA=" + host.client_cert_pem()});
  grpc::SslCredentialsOptions floor_options;
  floor_options.pem_root_certs = floor_cert.cert_pem;
  floor_options.pem_private_key = host.own().key_pem;
  floor_options.pem_cert_chain = host.own().cert_pem;
  auto minimal_stub = grpc::health::v1::Health::NewStub(
      grpc::CreateChannel(minimal.handshake.Target(), grpc::InsecureChannelCredentials()));
  auto minimal_tls_stub = grpc::health::v1::Health::NewStub(
      grpc::CreateCustomChannel(minimal_tls.handshake.Target(), grpc::SslCredentials(floor_options),
                                host_emulator::HostTLS::ChannelArgs()));

  for (int i = 0; i < 200; i++) {  // warm-up: connections, TLS handshakes, caches
    bench::TypeRoundTrip(*plain_stub);
    bench::TypeRoundTrip(*tls_stub);
    CheckRoundTrip(*minimal_stub);
    CheckRoundTrip(*minimal_tls_stub);
  }
  std::vector<double> p, t, mp, mt;
  for (int i = 0; i < rounds; i++) {
    p.push_back(bench::TypeRoundTrip(*plain_stub));
    t.push_back(bench::TypeRoundTrip(*tls_stub));
    mp.push_back(CheckRoundTrip(*minimal_stub));
    mt.push_back(CheckRoundTrip(*minimal_tls_stub));
  }
  const double plain_us = bench::Median(p), tls_us = bench::Median(t);
  const double ratio = tls_us / plain_us;
  const double floor = bench::Median(mt) / bench::Median(mp);
  const double target = floor > 1.15 ? floor + 0.10 : 1.25;
  std::printf("start to handshake line, %d alternating starts\n", starts);
  std::printf("  plain:                 median %.1f ms\n", bench::Median(plain_start));
  std::printf("  mutual TLS (P-521):    median %.1f ms\n", bench::Median(tls_start));
  std::printf("round trips, %d rounds, the four kinds in turn\n", rounds);
  std::printf("  plugin, plain:          Type   median %.1f us\n", plain_us);
  std::printf("  plugin, mutual TLS:     Type   median %.1f us\n", tls_us);
  std::printf("  minimal server, plain:  Check  median %.1f us\n", bench::Median(mp));
  std::printf("  minimal server, TLS:    Check  median %.1f us (the library's own TLS)\n",
              bench::Median(mt));
  std::printf(
      "  floor (library TLS over plain) %.2f; plugin TLS adds %.1f us, ratio %.2f "
      "(target <= %.2f): %s\n",
      floor, tls_us - plain_us, ratio, target, ratio <= target ? "met" : "NOT met");

  bench::Shutdown(plain_channel);
  bench::Shutdown(tls_channel);
  (void)plain.process->Wait(std::chrono::seconds(30));
  (void)secured.process->Wait(std::chrono::seconds(30));
  (void)minimal.process->Signal(SIGKILL);
  (void)minimal_tls.process->Signal(SIGKILL);
  return ratio <= target ? 0 : 2;
}
