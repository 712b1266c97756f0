// A unary round trip (the database service's Type call) over a multiplexed stream of the plugin
// binary against the same call over a plain connection to its socket, alternating in one run so
// both see the same machine load. Prints both medians, their ratio (target: at most 1.4) and
// what the multiplexed path adds.
#include <cstdio>

#include "bench/plugin_bench_util.h"
#include "net/testing/temp_dir.h"
#include "tools/host_emulator/mux_client.h"

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  const net::testing::TempDir temp;
  if (temp.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string& dir = temp.path();
  bench::Plugin plain = bench::Launch(MUX_BENCH_PLUGIN_BINARY, dir, "5,6", {});
  bench::Plugin muxed =
      bench::Launch(MUX_BENCH_PLUGIN_BINARY, dir, "5,6", {"PLUGIN_MULTIPLEX_GRPC=1"});

  auto plain_channel =
      grpc::CreateChannel(plain.handshake.Target(), grpc::InsecureChannelCredentials());
  auto mux = host_emulator::MuxClient::Connect(muxed.handshake.address, {}).value();
  auto mux_channel = mux->NewChannel().value();
  auto plain_stub = dbplugin::v5::Database::NewStub(plain_channel);
  auto mux_stub = dbplugin::v5::Database::NewStub(mux_channel);

  for (int i = 0; i < 200; i++) {  // warm-up: connections, allocator, caches
    bench::TypeRoundTrip(*plain_stub, "bench");
    bench::TypeRoundTrip(*mux_stub, "bench");
  }
  std::vector<double> p, m;
  for (int i = 0; i < rounds; i++) {
    p.push_back(bench::TypeRoundTrip(*plain_stub, "bench"));
    m.push_back(bench::TypeRoundTrip(*mux_stub, "bench"));
  }
  double mp = bench::Median(p), mm = bench::Median(m);
  double ratio = mm / mp;
  std::printf("database Type round trip, %d alternating rounds\n", rounds);
  std::printf("  plain connection:     median %.1f us\n", mp);
  std::printf("  multiplexed stream:   median %.1f us\n", mm);
  std::printf("  multiplexing adds %.1f us; ratio %.2f (target <= 1.4): %s\n", mm - mp, ratio,
              ratio <= 1.4 ? "met" : "NOT met");

  bench::Shutdown(plain_channel);
  bench::Shutdown(mux_channel);
  (void)plain.process->Wait(std::chrono::seconds(30));
  (void)muxed.process->Wait(std::chrono::seconds(30));
  return ratio <= 1.4 ? 0 : 2;
}
