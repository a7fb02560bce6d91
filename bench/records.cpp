// Throughput of the module encoding: a generated module of about a million instructions in a
// realistic mix (arithmetic on registers and small constants, comparisons, loads and stores, address
// computations, calls, phis), written to memory and read back.
#include <benchmark/benchmark.h>

#include "zodorov/src/modules/function_encoding.hpp"

namespace zodorov {
namespace {

// The product is taken in std::size_t, giving 1000 × 50 × 20 = 1,000,000 instructions per module;
// both benchmarks report this many items per iteration.
constexpr std::uint32_t kFunctions = 1000;
constexpr std::uint32_t kBlocksPerFunction = 50;
constexpr std::uint32_t kInstructionsPerBlock = 20;
constexpr std::size_t kInstructions = std::size_t{kFunctions} * kBlocksPerFunction * kInstructionsPerBlock;

// Each identifier byte is seed * 31 + i, truncated to 8 bits, so seeds 1, 2 and 3 start with bytes
// 31, 62 and 93 and give three distinct type references.
Typeref type_id(std::uint8_t seed) {
  Typeref ref;
  for (std::size_t i = 0; i < ref.id.bytes.size(); ++i)
    ref.id.bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return ref;
}

// The opcode is chosen by i % 10: residues 0 and 1 are adds, 2 multiplies, 3 compares, 4 loads, 5
// stores, 6 address computations, 7 calls, 8 phis and the rest selects. lhs reads the previous
// name, clamped at 0. rhs is the constant i % 1000 when i is divisible by 3 and otherwise the name
// dest / 2. For example, dest = i = 33 gives 33 % 10 = 3, an Slt compare of name 32 against the
// constant 33.
ZoDorov make_instruction(std::uint32_t dest, std::uint32_t i, Uuid callee) {
  const Typeref i32 = type_id(1), ptr = type_id(2), i1 = type_id(3);
  const Operand lhs = Name{dest > 0 ? dest - 1 : 0};
  const Operand rhs =
      i % 3 == 0 ? Operand{AnyConst{IConst{IType{32}, BigInt(i % 1000)}}} : Operand{Name{dest / 2}};
  switch (i % 10) {
    case 0:
    case 1:
      return IAdd{Name{dest}, i32, lhs, rhs, OverflowSignednessPolicy::Wrap};
    case 2:
      return IMul{Name{dest}, i32, lhs, rhs, OverflowSignednessPolicy::SSat};
    case 3:
      return ICmp{Name{dest}, i1, lhs, rhs, ICmpVariant::Slt};
    case 4:
      return MLoad{Name{dest}, i32, lhs, 4, std::nullopt, false};
    case 5:
      return MStore{lhs, rhs, 4, std::nullopt, false};
    case 6:
      return MGetElementPtr{Name{dest}, ptr, i32, lhs, {rhs}};
    case 7:
      return Invoke{AnyConst{FunctionPointer{InternalFunctionPointer{callee}}},
                    {lhs, rhs},
                    Name{dest},
                    i32,
                    std::nullopt};
    case 8:
      return Phi{Name{dest}, i32, {{lhs, Label{0}}, {rhs, Label{1}}}};
    default:
      return Select{Name{dest}, lhs, rhs, Name{dest / 3}, i32};
  }
}

Module make_module() {
  Module module;
  std::vector<Uuid> uuids(kFunctions);
  for (auto& uuid : uuids) uuid = Uuid::new_v4();
  for (std::uint32_t f = 0; f < kFunctions; ++f) {
    auto function = std::make_shared<Function>();
    function->uuid = uuids[f];
    function->name = "function_" + std::to_string(f);
    function->params = {{Name{0}, type_id(1)}, {Name{1}, type_id(2)}};
    function->return_type = type_id(1);
    // Names 0 and 1 are the parameters, so results start at 2 and run on across blocks; after the
    // last block dest is 1002.
    std::uint32_t dest = 2;
    for (std::uint32_t b = 0; b < kBlocksPerFunction; ++b) {
      // Trap only holds the terminator slot until it is replaced below.
      BasicBlock block{Label{b}, {}, Trap{}};
      block.instructions.reserve(kInstructionsPerBlock);
      for (std::uint32_t i = 0; i < kInstructionsPerBlock; ++i, ++dest)
        block.instructions.push_back(make_instruction(dest, dest, uuids[(f + i) % kFunctions]));
      // Every block ends on its last result: the final block returns it, and the others branch on
      // it to the next block or to block 49.
      if (b + 1 == kBlocksPerFunction)
        block.terminator = Ret{Operand{Name{dest - 1}}};
      else
        block.terminator = Branch{Name{dest - 1}, Label{b + 1}, Label{kBlocksPerFunction - 1}};
      function->body.emplace(Label{b}, std::move(block));
    }
    module.functions.emplace(function->uuid, std::move(function));
  }
  return module;
}

// The function-local static builds the module once, on first use, so generation is never timed and
// both benchmarks share it.
const Module& the_module() {
  static const Module module = make_module();
  return module;
}

// A fresh writer each iteration makes every encoding start from an empty buffer. bytes keeps the
// size of the last encoding, which then scales the byte rate and is shown as a counter.
void BM_EncodeModule(benchmark::State& state) {
  const Module& module = the_module();
  std::size_t bytes = 0;
  for (auto _ : state) {
    VectorWriter writer;
    if (!module.serialize(writer)) state.SkipWithError("encode failed");
    bytes = writer.size();
    benchmark::DoNotOptimize(writer.bytes().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInstructions));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeModule)->Unit(benchmark::kMillisecond);

// Encoding happens once, outside the timed loop. Each iteration reads the same buffer from offset
// 0 with a new reader, so only decoding is measured.
void BM_DecodeModule(benchmark::State& state) {
  VectorWriter writer;
  if (!the_module().serialize(writer)) state.SkipWithError("encode failed");
  auto bytes = writer.take();
  for (auto _ : state) {
    SpanReader reader(bytes);
    auto module = Module::deserialize_reader(reader);
    if (!module) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(module->functions.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInstructions));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeModule)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zodorov
