// The type check that every compile and every load runs over each function, on one generated
// function of about a million instructions with a realistic mix of opcodes.
#include "zodorov/src/types/checker.hpp"

#include <benchmark/benchmark.h>

namespace zodorov {
namespace {

// Wraps a register number as an operand, so %n in the comments below is reg(n).
Operand reg(std::uint32_t n) { return Name{n}; }
// Builds an integer constant whose width is `bits`, which must match where it is used: 32 for the
// i32 add, then 64 and 32 for the two indices.
Operand int_const(std::uint32_t bits, std::int64_t value) {
  return AnyConst{IConst{IType{bits}, BigInt(value)}};
}

// Blocks of 1000 instructions, each a run of the same eight-instruction pattern over the
// parameters %0: ptr, %1: i32, %2: fp64, names numbered densely as renumbering leaves them.
Function generate(TypeRegistry& registry, std::size_t instruction_count) {
  // Each type is looked up once here and reused by every instruction below.
  const Typeref i1 = registry.search_or_insert(PrimaryType{IType{1}});
  const Typeref i32 = registry.search_or_insert(PrimaryType{IType{32}});
  const Typeref i64 = registry.search_or_insert(PrimaryType{IType{64}});
  const Typeref f64 = registry.search_or_insert(PrimaryType{FType::Fp64});
  const Typeref ptr = registry.search_or_insert(PrimaryType{PtrType{}});
  const Typeref pair = registry.search_or_insert(StructType{{i32, i64}, false});

  Function function;
  function.params = {{Name{0}, ptr}, {Name{1}, i32}, {Name{2}, f64}};
  std::uint32_t next = 3;
  constexpr std::size_t block_size = 1000;
  // This rounds up. 1,000,000 gives 1000 full blocks, while 1500 would give 2 blocks and 2000
  // instructions, since every block is filled to 1000.
  const std::size_t blocks = (instruction_count + block_size - 1) / block_size;
  for (std::uint32_t label = 0; label < blocks; ++label) {
    BasicBlock& block = function.body[Label{label}];
    block.label = Label{label};
    block.instructions.reserve(block_size);
    // Each pass adds eight instructions, and 1000 is a multiple of eight, so a block ends after
    // exactly 125 passes. A pattern whose length does not divide 1000 would overshoot the block
    // size.
    while (block.instructions.size() < block_size) {
      // Names run on from %3 because %0 to %2 are the parameters. A pass defines %n to %n+6, seven
      // names, since the store defines none.
      const std::uint32_t n = next;
      MLoad load{};
      load.dest = Name{n}, load.ty = i32, load.addr = reg(0);
      block.instructions.emplace_back(std::move(load));
      block.instructions.emplace_back(
          IAdd{.dest = Name{n + 1}, .ty = i32, .lhs = reg(n), .rhs = int_const(32, 1)});
      block.instructions.emplace_back(ICmp{.dest = Name{n + 2}, .ty = i1, .lhs = reg(n + 1), .rhs = reg(1)});
      block.instructions.emplace_back(Select{.dest = Name{n + 3},
                                             .condition = reg(n + 2),
                                             .true_value = reg(n),
                                             .false_value = reg(n + 1),
                                             .ty = i32});
      block.instructions.emplace_back(
          Cast{.dest = Name{n + 4}, .ty = i64, .value = reg(n + 3), .variant = CastVariant::ZExt});
      // Indices 0 then 1 address the i64 field of the {i32, i64} pair behind %0, which matches the
      // i64 value the store below writes.
      block.instructions.emplace_back(MGetElementPtr{.dest = Name{n + 5},
                                                     .ty = ptr,
                                                     .in_ty = pair,
                                                     .base = reg(0),
                                                     .indices = {int_const(64, 0), int_const(32, 1)}});
      MStore store{};
      store.addr = reg(n + 5), store.value = reg(n + 4);
      block.instructions.emplace_back(std::move(store));
      block.instructions.emplace_back(FMul{.dest = Name{n + 6}, .ty = f64, .lhs = reg(2), .rhs = reg(2)});
      next += 7;
    }
    // Every block but the last jumps to the next, chaining all blocks from label 0 to the final
    // return.
    block.terminator = label + 1 < blocks ? ZvTerminator{Jump{Label{label + 1}}} : ZvTerminator{Ret{}};
  }
  return function;
}

void BM_TypeCheck(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  TypeRegistry registry;
  const Function function = generate(registry, count);
  for (auto _ : state) {
    auto result = function.type_check(registry);
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
  // Counts the requested instructions, not the rounded-up total or the terminators.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_TypeCheck)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zodorov
