// Throughput and latency of the stream multiplexer over a unix socketpair, beside a raw copy
// over the same kind of socketpair, so one run shows how much the framing costs.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "yamux/fd_sink.h"
#include "yamux/session.h"
#include "yamux/stream.h"

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kBytesPerIteration = 64 * 1024 * 1024;

struct Pair {
  std::shared_ptr<yamux::Session> client;
  std::shared_ptr<yamux::Session> server;
};

// The configuration the plugin serves with, except `max_window`, which shows how much of the
// one-stream figure is the round trip of window updates rather than the framing.
Pair MakePair(uint32_t max_window = 262144) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  yamux::Config c;
  c.logger = [](std::string_view) {};
  c.max_stream_window_size = max_window;
  return Pair{*yamux::Session::Client(fds[0], &c), *yamux::Session::Server(fds[1], &c)};
}

// Moves `bytes` through a plain socketpair in 64 KiB writes; returns the seconds it took.
double RawCopy(int fds[2], size_t bytes) {
  std::string chunk(kChunk, 'r');
  std::vector<char> buf(kChunk);
  auto t0 = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (size_t sent = 0; sent < bytes;) {
      ssize_t n = ::write(fds[0], chunk.data(), chunk.size());
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  });
  for (size_t got = 0; got < bytes;) {
    ssize_t n = ::read(fds[1], buf.data(), buf.size());
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  writer.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Moves `bytes` through one stream in 64 KiB writes; returns the seconds it took.
double StreamCopy(yamux::Stream& out, yamux::Stream& in, size_t bytes) {
  std::string chunk(kChunk, 'y');
  std::vector<char> buf(kChunk);
  auto t0 = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (size_t sent = 0; sent < bytes; sent += kChunk) {
      if (!out.Write(chunk).status.ok()) return;
    }
  });
  for (size_t got = 0; got < bytes;) {
    yamux::IoResult r = in.Read(buf);
    if (!r.status.ok()) break;
    got += r.n;
  }
  writer.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RawSocketpair(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  for (auto _ : state) RawCopy(fds, kBytesPerIteration);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_RawSocketpair)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OneStream(benchmark::State& state) {
  Pair p = MakePair(static_cast<uint32_t>(state.range(0)));
  auto out = *p.client->OpenStream();
  auto in = *p.server->AcceptStream();
  for (auto _ : state) StreamCopy(*out, *in, kBytesPerIteration);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
}
BENCHMARK(BM_OneStream)
    ->ArgName("max_window")
    ->Arg(262144)
    ->Arg(16 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Raw copy and stream copy taken in turns, so that a machine whose load changes from second to
// second still gives a fair ratio: `stream_over_raw` is the stream's throughput over the raw one,
// and `median_ratio` the median of that ratio over the pairs of turns, which a burst of load
// from elsewhere moves least.
void BM_StreamOverRaw(benchmark::State& state) {
  constexpr size_t kBytes = 16 << 20;
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  Pair p = MakePair();
  auto out = *p.client->OpenStream();
  auto in = *p.server->AcceptStream();
  double raw_s = 0, stream_s = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    double raw = RawCopy(fds, kBytes);
    double stream = StreamCopy(*out, *in, kBytes);
    raw_s += raw;
    stream_s += stream;
    ratios.push_back(raw / stream);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["median_ratio"] = ratios[ratios.size() / 2];
  state.counters["stream_over_raw"] = raw_s / stream_s;
  state.counters["raw_MBps"] = state.iterations() * (kBytes / 1e6) / raw_s;
  state.counters["stream_MBps"] = state.iterations() * (kBytes / 1e6) / stream_s;
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_StreamOverRaw)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same stream delivered the way a bridge to another library takes it: the receive thread
// writes the bytes straight into a socketpair, which the benchmark reads.
void BM_OneStreamIntoSocketpair(benchmark::State& state) {
  Pair p = MakePair();
  auto out = *p.client->OpenStream();
  auto in = *p.server->AcceptStream();
  int bridge[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, bridge);
  in->SetDataSink(yamux::NonBlockingFdSink(bridge[0]));
  std::thread flusher([&] {
    for (;;) {
      yamux::IoResult r = in->FlushToSink();
      if (!r.status.ok()) break;
      if (r.n > 0) {
        pollfd pfd{bridge[0], POLLOUT, 0};
        ::poll(&pfd, 1, -1);
      } else if (!in->WaitReadable().ok()) {
        break;
      }
    }
  });
  std::string chunk(kChunk, 'b');
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    std::thread writer([&] {
      for (size_t sent = 0; sent < kBytesPerIteration; sent += kChunk) {
        if (!out->Write(chunk).status.ok()) return;
      }
    });
    for (size_t got = 0; got < kBytesPerIteration;) {
      ssize_t n = ::read(bridge[1], buf.data(), buf.size());
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    writer.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
  (void)out->Close();
  flusher.join();
  ::close(bridge[0]);
  ::close(bridge[1]);
}
BENCHMARK(BM_OneStreamIntoSocketpair)->UseRealTime()->Unit(benchmark::kMillisecond);

// 100 streams each moving 1 MiB at once; the counters give the fastest and slowest stream,
// timed from the moment all of them have started.
void BM_HundredStreams(benchmark::State& state) {
  constexpr int kStreams = 100;
  constexpr size_t kPerStream = 1 << 20;
  Pair p = MakePair();
  double fastest_ms = 0, slowest_ms = 0;
  int complete = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<yamux::Stream>> outs, ins;
    for (int i = 0; i < kStreams; i++) outs.push_back(*p.client->OpenStream());
    for (int i = 0; i < kStreams; i++) ins.push_back(*p.server->AcceptStream());
    std::latch start(2 * kStreams + 1);
    std::vector<double> done_ms(kStreams, -1);
    std::chrono::steady_clock::time_point t0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreams; i++) {
      threads.emplace_back([&, i] {
        std::string chunk(kChunk, 'm');
        start.arrive_and_wait();
        for (size_t sent = 0; sent < kPerStream; sent += kChunk) {
          if (!outs[i]->Write(chunk).status.ok()) return;
        }
        (void)outs[i]->Close();
      });
      threads.emplace_back([&, i] {
        std::vector<char> buf(kChunk);
        start.arrive_and_wait();
        size_t got = 0;
        while (got < kPerStream) {
          yamux::IoResult r = ins[i]->Read(buf);
          if (!r.status.ok()) break;
          got += r.n;
        }
        if (got == kPerStream) {
          done_ms[i] =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count();
        }
        (void)ins[i]->Close();
      });
    }
    t0 = std::chrono::steady_clock::now();
    start.arrive_and_wait();
    for (auto& t : threads) t.join();
    complete = static_cast<int>(
        std::count_if(done_ms.begin(), done_ms.end(), [](double v) { return v >= 0; }));
    fastest_ms = *std::min_element(done_ms.begin(), done_ms.end());
    slowest_ms = *std::max_element(done_ms.begin(), done_ms.end());
  }
  state.counters["complete"] = complete;
  state.counters["fastest_ms"] = fastest_ms;
  state.counters["slowest_ms"] = slowest_ms;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStreams * kPerStream);
}
BENCHMARK(BM_HundredStreams)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PingIdle(benchmark::State& state) {
  Pair p = MakePair();
  for (auto _ : state) {
    if (!p.client->Ping().ok()) state.SkipWithError("ping failed");
  }
}
BENCHMARK(BM_PingIdle)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
