// The plugin's own share of NewUser, measured on the server side: the database services, the
// engine and the "oci8" driver run in this process behind a gRPC server on a unix socket, a
// server interceptor times each call from the moment the handler receives its request to the
// moment it hands over its reply, and the timing client library in front of the stand-in adds
// up the time spent inside client calls. share = server time - client library time, per call.
// Sequential calls only, so that the counters of the client library belong to the call timed.
// Usage: server_share_bench [ops]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_interceptor.h>

#include "base/random.h"
#include "bench/new_user_calls.h"
#include "bench/timed_standin.h"
#include "dbplugin/grpc_database_plugin.h"
#include "oracle/oracle.h"
#include "tools/host_emulator/database_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using grpc::experimental::InterceptionHookPoints;

// Nanoseconds of the last NewUser or Type on the server, from request received to reply handed
// over.
std::atomic<int64_t> g_server_ns{-1};

class TimingInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit TimingInterceptor(bool timed) : timed_(timed) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (timed_ && methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE)) {
      start_ = Clock::now();
    }
    if (timed_ && methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
      g_server_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    }
    methods->Proceed();
  }

 private:
  const bool timed_;
  Clock::time_point start_;
};

class TimingFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override {
    const std::string method = info->method();
    return new TimingInterceptor(method == "/dbplugin.v5.Database/NewUser" ||
                                 method == "/dbplugin.v5.Database/Type");
  }
};

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "server_share_bench: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int ops = argc > 1 ? std::atoi(argv[1]) : 5000;
  auto password = base::RandomString(24, base::kAlphanumeric);
  if (!password.ok()) Die("no randomness");
  setenv("ORACLE_STANDIN_ADMIN_USER", "system", 1);
  setenv("ORACLE_STANDIN_ADMIN_PASSWORD", password->c_str(), 1);
  bench::TimedStandin timed;
  if (!bench::LoadTimedStandin(TIMING_CLIENT, STANDIN_LIBRARY, &timed) ||
      timed.reset(nullptr) != 0) {
    Die("cannot load the stand-in through the timing client library");
  }

  // The services as the plugin registers them, for protocol version 6.
  dbplugin::GRPCDatabasePlugin plugin;
  plugin.factory_func = [] { return oracle::New(); };
  const std::string socket = "/tmp/server-share-bench-" + std::to_string(::getpid()) + ".sock";
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> timing;
  timing.push_back(std::make_unique<TimingFactory>());
  builder.experimental().SetInterceptorCreators(std::move(timing));
  if (!plugin.GRPCServer(nullptr, &builder).ok()) Die("cannot register the services");
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) Die("cannot start the server on " + socket);

  host_emulator::DatabaseClient db(
      grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials()));
  const host_emulator::CallOptions id{.multiplex_id = "share", .metadata = {}};
  if (!db.Initialize(bench::StandinInitialize(*password), id).ok()) Die("initialize failed");

  for (bool light : {false, true}) {
    const auto request = bench::RoleNewUser(light);
    std::vector<int64_t> total, server_side, client_lib, share;
    for (int i = -std::max(200, ops / 10); i < ops; i++) {  // the first ones warm up
      uint64_t ns0, calls0, ns1, calls1;
      timed.client_time(&ns0, &calls0);
      g_server_ns = -1;
      const auto start = Clock::now();
      auto got = db.NewUser(request, id);
      const int64_t t =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      timed.client_time(&ns1, &calls1);
      if (!got.ok()) Die("new user: " + host_emulator::FormatStatus(got.status));
      if (i < 0) continue;
      const int64_t on_server = g_server_ns.load();
      if (on_server < 0) Die("the server did not time the call");
      total.push_back(t);
      server_side.push_back(on_server);
      client_lib.push_back(static_cast<int64_t>(ns1 - ns0));
      share.push_back(on_server - static_cast<int64_t>(ns1 - ns0));
    }
    std::printf("NewUser (%s), %d calls\n", light ? "two SELECTs" : "CREATE USER, GRANT", ops);
    auto row = [](const char* what, const std::vector<int64_t>& v) {
      std::printf("  %-36s p50 %7.1f us  p99 %7.1f us\n", what, bench::Percentile(v, .5) / 1e3,
                  bench::Percentile(v, .99) / 1e3);
    };
    row("host's view (gRPC round trip)", total);
    row("server: request to reply", server_side);
    row("inside the client library", client_lib);
    row("plugin's own share (server - client)", share);
  }
  // Type is answered on the framework's thread and never waits on the database: its server
  // time is what receiving a request and handing over a reply cost without the engine.
  std::vector<int64_t> type_server;
  for (int i = 0; i < ops; i++) {
    g_server_ns = -1;
    if (!db.Type(id).ok()) Die("type failed");
    type_server.push_back(g_server_ns.load());
  }
  std::printf("Type, %d calls\n  %-36s p50 %7.1f us  p99 %7.1f us\n", ops,
              "server: request to reply", bench::Percentile(type_server, .5) / 1e3,
              bench::Percentile(type_server, .99) / 1e3);
  server->Shutdown();
  ::unlink(socket.c_str());
  return 0;
}
