// Benchmarks of the Oracle engine over the real pool and "oci8" driver against the stand-in:
//   1. NewUser latency, and the engine's own share of it: the time inside NewUser minus the
//      time inside the client library's calls (measured by the timing client library that
//      this benchmark loads in front of the stand-in), at p50 and p99;
//   2. throughput of 16 callers on 16 engine instances (one each) against 16 callers on one
//      instance, whose lock serialises them by design.
// Usage: engine_bench [latency_ops] [throughput_seconds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/timed_standin.h"
#include "dbplugin/database.h"
#include "io/processors.h"
#include "oracle/oracle.h"
#include "sql/testing/fake_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

const base::Context kCtx = base::Context::Background();

void (*g_client_time)(uint64_t*, uint64_t*) = nullptr;

bool Prepare() {
  bench::TimedStandin timed;
  if (!bench::LoadTimedStandin(TIMING_CLIENT, STANDIN_LIBRARY, &timed)) return false;
  g_client_time = timed.client_time;
  const json state = {{"admin", {{"username", "SYSTEM"}, {"password", "manager"}}},
                      {"sleep_scale", 0.0}};
  return timed.reset(state.dump().c_str()) == 0;
}

// An initialised engine on the stand-in, or with `fake_driver` on that scriptable driver
// (a database that costs nothing, so that only the engine and the pool are measured).
std::shared_ptr<dbplugin::Database> NewEngine(const std::string& fake_driver = "") {
  auto made = oracle::New();
  if (!made.ok()) std::abort();
  dbplugin::InitializeRequest init;
  init.config = {{"connection_url", "{{username}}/{{password}}@localhost:1521/XE"},
                 {"username", "system"},
                 {"password", "manager"}};
  if (!fake_driver.empty()) init.config["type"] = fake_driver;
  init.verify_connection = true;
  auto ok = (*made)->Initialize(kCtx, init);
  if (!ok.ok()) {
    std::fprintf(stderr, "initialize: %s\n", ok.error().text().c_str());
    std::abort();
  }
  return *made;
}

// The creation statements of a typical role; with `light`, two statements that Oracle answers
// without changing anything, so that the database does no work that serialises callers.
dbplugin::NewUserRequest Request(bool light = false) {
  dbplugin::NewUserRequest r;
  r.username_config = {"bench", "role"};
  r.statements.commands = {"CREATE USER {{name}} IDENTIFIED BY \"{{password}}\"",
                           "GRANT CONNECT TO {{name}}"};
  if (light) r.statements.commands = {"SELECT 1 FROM DUAL", "SELECT 2 FROM DUAL"};
  r.password = "bench-Pw1";
  return r;
}

void CreateOne(dbplugin::Database& db, const dbplugin::NewUserRequest& r) {
  // Each host call has a context of its own, as the gRPC server makes one per call.
  auto call = base::Context::WithCancel(kCtx);
  auto got = db.NewUser(call.first, r);
  if (!got.ok()) {
    std::fprintf(stderr, "new user: %s\n", got.error().text().c_str());
    std::abort();
  }
}

int64_t Percentile(std::vector<int64_t> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void Latency(int ops) {
  auto db = NewEngine();
  const auto request = Request();
  for (int i = 0; i < 200; i++) CreateOne(*db, request);  // warm pool and caches
  std::vector<int64_t> total, client, own;
  uint64_t calls = 0;
  for (int i = 0; i < ops; i++) {
    uint64_t ns0, calls0, ns1, calls1;
    g_client_time(&ns0, &calls0);
    const auto start = Clock::now();
    CreateOne(*db, request);
    const int64_t t =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    g_client_time(&ns1, &calls1);
    total.push_back(t);
    client.push_back(static_cast<int64_t>(ns1 - ns0));
    own.push_back(t - static_cast<int64_t>(ns1 - ns0));
    calls += calls1 - calls0;
  }
  std::printf("NewUser, %d operations, %.1f client calls each\n", ops,
              static_cast<double>(calls) / ops);
  std::printf("  total          p50 %7.1f us  p99 %7.1f us\n", Percentile(total, .5) / 1e3,
              Percentile(total, .99) / 1e3);
  std::printf("  client library p50 %7.1f us  p99 %7.1f us\n", Percentile(client, .5) / 1e3,
              Percentile(client, .99) / 1e3);
  std::printf("  engine's share p50 %7.1f us  p99 %7.1f us  (total minus client, per operation)\n",
              Percentile(own, .5) / 1e3, Percentile(own, .99) / 1e3);
}

// Operations per second of `threads` callers, caller i using engines[i % engines.size()].
double Throughput(const std::vector<std::shared_ptr<dbplugin::Database>>& engines, int threads,
                  double seconds, bool light) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> done{0};
  std::vector<std::thread> callers;
  const auto request = Request(light);
  const auto start = Clock::now();
  for (int i = 0; i < threads; i++) {
    callers.emplace_back([&, i] {
      auto& db = *engines[i % engines.size()];
      int64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        CreateOne(db, request);
        n++;
      }
      done += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : callers) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(done.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int ops = argc > 1 ? std::atoi(argv[1]) : 5000;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  if (!Prepare()) {
    std::fprintf(stderr, "cannot load the stand-in through the timing client library\n");
    return 1;
  }
  Latency(ops);

  constexpr int kCallers = 16;
  std::vector<std::shared_ptr<dbplugin::Database>> one = {NewEngine()};
  std::vector<std::shared_ptr<dbplugin::Database>> many;
  for (int i = 0; i < kCallers; i++) many.push_back(NewEngine());
  // The same over the fake driver, one driver per instance so that they share nothing.
  std::vector<std::shared_ptr<dbplugin::Database>> fake_one, fake_many;
  for (int i = 0; i <= kCallers; i++) {
    const std::string name = "engine-bench-fake-" + std::to_string(i);
    if (!sql::Register(name, std::make_shared<sql::testing::FakeDriver>()).ok()) return 1;
    (i == 0 ? fake_one : fake_many).push_back(NewEngine(name));
  }
  (void)Throughput(one, kCallers, seconds / 4, true);  // warm up every pool
  (void)Throughput(many, kCallers, seconds / 4, true);
  const unsigned cores = static_cast<unsigned>(io::UsableProcessors());
  for (int mode = 0; mode < 3; mode++) {
    const bool light = mode > 0;
    const double serial = Throughput(mode == 2 ? fake_one : one, kCallers, seconds, light);
    const double parallel = Throughput(mode == 2 ? fake_many : many, kCallers, seconds, light);
    const char* what[] = {"stand-in, CREATE USER and GRANT",
                          "stand-in, two statements that change nothing",
                          "fake driver (engine and pool alone), two statements"};
    std::printf("Throughput, %d callers for %.1f s each, %s\n", kCallers, seconds, what[mode]);
    std::printf("  1 instance, 16 callers:  %9.0f NewUser/s\n", serial);
    std::printf("  16 instances, 1 caller:  %9.0f NewUser/s\n", parallel);
    std::printf("  ratio %.2f (target at least 0.4 x min(16, %u cores) = %.1f)\n",
                parallel / serial, cores, 0.4 * std::min(16u, cores));
  }
  return 0;
}
