// Type interning: the lookup that every parsed type and every type-checked constant goes through,
// and the merge that every load performs.
#include <benchmark/benchmark.h>

#include "zodorov/src/types/registry.hpp"

namespace zodorov {
namespace {

void BM_SearchOrInsertHit(benchmark::State& state) {
  TypeRegistry registry;
  const Typeref i32 = registry.search_or_insert(PrimaryType{IType{32}});
  const AnyType pair = StructType{{i32, i32, i32}, false};
  registry.search_or_insert(pair);
  for (auto _ : state) benchmark::DoNotOptimize(registry.search_or_insert(pair));
}
BENCHMARK(BM_SearchOrInsertHit);

void BM_Get(benchmark::State& state) {
  TypeRegistry registry;
  const Typeref i32 = registry.search_or_insert(PrimaryType{IType{32}});
  for (auto _ : state) benchmark::DoNotOptimize(registry.get(i32));
}
BENCHMARK(BM_Get);

// A registry of N distinct types, half of them aggregates, merged into an empty one.
void BM_MergeInto(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  TypeRegistry source;
  Typeref last = source.search_or_insert(PrimaryType{IType{1}});
  for (std::uint32_t n = 2; n <= count / 2; ++n) {
    const Typeref primary = source.search_or_insert(PrimaryType{IType{n}});
    last = source.search_or_insert(StructType{{primary, last}, false});
  }
  for (auto _ : state) {
    TypeRegistry target;
    benchmark::DoNotOptimize(target.merge_with(source));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(source.len()));
}
BENCHMARK(BM_MergeInto)->Arg(1 << 10)->Arg(1 << 16);

}  // namespace
}  // namespace zodorov
