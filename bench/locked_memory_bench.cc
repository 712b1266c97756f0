// Locked memory under load: the plugin binary with QUARN_PLUGIN_MLOCK_ENABLED=true on the
// stand-in, whose every server call takes a while, with far more concurrent NewUser callers
// on one id than the worker pool may have threads, so that the pool stands at its limit (the
// callers queue on the instance's lock, each holding a worker). Prints VmLck and the thread
// count at rest and at their peak under load (target: VmLck at most 64 MiB).
//
// Usage: locked_memory_bench [callers] [seconds] [round_trip_ms]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/random.h"
#include "bench/new_user_calls.h"
#include "bench/plugin_bench_util.h"
#include "plugin/handshake_cookie.h"
#include "tools/host_emulator/database_client.h"
#include "tools/host_emulator/handshake.h"
#include "tools/host_emulator/host_client.h"
#include "tools/host_emulator/plugin_process.h"
#include "tools/host_emulator/process_status.h"

namespace {

// Bounds each of three waits separately: for the handshake line, for the channel to connect and
// for the process at the end.
constexpr auto kWait = std::chrono::seconds(30);

// Caller threads use this as well as main, so one failed NewUser ends the whole run with status 1.
// Being noreturn, it lets the code after each check use the result without another branch.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "locked_memory_bench: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int callers = argc > 1 ? std::atoi(argv[1]) : 300;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  const double round_trip_ms = argc > 3 ? std::atof(argv[3]) : 20;

  auto secret = base::RandomString(24, base::kAlphanumeric);
  if (!secret.ok()) Die("no randomness");
  ::unsetenv("ORACLE_STANDIN_STATE");
  host_emulator::LaunchOptions launch;
  launch.path = PLUGIN_BINARY;
  // std::to_string writes a double with six decimals, so the default round trip of 20 is passed as
  // 20.000000.
  launch.env = host_emulator::InheritedEnv(
      {"PLUGIN_PROTOCOL_VERSIONS=6", "QUARN_PLUGIN_MLOCK_ENABLED=true",
       std::string(plugin::kDatabaseMagicCookieKey) + "=" + plugin::kDatabaseMagicCookieValue,
       "ORACLE_STANDIN_ENABLE=1", "ORACLE_CLIENT_LIBRARY=" STANDIN_LIBRARY,
       "ORACLE_STANDIN_ADMIN_USER=system", "ORACLE_STANDIN_ADMIN_PASSWORD=" + *secret,
       "ORACLE_STANDIN_ROUND_TRIP_MS=" + std::to_string(round_trip_ms)});
  auto process = host_emulator::PluginProcess::Launch(launch);
  if (!process.ok()) Die(process.error().text());
  // The connection target comes from this line, so it has to be read and parsed before the client
  // is built.
  auto line = (*process)->ReadHandshakeLine(kWait);
  if (!line.ok()) Die(line.error().text() + "\n" + (*process)->Stderr());
  auto h = host_emulator::ParseHandshakeLine(*line);
  if (!h.ok()) Die(h.error().text());
  const pid_t pid = (*process)->pid();
  host_emulator::HostClient host(h->Target());
  if (!host.WaitConnected(kWait).ok()) Die("cannot connect");
  host_emulator::DatabaseClient db(host.channel());
  // Initialize and every NewUser share this id; separate ids would spread the callers over several
  // instances and they would no longer queue on one lock.
  const host_emulator::CallOptions id{.multiplex_id = "locked", .metadata = {}};
  auto init = db.Initialize(bench::StandinInitialize(*secret), id);
  if (!init.ok()) Die("initialize: " + host_emulator::FormatStatus(init.status));

  // The resting figures are read after Initialize and before any caller starts, so they include
  // the instance's own cost but no load.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long rest_lck = host_emulator::ProcStatus(pid, "VmLck");
  const long rest_threads = host_emulator::ProcStatus(pid, "Threads");

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      const dbplugin::v5::NewUserRequest request = bench::RoleNewUser(/*light=*/true);
      // The flag is read only between calls, so a call under way when it is set still finishes and
      // is counted.
      while (!stop.load()) {
        auto got = db.NewUser(request, id);
        if (!got.ok()) Die("new user: " + host_emulator::FormatStatus(got.status));
        calls.fetch_add(1);
      }
    });
  }
  // The two peaks are kept separately and may come from different samples. With 50 ms between
  // samples, 5 seconds give at most about 100.
  long peak_lck = 0, peak_threads = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    peak_lck = std::max(peak_lck, host_emulator::ProcStatus(pid, "VmLck"));
    peak_threads = std::max(peak_threads, host_emulator::ProcStatus(pid, "Threads"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Joining first makes the call total final and ends all use of the client before the shutdown
  // below.
  stop.store(true);
  for (auto& t : threads) t.join();

  // VmLck is in KiB, so the limit is 65536; exactly that passes and 65537 does not.
  const bool met = peak_lck <= 64 * 1024;
  std::printf(
      "memory lock on, %d concurrent NewUser callers on one id for %.1f s, server calls "
      "of %.1f ms (%ld calls)\n",
      callers, seconds, round_trip_ms, calls.load());
  std::printf("  at rest:    VmLck %7.1f MiB, %ld threads\n", rest_lck / 1024.0, rest_threads);
  std::printf("  under load: VmLck %7.1f MiB, %ld threads (peak)\n", peak_lck / 1024.0,
              peak_threads);
  std::printf("  target VmLck <= 64 MiB: %s\n", met ? "met" : "NOT met");
  (void)host.Shutdown();
  (void)(*process)->Wait(kWait);
  // Status 2 means the run completed but missed the target, apart from the 1 of a failed run.
  return met ? 0 : 2;
}
