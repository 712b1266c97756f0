// Start-up and size of the plugin against a minimal gRPC server of the same library, run
// alternately in one process: start to handshake line (median of each, and their ratio), idle
// VmRSS after the handshake, and VmLck with the memory lock on.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/plugin_bench_util.h"
#include "plugin/handshake_cookie.h"
#include "tools/host_emulator/plugin_process.h"
#include "tools/host_emulator/process_status.h"

namespace {

using Clock = std::chrono::steady_clock;

// Holds the readings from one launch of one binary. Measure starts the process, fills these fields
// and kills it again, so no launch inherits state from an earlier process. main collects the
// samples of both binaries in separate vectors, reduces them to medians and prints the ratios,
// then takes one more sample with the memory lock on.
struct Sample {
  double start_ms = 0;
  long rss_kib = 0;
  long lck_kib = 0;
};

// Returns false when the launch fails or no handshake line arrives within 30 seconds; `out` is
// then left untouched.
bool Measure(const std::string& binary, const std::vector<std::string>& extra, Sample* out) {
  host_emulator::LaunchOptions options;
  options.path = binary;
  options.env = {
      "PATH=/usr/bin:/bin", "TMPDIR=/tmp", "PLUGIN_PROTOCOL_VERSIONS=5,6",
      std::string(plugin::kDatabaseMagicCookieKey) + "=" + plugin::kDatabaseMagicCookieValue};
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  // The clock starts before Launch, so creating the process counts towards the start time.
  Clock::time_point t0 = Clock::now();
  auto p = host_emulator::PluginProcess::Launch(options);
  if (!p.ok()) return false;
  auto line = (*p)->ReadHandshakeLine(std::chrono::seconds(30));
  // Taken before the result is checked and before the settling pause, so neither adds to the start
  // time.
  Clock::time_point t1 = Clock::now();
  if (!line.ok()) {
    std::fprintf(stderr, "%s: %s\n", binary.c_str(), line.error().text().c_str());
    return false;
  }
  out->start_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  // Idle: let start-up work settle before reading the size.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Both sizes must be read while the process is alive, hence before the kill below.
  out->rss_kib = host_emulator::ProcStatus((*p)->pid(), "VmRSS");
  out->lck_kib = host_emulator::ProcStatus((*p)->pid(), "VmLck");
  (void)(*p)->Signal(SIGKILL);
  (void)(*p)->Wait(std::chrono::seconds(30));
  // Cuts the socket path out of the handshake line; 6 is the length of "|unix|". In
  // "1|5|unix|/tmp/p.sock|grpc" the marker is at 3, so the path starts at 9 and ends before the
  // next bar.
  std::string address = line->substr(line->find("|unix|") + 6);
  address = address.substr(0, address.find('|'));
  // A process ended by SIGKILL cannot remove its own socket file, so it is done here.
  std::remove(address.c_str());
  return true;
}

// Sorts its own copy. With 21 values it picks index 10, the true middle; with 4 it picks index 2,
// the upper of the middle two. An empty list gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  std::vector<double> plugin_ms, minimal_ms, plugin_rss, minimal_rss;
  for (int i = 0; i < rounds; ++i) {
    Sample a, b;
    // Running the pair back to back in each round spreads any drift in machine load over both
    // binaries. One failed launch ends the whole run.
    if (!Measure(PLUGIN_BINARY, {}, &a) || !Measure(MINIMAL_SERVER_BINARY, {}, &b)) return 1;
    plugin_ms.push_back(a.start_ms);
    minimal_ms.push_back(b.start_ms);
    plugin_rss.push_back(static_cast<double>(a.rss_kib));
    minimal_rss.push_back(static_cast<double>(b.rss_kib));
  }
  Sample locked;
  // A failure here is only reported below, so the medians already gathered are still printed.
  bool have_locked = Measure(PLUGIN_BINARY, {"QUARN_PLUGIN_MLOCK_ENABLED=true"}, &locked);

  double pm = Median(plugin_ms), mm = Median(minimal_ms);
  double pr = Median(plugin_rss), mr = Median(minimal_rss);
  std::printf("rounds: %d (alternating)\n", rounds);
  std::printf(
      "start to handshake line, median: plugin %.2f ms, minimal server %.2f ms, "
      "ratio %.3f (target <= 1.3)\n",
      pm, mm, pm / mm);
  std::printf(
      "idle VmRSS after handshake, median: plugin %.0f KiB, minimal server %.0f KiB, "
      "ratio %.3f (target <= 1.25)\n",
      pr, mr, pr / mr);
  if (have_locked) {
    std::printf(
        "VmLck with QUARN_PLUGIN_MLOCK_ENABLED=true: %ld KiB = %.1f MiB (target <= 64 "
        "MiB)\n",
        locked.lck_kib, locked.lck_kib / 1024.0);
  } else {
    std::printf("VmLck: the plugin did not start with the memory lock on\n");
  }
  // The targets are only printed beside the results; missing one does not change the exit status.
  return 0;
}
