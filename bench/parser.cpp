// Parser throughput: a generated source of 10,000 functions and 1,000,000 instructions of realistic
// shape (typed destinations, variant words, constants, memory access with clauses, aggregates,
// calls between functions, branches and phis) is lexed, parsed, renumbered, resolved and verified
// into a fresh module. Reports instructions and bytes per second, and the process's peak memory.
#include "zodorov/src/modules/parser/parser.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

constexpr int function_count = 10'000;
constexpr int instructions_per_function = 100;

// One function of exactly `instructions_per_function` instructions over four blocks.
void write_function(std::string& out, int n, std::mt19937_64& rng) {
  const auto pick = [&](std::uint64_t k) { return rng() % k; };
  const char* const arith[] = {"iadd.wrap", "isub.ssat", "imul.utrap", "and", "or", "xor", "idiv.signed"};
  auto o = std::back_inserter(out);
  fmt::format_to(
      o, "; function {}\ndefine i64 hidden fastcc f{}(%a: i64, %b: i64, %p: ptr, %x: fp64) {{\nentry:\n", n,
      n);
  int reg = 0;
  const auto body = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int prev = reg - 1;
      const std::string src = prev >= 0 ? fmt::format("%v{}", prev) : "%a";
      switch (pick(10)) {
        case 0:
          fmt::format_to(o, "  %v{}: i64 = load.acquire %p, align 8\n", reg++);
          break;
        case 1:
          fmt::format_to(o, "  store %p, {}, align 8, volatile\n", src);
          break;
        case 2:
          fmt::format_to(o, "  %v{}: ptr = getelementptr {{i64, [4 x i8]}}, %p, i64 0, i32 {}\n", reg++,
                         pick(2));
          break;
        case 3:
          fmt::format_to(o, "  %v{}: fp64 = fadd %x, fp64 {}.{}e-3\n", reg++, pick(1000), pick(1000));
          break;
        case 4:
          fmt::format_to(o, "  %v{}: i1 = icmp.slt {}, i64 0x{:x}\n", reg++, src, pick(1 << 20));
          break;
        case 5:
          fmt::format_to(o, "  %v{}: i32 = cast.trunc {}\n", reg++, src);
          break;
        case 6:
          fmt::format_to(o, "  %v{}: i64 = invoke ptr f{}, %a, {}\n", reg++, n > 0 ? n - 1 : n, src);
          break;
        default:
          fmt::format_to(o, "  %v{}: i64 = {} {}, i64 {}\n", reg++, arith[pick(7)], src,
                         static_cast<std::int64_t>(pick(2000)) - 1000);
      }
    }
  };
  body(instructions_per_function - 6);
  out += "  %c: i1 = icmp.slt %a, %b\n  branch %c, left, right\nleft:\n";
  out += "  %l: i64 = iadd.wrap %a, i64 1\n  jump join\nright:\n";
  out += "  %r: i64 = isub.wrap %b, i64 1\n  jump join\njoin:\n";
  out += "  %m: i64 = phi [%l, left], [%r, right]\n";
  out += "  %s: i64 = select %c, %m, %a\n  ret %s\n}\n\n";
}

std::string generate_source() {
  std::mt19937_64 rng(42);
  std::string out;
  out.reserve(std::size_t{64} << 20);
  for (int n = 0; n < function_count; ++n) write_function(out, n, rng);
  return out;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ParseModule(benchmark::State& state) {
  const std::string source = generate_source();
  const long before = peak_rss_kib();
  for (auto _ : state) {
    zodorov::Module module;
    zodorov::TypeRegistry registry;
    auto result = zodorov::parser::extend_module_from_string(module, registry, source);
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
BENCHMARK(BM_ParseModule)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
