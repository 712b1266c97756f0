// Cost of one log line: JSON and text form with three key/value pairs to an output that throws
// the bytes away, and a line below the level.
#include <string>

#include <benchmark/benchmark.h>

#include "logging/logger.h"

namespace {

class Discard : public logging::Output {
 public:
  base::Status Write(std::string_view block) override {
    benchmark::DoNotOptimize(block.data());
    bytes_ += block.size();
    return base::OkStatus();
  }

 private:
  size_t bytes_ = 0;
};

std::shared_ptr<logging::Logger> MakeLogger(bool json, logging::Level level) {
  logging::LoggerOptions o;
  o.output = std::make_shared<Discard>();
  o.json_format = json;
  o.level = level;
  return logging::New(o);
}

void Line(benchmark::State& state, bool json) {
  auto log = MakeLogger(json, logging::kLevelTrace);
  const std::string path = "/tmp/plugin3817262531/plugin.sock";
  for (auto _ : state) {
    log->Debug("plugin address", {"network", "unix", "address", path, "attempt", 3});
  }
}

void BM_JSONLine(benchmark::State& state) { Line(state, true); }
void BM_TextLine(benchmark::State& state) { Line(state, false); }

void BM_DroppedLine(benchmark::State& state) {
  auto log = MakeLogger(true, logging::kLevelInfo);
  const std::string path = "/tmp/plugin3817262531/plugin.sock";
  for (auto _ : state) {
    log->Trace("plugin address", {"network", "unix", "address", path, "attempt", 3});
  }
}

BENCHMARK(BM_JSONLine);
BENCHMARK(BM_TextLine);
BENCHMARK(BM_DroppedLine);

}  // namespace
