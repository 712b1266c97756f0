// Database service benchmarks, run as one program:
//  1. Type round trips over a unix socket against our service and against a minimal callback
//     server of the same library answering the same bytes, alternating in rounds; reports
//     p50/p99 of both and the median over rounds of the ratio of p50s.
//  2. 64 multiplexing ids, each with concurrent Initialize and Type calls: errors (must be 0)
//     and throughput against the same load on a single id.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_builder.h>

#include "dbplugin/grpc_database_plugin.h"
#include "dbplugin/testing/fake_database.h"
#include "sdk/database/dbplugin/v5/proto/database.grpc.pb.h"

namespace dbplugin {
namespace {

using Clock = std::chrono::steady_clock;

// The smallest server of the same style: a callback service whose Type answers "oci8" at once.
class MinimalTypeService final : public v5::Database::CallbackService {
 public:
  // Finishes the call before returning, which the callback API allows, so no other thread or queue
  // adds to the baseline's time.
  grpc::ServerUnaryReactor* Type(grpc::CallbackServerContext* ctx, const v5::Empty*,
                                 v5::TypeResponse* reply) override {
    reply->set_type("oci8");
    // The default reactor belongs to the call's context: nothing is allocated here and nothing has
    // to be deleted once the call is done.
    auto* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

// Starts a server on `target` with whichever of `plugin` and `service` is not null. The server
// keeps using the registered service without owning it, so callers declare the plugin or service
// before the server and it is destroyed after it.
std::unique_ptr<grpc::Server> Serve(const std::string& target, GRPCDatabasePlugin* plugin,
                                    grpc::Service* service) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort(target, grpc::InsecureServerCredentials());
  // Registration has to come before BuildAndStart, which fixes the set of services.
  if (plugin != nullptr && !plugin->GRPCServer(nullptr, &builder).ok()) std::abort();
  if (service != nullptr) builder.RegisterService(service);
  return builder.BuildAndStart();
}

// Takes a copy, so the caller's samples keep their order. The index is p * size rounded down and
// capped at the last element: 250 samples at 0.5 give index 125, and 40 ratios give index 20, the
// upper of the two middle ones. `v` must not be empty, or size() - 1 wraps around.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Makes its calls one after another, so a sample holds no waiting behind other calls of this
// client. Results are in microseconds.
std::vector<double> TypeRound(v5::Database::Stub* stub, int calls) {
  std::vector<double> us;
  us.reserve(calls);
  for (int i = 0; i < calls; i++) {
    // A ClientContext serves a single call and cannot be reused. Making it before the clock starts
    // keeps its construction out of the sample.
    grpc::ClientContext ctx;
    v5::TypeResponse reply;
    auto start = Clock::now();
    grpc::Status st = stub->Type(&ctx, v5::Empty(), &reply);
    // The clock is read before the reply is checked. A failed call ends the program, so it cannot
    // pass for a fast sample in the percentiles.
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!st.ok() || reply.type() != "oci8") {
      std::fprintf(stderr, "Type failed: %s\n", st.error_message().c_str());
      std::exit(1);
    }
  }
  return us;
}

void BenchType(const std::string& dir) {
  auto engine = std::make_shared<dbplugin::testing::FakeDatabase>();
  // A fixed answer leaves only the service and the transport to measure, and it has to be the
  // string that TypeRound expects.
  engine->on_type = [] { return base::Result<std::string>(std::string("oci8")); };
  GRPCDatabasePlugin plugin;
  plugin.impl = engine;
  MinimalTypeService minimal;
  auto ours = Serve("unix:" + dir + "/ours.sock", &plugin, nullptr);
  auto base = Serve("unix:" + dir + "/minimal.sock", nullptr, &minimal);
  auto ours_stub = v5::Database::NewStub(
      grpc::CreateChannel("unix:" + dir + "/ours.sock", grpc::InsecureChannelCredentials()));
  auto base_stub = v5::Database::NewStub(
      grpc::CreateChannel("unix:" + dir + "/minimal.sock", grpc::InsecureChannelCredentials()));
  // The channel connects on first use; these discarded calls keep that cost out of the first
  // round.
  TypeRound(ours_stub.get(), 500);  // warm up both
  TypeRound(base_stub.get(), 500);

  constexpr int kRounds = 40, kCalls = 250;
  std::vector<double> all_ours, all_base, ratios;
  for (int r = 0; r < kRounds; r++) {
    // Alternate which goes first so neither always runs on a warmer machine.
    std::vector<double> a, b;
    if (r % 2 == 0) {
      a = TypeRound(ours_stub.get(), kCalls);
      b = TypeRound(base_stub.get(), kCalls);
    } else {
      b = TypeRound(base_stub.get(), kCalls);
      a = TypeRound(ours_stub.get(), kCalls);
    }
    // One ratio per round compares samples taken close together, so slow drift of the machine
    // largely cancels out: 115 us against 100 us gives 1.15 whether or not other rounds were
    // slower.
    ratios.push_back(Percentile(a, 0.5) / Percentile(b, 0.5));
    // The printed percentiles use all 40 * 250 = 10000 samples of a side. A single round would
    // leave just two samples above its p99 index of 247.
    all_ours.insert(all_ours.end(), a.begin(), a.end());
    all_base.insert(all_base.end(), b.begin(), b.end());
  }
  std::printf("Type round trip over a unix socket, %d rounds of %d calls each\n", kRounds, kCalls);
  std::printf("  ours:    p50 %7.1f us  p99 %7.1f us\n", Percentile(all_ours, 0.5),
              Percentile(all_ours, 0.99));
  std::printf("  minimal: p50 %7.1f us  p99 %7.1f us\n", Percentile(all_base, 0.5),
              Percentile(all_base, 0.99));
  std::printf("  median ratio of p50 (ours / minimal): %.3f  (target <= 1.15)\n",
              Percentile(ratios, 0.5));
  ours->Shutdown(std::chrono::system_clock::now());
  base->Shutdown(std::chrono::system_clock::now());
}

// The rate counts failed calls as well, so read it together with `errors`.
struct LoadResult {
  double calls_per_second;
  int errors;
};

// `threads` client threads spread Initialize and Type calls over `ids` ids for `duration`.
LoadResult Load(v5::Database::Stub* stub, int ids, int threads,
                std::chrono::milliseconds duration) {
  std::atomic<long> calls{0};
  std::atomic<int> errors{0};
  auto until = Clock::now() + duration;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++) {
    // `t` is captured by value because the loop goes on changing it; the references to the other
    // locals hold because the workers are joined before Load returns.
    workers.emplace_back([&, t] {
      v5::InitializeRequest init;
      (*init.mutable_config_data()->mutable_fields())["max_open_connections"].set_number_value(4);
      // Starting at `t` puts the threads on neighbouring ids: with 64 ids, thread 3 begins at id-3
      // and goes on to id-4. With one id, i % 1 is 0 and they all share id-0.
      for (long i = t; Clock::now() < until; i++) {
        grpc::ClientContext ctx;
        ctx.AddMetadata("multiplex_id", "id-" + std::to_string(i % ids));
        grpc::Status st;
        if (i % 2 == 0) {
          v5::InitializeResponse reply;
          st = stub->Initialize(&ctx, init, &reply);
        } else {
          v5::TypeResponse reply;
          st = stub->Type(&ctx, v5::Empty(), &reply);
        }
        // An error is counted and the load goes on; BenchMultiplexed decides what it means for the
        // run.
        if (!st.ok()) errors++;
        calls++;
      }
    });
  }
  for (auto& w : workers) w.join();
  return {calls / std::chrono::duration<double>(duration).count(), errors.load()};
}

void BenchMultiplexed(const std::string& dir) {
  std::atomic<int> made{0};
  GRPCDatabasePlugin plugin;
  // The counter is atomic because server threads may call this factory for different ids at the
  // same time.
  plugin.factory_func = [&]() -> base::Result<std::shared_ptr<Database>> {
    made++;
    return std::shared_ptr<Database>(std::make_shared<dbplugin::testing::FakeDatabase>());
  };
  auto server = Serve("unix:" + dir + "/mux.sock", &plugin, nullptr);
  auto stub = v5::Database::NewStub(
      grpc::CreateChannel("unix:" + dir + "/mux.sock", grpc::InsecureChannelCredentials()));
  constexpr int kThreads = 16;
  const auto duration = std::chrono::milliseconds(3000);
  Load(stub.get(), 64, kThreads, std::chrono::milliseconds(300));  // warm up
  LoadResult many = Load(stub.get(), 64, kThreads, duration);
  LoadResult one = Load(stub.get(), 1, kThreads, duration);
  std::printf("Initialize+Type, %d client threads, %lld ms each\n", kThreads,
              static_cast<long long>(duration.count()));
  std::printf("  64 ids: %8.0f calls/s, %d errors, %d instances made\n", many.calls_per_second,
              many.errors, made.load());
  std::printf("  1 id:   %8.0f calls/s, %d errors\n", one.calls_per_second, one.errors);
  std::printf("  64 ids / 1 id throughput: %.3f\n", many.calls_per_second / one.calls_per_second);
  server->Shutdown(std::chrono::system_clock::now());
  // Checked after printing, so a failing run still shows its figures.
  if (many.errors != 0 || one.errors != 0) std::exit(1);
}

}  // namespace
}  // namespace dbplugin

int main() {
  grpc_init();
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) {
    std::printf("machine load (1 min) at start: %.1f on %u threads\n", load[0],
                std::thread::hardware_concurrency());
  }
  // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char dir[] = "/tmp/dbplugin-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  dbplugin::BenchType(dir);
  dbplugin::BenchMultiplexed(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
