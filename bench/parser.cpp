// Parser throughput: a generated source of 10,000 functions and 1,000,000 instructions of realistic
// shape (typed destinations, variant words, constants, memory access with clauses, aggregates,
// calls between functions, branches and phis) is lexed, parsed, renumbered, resolved and verified
// into a fresh module. Reports instructions and bytes per second, and the process's peak memory.
#include "zodorov/src/modules/parser/parser.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdint>
#include <expected>
#include <random>
#include <string>
#include <string_view>

#include "bench/generated_source.hpp"

namespace {

using bench::function_count;
using bench::generate_source;
using bench::instructions_per_function;
using bench::peak_rss_kib;

using Parse = std::expected<void, zodorov::Error> (*)(zodorov::Module&, zodorov::TypeRegistry&,
                                                      std::string_view);

// `parse` is the parser, or the parser with every item read by the grammar's rules.
void BM_ParseModule(benchmark::State& state, Parse parse) {
  const std::string source = generate_source();
  const long before = peak_rss_kib();
  for (auto _ : state) {
    zodorov::Module module;
    zodorov::TypeRegistry registry;
    auto result = parse(module, registry, source);
    if (!result) {
      state.SkipWithError(result.error().message().substr(0, 500).c_str());
      break;
    }
    benchmark::DoNotOptimize(module);
  }
  const double instructions = double(function_count) * instructions_per_function;
  state.counters["instructions/s"] =
      benchmark::Counter(instructions * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["source_MB"] = double(source.size()) / 1e6;
  state.counters["peak_RSS_MB"] = double(peak_rss_kib()) / 1024;
  state.counters["RSS_before_MB"] = double(before) / 1024;
}
BENCHMARK_CAPTURE(BM_ParseModule, direct, &zodorov::parser::extend_module_from_string)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0);
BENCHMARK_CAPTURE(BM_ParseModule, by_rules, &zodorov::parser::detail::extend_module_from_string_by_rules)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0);

}  // namespace
