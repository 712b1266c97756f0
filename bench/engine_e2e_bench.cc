// NewUser end to end: host emulator -> gRPC -> the plugin binary's engine -> "oci8" driver ->
// the Oracle stand-in (in memory, inside the plugin process).
//   1. latency of NewUser at p50 and p99, next to the round trip of Type (no database work),
//      which is what the transport and the gRPC layers cost on their own;
//   2. one id's throughput alone and beside an id whose database hangs on every statement
//      (the stand-in's ORACLE_STANDIN_STUCK_SERVICES) while its callers keep retrying, with
//      the engine's worker threads counted meanwhile;
//   3. throughput of sixteen multiplexing ids with one caller each against one id with sixteen
//      callers (which that id's lock serialises by design), on a database that answers at
//      once and on one that takes a network round trip per server call (the stand-in's
//      ORACLE_STANDIN_ROUND_TRIP_MS), with the creation statements of a role and with two
//      statements that change nothing (so that the stand-in's account lock does not serialise
//      the callers).
// Usage: engine_e2e_bench [latency_ops] [throughput_seconds] [round_trip_ms ...]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "base/random.h"
#include "bench/new_user_calls.h"
#include "dbplugin/worker_pool.h"
#include "io/processors.h"
#include "plugin/handshake_cookie.h"
#include "tools/host_emulator/database_client.h"
#include "tools/host_emulator/handshake.h"
#include "tools/host_emulator/host_client.h"
#include "tools/host_emulator/plugin_process.h"
#include "tools/host_emulator/process_status.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace v5 = host_emulator::v5;
constexpr auto kWait = std::chrono::seconds(30);
constexpr int kCallers = 16;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "engine_e2e_bench: %s\n", why.c_str());
  std::exit(1);
}

// The plugin under protocol version 6 on an in-memory stand-in whose administrator has a
// password made for this run.
struct Plugin {
  std::unique_ptr<host_emulator::PluginProcess> process;
  std::unique_ptr<host_emulator::HostClient> host;
  std::unique_ptr<host_emulator::DatabaseClient> db;
  std::string target;
  std::string admin_password;
};

// `n` clients, each on a connection of its own.
std::vector<std::unique_ptr<host_emulator::DatabaseClient>> Connections(const Plugin& p, int n) {
  std::vector<std::unique_ptr<host_emulator::DatabaseClient>> clients;
  for (int i = 0; i < n; i++) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    clients.push_back(std::make_unique<host_emulator::DatabaseClient>(
        grpc::CreateCustomChannel(p.target, grpc::InsecureChannelCredentials(), args)));
  }
  return clients;
}

Plugin Launch(double round_trip_ms, const std::vector<std::string>& extra_env = {}) {
  Plugin p;
  ::unsetenv("ORACLE_STANDIN_STATE");  // the database lives in the plugin's memory
  auto secret = base::RandomString(24, base::kAlphanumeric);
  if (!secret.ok()) Die("no randomness");
  p.admin_password = *secret;
  host_emulator::LaunchOptions launch;
  launch.path = PLUGIN_BINARY;
  launch.env = host_emulator::InheritedEnv(
      {"PLUGIN_PROTOCOL_VERSIONS=6",
       std::string(plugin::kDatabaseMagicCookieKey) + "=" + plugin::kDatabaseMagicCookieValue,
       "ORACLE_STANDIN_ENABLE=1", "ORACLE_CLIENT_LIBRARY=" STANDIN_LIBRARY,
       "ORACLE_STANDIN_ADMIN_USER=system", "ORACLE_STANDIN_ADMIN_PASSWORD=" + p.admin_password,
       "ORACLE_STANDIN_ROUND_TRIP_MS=" + std::to_string(round_trip_ms)});
  launch.env.insert(launch.env.end(), extra_env.begin(), extra_env.end());
  auto process = host_emulator::PluginProcess::Launch(launch);
  if (!process.ok()) Die(process.error().text());
  p.process = std::move(process).value();
  auto line = p.process->ReadHandshakeLine(kWait);
  if (!line.ok()) Die(line.error().text() + "\n" + p.process->Stderr());
  auto h = host_emulator::ParseHandshakeLine(*line);
  if (!h.ok()) Die(h.error().text());
  p.target = h->Target();
  p.host = std::make_unique<host_emulator::HostClient>(p.target);
  if (!p.host->WaitConnected(kWait).ok()) Die("cannot connect");
  p.db = std::make_unique<host_emulator::DatabaseClient>(p.host->channel());
  return p;
}

host_emulator::CallOptions Id(int i) {
  return {.multiplex_id = "id" + std::to_string(i), .metadata = {}};
}

void Initialize(const Plugin& p, const host_emulator::CallOptions& id) {
  auto got = p.db->Initialize(bench::StandinInitialize(p.admin_password), id);
  if (!got.ok()) Die("initialize: " + host_emulator::FormatStatus(got.status));
}

void NewUser(const host_emulator::DatabaseClient& db, const v5::NewUserRequest& r,
             const host_emulator::CallOptions& id) {
  auto got = db.NewUser(r, id);
  if (!got.ok()) Die("new user: " + host_emulator::FormatStatus(got.status));
}

// Times `ops` runs of `op` and prints p50 and p99.
void Latency(const char* what, int ops, const std::function<void()>& op) {
  for (int i = 0; i < std::max(100, ops / 10); i++) op();  // warm the pool and the channel
  std::vector<int64_t> ns;
  ns.reserve(ops);
  for (int i = 0; i < ops; i++) {
    const auto start = Clock::now();
    op();
    ns.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  }
  std::printf("  %-34s p50 %7.1f us  p99 %7.1f us\n", what, bench::Percentile(ns, .5) / 1e3,
              bench::Percentile(ns, .99) / 1e3);
}

// NewUser calls per second of kCallers callers, caller i using id `id_of(i)` on client
// i % clients.size().
double Throughput(const std::vector<std::unique_ptr<host_emulator::DatabaseClient>>& clients,
                  bool light, double seconds, int (*id_of)(int)) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> done{0};
  const v5::NewUserRequest request = bench::RoleNewUser(light);
  std::vector<std::thread> callers;
  const auto start = Clock::now();
  for (int i = 0; i < kCallers; i++) {
    callers.emplace_back([&, i] {
      const host_emulator::CallOptions id = Id(id_of(i));
      const host_emulator::DatabaseClient& db = *clients[i % clients.size()];
      int64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        NewUser(db, request, id);
        n++;
      }
      done += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : callers) t.join();
  return static_cast<double>(done.load()) /
         std::chrono::duration<double>(Clock::now() - start).count();
}

void Stop(Plugin& p) {
  if (!p.host->Shutdown().ok()) Die("shutdown");
  auto exit = p.process->Wait(kWait);
  if (!exit.ok() || !exit->exited || exit->code != 0) Die("the plugin did not exit cleanly");
}

// kCallers callers that keep retrying NewUser on `id` of `p` until destroyed, and the most
// worker threads seen meanwhile.
class Retries {
 public:
  Retries(const Plugin& p, const host_emulator::CallOptions& id) {
    for (int i = 0; i < kCallers; i++) {
      threads_.emplace_back([this, &p, id] {
        const v5::NewUserRequest request = bench::RoleNewUser(false);
        while (!stop_.load(std::memory_order_relaxed)) {
          ok_ += p.db->NewUser(request, id).ok();
          calls_++;
        }
      });
    }
    threads_.emplace_back([this, &p] {
      while (!stop_.load(std::memory_order_relaxed)) {
        peak_workers_ = std::max(
            peak_workers_.load(),
            host_emulator::ThreadsNamed(p.process->pid(), dbplugin::WorkerPool::kThreadName));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Retries() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int64_t calls() const { return calls_.load(); }
  int64_t ok() const { return ok_.load(); }
  int peak_workers() const { return peak_workers_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> calls_{0}, ok_{0};
  std::atomic<int> peak_workers_{0};
  std::vector<std::thread> threads_;
};

// One id's NewUser throughput with kCallers callers, alone and beside an id whose database
// hangs on every statement and whose kCallers callers keep retrying with a short deadline.
// The two are measured in turn, three times, so that a load that comes and goes on the machine
// weighs on both alike; the median of the three ratios is reported.
void StuckNeighbour(double seconds) {
  Plugin p = Launch(0, {"ORACLE_STANDIN_STUCK_SERVICES=STUCK"});
  host_emulator::CallOptions stuck = Id(1);
  stuck.timeout = std::chrono::milliseconds(200);
  Initialize(p, Id(0));  // Id(0) is the healthy id
  v5::InitializeRequest stuck_init = bench::StandinInitialize(p.admin_password);
  (*stuck_init.mutable_config_data()->mutable_fields())["connection_url"].set_string_value(
      "{{username}}/{{password}}@localhost:1521/STUCK");
  auto initialized = p.db->Initialize(stuck_init, Id(1));
  if (!initialized.ok())
    Die("initialize stuck: " + host_emulator::FormatStatus(initialized.status));

  const auto clients = Connections(p, kCallers);
  const auto healthy_id = [](int) { return 0; };
  (void)Throughput(clients, false, seconds / 4, healthy_id);  // warm up
  std::vector<double> alone, beside, ratios;
  int64_t stuck_calls = 0;
  int peak_workers = 0;
  for (int round = 0; round < 3; round++) {
    alone.push_back(Throughput(clients, false, seconds, healthy_id));
    Retries retries(p, stuck);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stuck calls pile on
    beside.push_back(Throughput(clients, false, seconds, healthy_id));
    if (retries.ok() != 0) Die("a call on the stuck database succeeded");
    stuck_calls += retries.calls();
    peak_workers = std::max(peak_workers, retries.peak_workers());
    ratios.push_back(beside.back() / alone.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("One id beside an id whose database hangs, %d callers each, 3 x %.1f s\n", kCallers,
              seconds);
  for (int round = 0; round < 3; round++) {
    std::printf("  alone %9.0f NewUser/s, beside the stuck %9.0f NewUser/s\n", alone[round],
                beside[round]);
  }
  std::printf("  %lld stuck calls, each ended at its 200 ms deadline\n",
              static_cast<long long>(stuck_calls));
  std::printf(
      "  median ratio %.2f (target at least 0.9); worker threads at most %d for %d callers\n",
      ratios[1], peak_workers, 2 * kCallers);
  Stop(p);
}

// The throughput pair for one kind of request and connection on a database whose server calls
// take `round_trip_ms` each.
void ComparePair(const Plugin& p, double round_trip_ms, bool light, bool own_connections,
                 double seconds) {
  const unsigned cores = static_cast<unsigned>(io::UsableProcessors());
  // One connection, as a host has, or one connection per caller (no transport limit).
  const auto clients = Connections(p, own_connections ? kCallers : 1);
  (void)Throughput(clients, light, seconds / 4, [](int i) { return i; });  // warm up
  const double one = Throughput(clients, light, seconds, [](int) { return 0; });
  const double many = Throughput(clients, light, seconds, [](int i) { return i; });
  std::printf("Throughput, round trip %.2f ms, %d callers for %.1f s each, %s, %s\n", round_trip_ms,
              kCallers, seconds,
              light ? "two statements that change nothing" : "CREATE USER and GRANT",
              own_connections ? "a connection per caller" : "one connection");
  std::printf("  1 id, 16 callers:   %9.0f NewUser/s\n", one);
  std::printf("  16 ids, 1 caller:   %9.0f NewUser/s\n", many);
  std::printf("  ratio %.2f (target at least 0.4 x min(16, %u cores) = %.1f)\n", many / one, cores,
              0.4 * std::min(16u, cores));
}

}  // namespace

int main(int argc, char** argv) {
  const int ops = argc > 1 ? std::atoi(argv[1]) : 3000;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  std::vector<double> round_trips;
  for (int i = 3; i < argc; i++) round_trips.push_back(std::atof(argv[i]));
  if (round_trips.empty()) round_trips = {0, 0.2, 1};

  {
    Plugin p = Launch(0);
    Initialize(p, Id(0));
    std::printf("Latency through the plugin binary, %d calls each\n", ops);
    const auto heavy = bench::RoleNewUser(false);
    Latency("NewUser (CREATE USER, GRANT)", ops, [&] { NewUser(*p.db, heavy, Id(0)); });
    const auto light = bench::RoleNewUser(true);
    Latency("NewUser (two SELECTs)", ops, [&] { NewUser(*p.db, light, Id(0)); });
    Latency("Type (transport and gRPC alone)", ops, [&] {
      if (!p.db->Type(Id(0)).ok()) Die("type");
    });
    Stop(p);
  }
  StuckNeighbour(seconds);
  for (double round_trip_ms : round_trips) {
    Plugin p = Launch(round_trip_ms);
    for (int i = 0; i < kCallers; i++) Initialize(p, Id(i));
    ComparePair(p, round_trip_ms, false, false, seconds);
    if (round_trip_ms == 0) {
      ComparePair(p, round_trip_ms, true, false, seconds);
      ComparePair(p, round_trip_ms, false, true, seconds);
    }
    Stop(p);
  }
  return 0;
}
