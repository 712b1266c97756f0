// What idle connections cost the plugin binary: many multiplexed streams, each with a completed
// gRPC call (the database Type), and many mutual-TLS connections after their handshake, each
// with a completed call too. For each kind it prints the plugin's threads and its resident
// memory at the start and once all are open, and the growth per connection. Targets: at most
// 64 threads; growth at most 40 KiB per stream and 96 KiB per TLS connection. The benchmark
// raises its own descriptor limit (the plugin inherits it).
//
// Usage: idle_transport_bench [streams] [tls_connections]
#include <sys/resource.h>

#include <cstdio>
#include <thread>

#include "bench/plugin_bench_util.h"
#include "net/testing/temp_dir.h"
#include "tools/host_emulator/host_tls.h"
#include "tools/host_emulator/mux_client.h"
#include "tools/host_emulator/process_status.h"

namespace {

struct Reading {
  long threads;
  long rss_kib;
};

Reading Read(pid_t pid) {
  // Let the plugin settle: connections that were just made may still be finishing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return {host_emulator::ProcStatus(pid, "Threads"), host_emulator::ProcStatus(pid, "VmRSS")};
}

// Prints one kind's figures; true when its targets are met.
bool Report(const char* what, int n, Reading before, Reading after, double kib_target) {
  const double per = static_cast<double>(after.rss_kib - before.rss_kib) / n;
  const bool met = after.threads <= 64 && per <= kib_target;
  std::printf("%d %s\n", n, what);
  std::printf("  threads %ld -> %ld (target <= 64)\n", before.threads, after.threads);
  std::printf("  VmRSS %.1f -> %.1f MiB: %.1f KiB each (target <= %.0f): %s\n",
              before.rss_kib / 1024.0, after.rss_kib / 1024.0, per, kib_target,
              met ? "met" : "NOT met");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const int streams = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int tls_connections = argc > 2 ? std::atoi(argv[2]) : 1000;
  rlimit limit;
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::printf("descriptor limit %ld\n", static_cast<long>(limit.rlim_cur));
  const net::testing::TempDir temp;
  if (temp.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string& dir = temp.path();
  bool met = true;

  {
    bench::Plugin muxed = bench::Launch(PLUGIN_BINARY, dir, "5,6", {"PLUGIN_MULTIPLEX_GRPC=1"});
    auto mux = host_emulator::MuxClient::Connect(muxed.handshake.address, {}).value();
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    auto open_one = [&] {
      auto channel = mux->NewChannel();
      if (!channel.ok()) {
        std::fprintf(stderr, "stream %zu: %s\n", channels.size(), channel.error().text().c_str());
        std::exit(1);
      }
      auto stub = dbplugin::v5::Database::NewStub(*channel);
      bench::TypeRoundTrip(*stub, "bench");
      channels.push_back(*channel);
    };
    open_one();
    Reading before = Read(muxed.process->pid());
    for (int i = 1; i < streams; i++) open_one();
    Reading after = Read(muxed.process->pid());
    met &= Report("idle multiplexed streams, each after one Type call", streams - 1, before, after,
                  40);
    bench::Shutdown(channels.front());
    (void)muxed.process->Wait(std::chrono::seconds(30));
  }

  {
    host_emulator::HostTLS host = host_emulator::HostTLS::New().value();
    bench::Plugin secured =
        bench::Launch(PLUGIN_BINARY, dir, "5", {"PLUGIN_CLIENT_CERT=" + host.client_cert_pem()});
    auto credentials = host.Credentials(secured.handshake.server_cert).value();
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    auto open_one = [&] {
      grpc::ChannelArguments args = host_emulator::HostTLS::ChannelArgs();
      args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own
      auto channel = grpc::CreateCustomChannel(secured.handshake.Target(), credentials, args);
      auto stub = dbplugin::v5::Database::NewStub(channel);
      bench::TypeRoundTrip(*stub);
      channels.push_back(channel);
    };
    open_one();
    Reading before = Read(secured.process->pid());
    for (int i = 1; i < tls_connections; i++) open_one();
    Reading after = Read(secured.process->pid());
    met &= Report("idle mutual-TLS connections, each after one Type call", tls_connections - 1,
                  before, after, 96);
    bench::Shutdown(channels.front());
    (void)secured.process->Wait(std::chrono::seconds(30));
  }
  return met ? 0 : 2;
}
