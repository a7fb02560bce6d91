// Compile and load throughput through the engine: the generated source of 1,000,000 instructions
// is compiled into storage bytes (parse, verify, type check, encode, compress), then the bytes are
// loaded into a fresh instance (decompress, decode, merge, remap, verify, type check, analyse).
// Then the cost of refusing a decompression bomb: a frame of a few kilobytes whose body goes on past
// the storage's limit.
#include "vozivo/src/compiler.hpp"

#include <benchmark/benchmark.h>
#include <zstd.h>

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
  state.counters["instructions/s"] =
      benchmark::Counter(kInstructions, benchmark::Counter::kIsIterationInvariantRate);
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
  state.counters["instructions/s"] =
      benchmark::Counter(kInstructions, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MB"] = double(bench::peak_rss_kib()) / 1024;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(2);

/// Storage whose body is a registry announcing 2^64 - 1 entries, followed by `zero_bytes` zeros: the
/// same entry (`i0` under the zero identifier) over and over, so decoding holds almost nothing.
std::vector<std::uint8_t> registry_bomb(std::size_t zero_bytes) {
  std::string_view header("\x7FZVMODIR=0.1.2\0", 15);
  std::vector<std::uint8_t> out(header.begin(), header.end());
  std::vector<std::uint8_t> chunk(1 << 20, 0);
  std::fill(chunk.begin() + 12, chunk.begin() + 20, 0xFF);
  ZSTD_CCtx* context = ZSTD_createCCtx();
  for (std::size_t done = 0; done < zero_bytes; done += chunk.size()) {
    bool last = done + chunk.size() >= zero_bytes;
    ZSTD_inBuffer input{chunk.data(), chunk.size(), 0};
    std::size_t remaining;
    do {
      std::size_t used = out.size();
      out.resize(used + ZSTD_CStreamOutSize());
      ZSTD_outBuffer output{out.data() + used, ZSTD_CStreamOutSize(), 0};
      remaining = ZSTD_compressStream2(context, &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
      out.resize(used + output.pos);
    } while (last ? remaining != 0 : input.pos < input.size);
    std::fill(chunk.begin() + 12, chunk.begin() + 20, 0);
  }
  ZSTD_freeCCtx(context);
  return out;
}

void BM_RejectBomb(benchmark::State& state) {
  const auto bytes = registry_bomb(2 * vozivo::CompiledModuleStorage::max_body_bytes);
  auto instance = new_instance();
  for (auto _ : state) {
    auto key = vozivo::load_module(instance, bytes);
    if (key) state.SkipWithError("the bomb loaded");
  }
  state.counters["storage_KB"] = double(bytes.size()) / 1e3;
  state.counters["body_limit_MB"] = double(vozivo::CompiledModuleStorage::max_body_bytes) / 1e6;
  state.counters["peak_rss_MB"] = double(bench::peak_rss_kib()) / 1024;
}
BENCHMARK(BM_RejectBomb)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
