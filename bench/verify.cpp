// Verification, renumbering and analysis of one function at the instruction limit: 1,000,000
// instructions in 16 blocks chained by jumps, each instruction reading the previous result.
#include <benchmark/benchmark.h>

#include "zodorov/src/modules/module.hpp"

namespace {

using namespace zodorov;

// 16 blocks × 62,500 adds make 1,000,000 instructions. Name 0 is the parameter and each add n
// reads names n − 1 and 0, so the last result is name 1,000,000.
Function limit_function() {
  constexpr std::uint32_t blocks = 16, per_block = 62500;
  Function function = Function::make_default();
  function.name = "limit";
  const Typeref i32{Uuid{{0x1e, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x60, 0x00}}};
  function.params.emplace_back(Name{0}, i32);
  std::uint32_t next = 1;
  for (std::uint32_t label = 0; label < blocks; ++label) {
    // operator[] default-constructs each block in the body, so its label must be set explicitly.
    auto& block = function.body[Label{label}];
    block.label = Label{label};
    block.instructions.reserve(per_block);
    for (std::uint32_t i = 0; i < per_block; ++i, ++next)
      block.instructions.push_back(
          IAdd{Name{next}, i32, Name{next - 1}, Name{0}, OverflowSignednessPolicy::Wrap});
    // Blocks 0 to 14 jump to their successor, and block 15 returns the final result.
    block.terminator =
        label + 1 < blocks ? ZvTerminator{Jump{Label{label + 1}}} : ZvTerminator{Ret{Name{next - 1}}};
  }
  return function;
}

// Built once on first use and shared, so the million-instruction construction stays outside every
// timed loop.
const Function& shared_limit_function() {
  static const Function function = limit_function();
  return function;
}

void BM_VerifyMillionInstructions(benchmark::State& state) {
  const auto& function = shared_limit_function();
  for (auto _ : state) {
    auto result = function.verify();
    if (!result) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_VerifyMillionInstructions)->Unit(benchmark::kMillisecond);

void BM_NormalizeSsaMillionInstructions(benchmark::State& state) {
  // auto drops const and the reference, so this is a mutable copy for normalize_ssa; the shared
  // function is untouched, and the one copy is reused by every iteration.
  auto function = shared_limit_function();
  for (auto _ : state) {
    auto result = function.normalize_ssa();
    if (!result) state.SkipWithError("renumbering failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_NormalizeSsaMillionInstructions)->Unit(benchmark::kMillisecond);

void BM_AnalyzeMillionInstructions(benchmark::State& state) {
  // analyze takes a shared pointer to a const function, so the shared function is copied once into
  // one before timing.
  auto function = std::make_shared<const Function>(shared_limit_function());
  for (auto _ : state) benchmark::DoNotOptimize(Function::analyze(function));
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_AnalyzeMillionInstructions)->Unit(benchmark::kMillisecond);

}  // namespace
