// Generate with the engine's default username template: the target is a median of at most
// 5 microseconds per call, reading the secure random source each time.
#include <benchmark/benchmark.h>

#include "tmpl/string_template.h"

namespace {

constexpr char kDefaultTemplate[] =
    R"({{ printf "Q_%s_%s_%s_%s" (.DisplayName | truncate 8) (.RoleName | truncate 8) (random 20) (unix_time) | truncate 30 | uppercase | replace "-" "_" | replace "." "_" }})";

void BM_GenerateDefaultTemplate(benchmark::State& state) {
  tmpl::StringTemplate t = tmpl::NewTemplate(tmpl::Template(kDefaultTemplate)).value();
  const tmpl::UsernameMetadata md{"john.doe-admin", "readonly"};
  for (auto _ : state) {
    base::Result<std::string> name = t.Generate(md);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_GenerateDefaultTemplate)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ParseDefaultTemplate(benchmark::State& state) {
  for (auto _ : state) {
    auto t = tmpl::NewTemplate(tmpl::Template(kDefaultTemplate));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ParseDefaultTemplate);

}  // namespace
