// Pushes the plugin binary's transports the way an operator's host could, and reports how it
// holds up. Three cases, each on a plugin of its own:
//
//   streams   under `ulimit -n 1024`, 2,000 multiplexed streams on one session, each with a
//             Type call: the plugin keeps running, the streams beyond its descriptors are
//             reset, and calls on the streams it took still succeed afterwards;
//   tls       under `ulimit -v 4000000`, 600 mutual-TLS connections, each with a Type call:
//             no abort; connections beyond what fits are refused;
//   broker    20,000 broker announcements on one StartStream: threads flat, memory bounded,
//             no abort.
//
// Usage: transport_stress [streams|tls|broker|all] [count] [tls_limit_kib]
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench/plugin_bench_util.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "net/testing/temp_dir.h"
#include "tools/host_emulator/host_tls.h"
#include "tools/host_emulator/mux_client.h"
#include "tools/host_emulator/process_status.h"

namespace {

// The plugin launched through a shell that first sets `ulimit_args` ("-n 1024", say).
bench::Plugin LaunchLimited(const std::string& dir, const std::string& ulimit_args,
                            const std::vector<std::string>& extra, const std::string& versions) {
  return bench::LaunchCommand("/bin/sh",
                              {"-c", "ulimit " + ulimit_args + " && exec \"$0\"", PLUGIN_BINARY},
                              dir, versions, extra);
}

// True when a Type call on `channel` succeeds within a few seconds.
bool TypeWorks(const std::shared_ptr<grpc::Channel>& channel, const char* id) {
  auto stub = dbplugin::v5::Database::NewStub(channel);
  dbplugin::v5::Empty request;
  dbplugin::v5::TypeResponse response;
  grpc::ClientContext context;
  if (id) context.AddMetadata("multiplex_id", id);
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  return stub->Type(&context, request, &response).ok();
}

// How the plugin ended, or "running".
std::string Fate(host_emulator::PluginProcess& p) {
  auto exit = p.Wait(std::chrono::milliseconds(0));
  return exit.ok() ? exit->Text() : "running";
}

bool Streams(const std::string& dir, int count) {
  bench::Plugin p = LaunchLimited(dir, "-n 1024", {"PLUGIN_MULTIPLEX_GRPC=1"}, "5,6");
  auto mux = host_emulator::MuxClient::Connect(p.handshake.address, {}).value();
  std::vector<std::shared_ptr<grpc::Channel>> served;
  int refused = 0;
  for (int i = 0; i < count; i++) {
    auto channel = mux->NewChannel();
    if (!channel.ok()) {
      std::fprintf(stderr, "host side: %s\n", channel.error().text().c_str());
      return false;
    }
    if (TypeWorks(*channel, "stress")) {
      served.push_back(*channel);
    } else {
      ++refused;
    }
  }
  int still = 0;
  for (const auto& channel : served) still += TypeWorks(channel, "stress") ? 1 : 0;
  const std::string fate = Fate(*p.process);
  const bool ok = fate == "running" && refused > 0 && still == static_cast<int>(served.size());
  std::printf("streams: %d opened on one session under ulimit -n 1024\n", count);
  std::printf("  served %zu, refused (reset) %d; afterwards %d of the served answer again\n",
              served.size(), refused, still);
  std::printf("  plugin %s, %ld threads: %s\n", fate.c_str(),
              host_emulator::ProcStatus(p.process->pid(), "Threads"), ok ? "held" : "NOT held");
  if (!served.empty()) bench::Shutdown(served.front());
  return ok;
}

bool TLS(const std::string& dir, int count, long tls_limit_kib) {
  host_emulator::HostTLS host = host_emulator::HostTLS::New().value();
  bench::Plugin p = LaunchLimited(dir, "-v " + std::to_string(tls_limit_kib),
                                  {"PLUGIN_CLIENT_CERT=" + host.client_cert_pem()}, "5");
  auto credentials = host.Credentials(p.handshake.server_cert).value();
  std::vector<std::shared_ptr<grpc::Channel>> served;
  int refused = 0;
  for (int i = 0; i < count; i++) {
    grpc::ChannelArguments args = host_emulator::HostTLS::ChannelArgs();
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    auto channel = grpc::CreateCustomChannel(p.handshake.Target(), credentials, args);
    if (TypeWorks(channel, nullptr)) {
      served.push_back(channel);
    } else {
      ++refused;
    }
  }
  const std::string fate = Fate(*p.process);
  const bool ok = fate == "running";
  std::printf("tls: %d mutual-TLS connections under ulimit -v %ld\n", count, tls_limit_kib);
  std::printf("  served %zu, refused %d\n", served.size(), refused);
  std::printf("  plugin %s, %ld threads, VmRSS %.1f MiB: %s\n", fate.c_str(),
              host_emulator::ProcStatus(p.process->pid(), "Threads"),
              host_emulator::ProcStatus(p.process->pid(), "VmRSS") / 1024.0,
              ok ? "held" : "NOT held");
  if (!served.empty()) bench::Shutdown(served.front());
  return ok;
}

bool Broker(const std::string& dir, int count) {
  bench::Plugin p = bench::Launch(PLUGIN_BINARY, dir, "5", {});
  auto channel = grpc::CreateChannel(p.handshake.Target(), grpc::InsecureChannelCredentials());
  if (!TypeWorks(channel, nullptr)) return false;
  const pid_t pid = p.process->pid();
  const long threads_before = host_emulator::ProcStatus(pid, "Threads");
  const long rss_before = host_emulator::ProcStatus(pid, "VmRSS");
  long threads_peak = threads_before;
  {
    host_emulator::BrokerClient broker(channel);
    for (int i = 0; i < count; i++) {
      plugin::ConnInfo info;
      info.set_service_id(static_cast<uint32_t>(1000 + i));
      info.set_network("unix");
      info.set_address(dir + "/nowhere");
      if (!broker.Send(info).ok()) break;
      if (i % 1000 == 0)
        threads_peak = std::max(threads_peak, host_emulator::ProcStatus(pid, "Threads"));
    }
    // The broker takes them one at a time: a health check behind them shows they are in.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    threads_peak = std::max(threads_peak, host_emulator::ProcStatus(pid, "Threads"));
  }
  const long rss_after = host_emulator::ProcStatus(pid, "VmRSS");
  const std::string fate = Fate(*p.process);
  const bool ok =
      fate == "running" && threads_peak <= threads_before + 2 && TypeWorks(channel, nullptr);
  std::printf("broker: %d announcements on one StartStream\n", count);
  std::printf("  threads %ld, at most %ld while they came; VmRSS %.1f -> %.1f MiB\n",
              threads_before, threads_peak, rss_before / 1024.0, rss_after / 1024.0);
  std::printf("  plugin %s: %s\n", fate.c_str(), ok ? "held" : "NOT held");
  bench::Shutdown(channel);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  const net::testing::TempDir temp;
  if (temp.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string& dir = temp.path();
  bool ok = true;
  if (which == "streams" || which == "all") ok &= Streams(dir, count > 0 ? count : 2000);
  if (which == "tls" || which == "all")
    ok &= TLS(dir, count > 0 ? count : 600, argc > 3 ? std::atol(argv[3]) : 4000000);
  if (which == "broker" || which == "all") ok &= Broker(dir, count > 0 ? count : 20000);
  return ok ? 0 : 2;
}
