// Compile and load throughput through the engine: the generated source of 1,000,000 instructions
// is compiled into storage bytes (parse, verify, type check, encode, compress), then the bytes are
// loaded into a fresh instance (decompress, decode, merge, remap, verify, type check, analyse).
#include "vozivo/src/compiler.hpp"

#include <benchmark/benchmark.h>

#include "bench/generated_source.hpp"

namespace {

constexpr double kInstructions = double(bench::function_count) * bench::instructions_per_function;

std::shared_ptr<vozivo::InstanceContext> new_instance() {
  auto instance = vozivo::create_instance(vozivo::InstanceCreateInfo{});
  if (!instance) throw std::runtime_error(instance.error().message());
  return std::move(*instance);
}

std::vector<std::uint8_t> compile(const vozivo::InstanceContext& instance, const std::string& source) {
  vozivo::ModuleCompileInfo info;
  info.sources.push_back(vozivo::ModuleSourceInfo{vozivo::ModuleSourceType::Assembly, "bench.zv", source});
  auto bytes = vozivo::compile_sources(instance, std::move(info));
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return std::move(*bytes);
}

void BM_Compile(benchmark::State& state) {
  const std::string source = bench::generate_source();
  auto instance = new_instance();
  std::size_t storage = 0;
  for (auto _ : state) storage = compile(*instance, source).size();
  state.counters["instructions/s"] = benchmark::Counter(kInstructions, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["storage_MB"] = double(storage) / 1e6;
  state.counters["peak_rss_MB"] = double(bench::peak_rss_kib()) / 1024;
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Load(benchmark::State& state) {
  const auto bytes = compile(*new_instance(), bench::generate_source());
  for (auto _ : state) {
    auto instance = new_instance();
    auto key = vozivo::load_module(instance, bytes);
    if (!key) state.SkipWithError(key.error().message().c_str());
  }
  state.counters["instructions/s"] = benchmark::Counter(kInstructions, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MB"] = double(bench::peak_rss_kib()) / 1024;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
