// Instructions in bulk: the memory a million of them take in a function body, and the speed of the
// generic walks (operands, types, remapping) and of the display form over them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "zodorov/src/modules/fmt.hpp"
#include "zodorov/src/modules/function.hpp"

namespace {
// Live heap bytes, counted by the global allocation functions below (this program only).
std::atomic<std::int64_t> live_bytes{0};
}  // namespace

// Prefixes each block with a header of sizeof(std::max_align_t) bytes holding the requested size.
// The pointer handed out keeps malloc's alignment, and delete can subtract the exact size again.
void* operator new(std::size_t size) {
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  // A malloc failure is reported the way operator new must report it, by throwing std::bad_alloc.
  if (!block) throw std::bad_alloc();
  *block = size;
  live_bytes += static_cast<std::int64_t>(size);
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
// Reads the size back from the header just before the pointer and frees the whole block malloc
// returned. A null pointer is ignored.
void operator delete(void* pointer) noexcept {
  if (!pointer) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
  live_bytes -= static_cast<std::int64_t>(*block);
  std::free(block);
}
// The sized form ignores its argument and relies on the header, so both deletes subtract the same
// count.
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace zodorov {
namespace {

// registry is declared first, so it is built before the three member initialisers below register
// their types in it.
struct Types {
  TypeRegistry registry;
  Typeref i1 = registry.search_or_insert(PrimaryType{IType{1}});
  Typeref i32 = registry.search_or_insert(PrimaryType{IType{32}});
  Typeref ptr = registry.search_or_insert(PrimaryType{PtrType{}});
};

// A body of `count` instructions in blocks of 64, mixing what typical code holds: arithmetic on
// registers and small constants, comparisons, loads and stores, calls, phis and selects.
Function make_body(const Types& types, std::uint32_t count) {
  Function function = Function::make_default();
  const Operand one = AnyConst{IConst{IType{32}, BigInt(1)}};
  std::uint32_t name = 0;
  // The loop ends when name reaches count, so 1,000,000 instructions fill 15,625 blocks of exactly
  // 64.
  for (std::uint32_t label = 0; name < count; ++label) {
    BasicBlock block{Label{label}, {}, Jump{Label{label + 1}}};
    block.instructions.reserve(64);
    for (int i = 0; i < 64 && name < count; ++i, ++name) {
      // Operands reach back: instruction 100 uses %99 and %50, and the first instruction uses %0
      // for both.
      const Operand a = Name{name > 0 ? name - 1 : 0}, b = Name{name / 2};
      // i restarts in every block, so each of the eight kinds makes up one eighth of a full block.
      switch (i % 8) {
        case 0:
          block.instructions.push_back(IAdd{Name{name}, types.i32, a, one, OverflowSignednessPolicy::Wrap});
          break;
        case 1:
          block.instructions.push_back(ICmp{Name{name}, types.i1, a, b, ICmpVariant::Slt});
          break;
        case 2:
          block.instructions.push_back(MLoad{Name{name}, types.i32, b, 4, std::nullopt, false});
          break;
        case 3:
          block.instructions.push_back(MStore{b, a, 4, std::nullopt, false});
          break;
        case 4:
          block.instructions.push_back(Invoke{b, {a, one}, Name{name}, types.i32, std::nullopt});
          break;
        case 5:
          block.instructions.push_back(Phi{Name{name}, types.i32, {{a, Label{label}}, {b, Label{label}}}});
          break;
        case 6:
          block.instructions.push_back(Select{Name{name}, a, b, one, types.i32});
          break;
        default:
          block.instructions.push_back(IMul{Name{name}, types.i32, a, b, OverflowSignednessPolicy::Wrap});
          break;
      }
    }
    function.body.emplace(block.label, std::move(block));
  }
  return function;
}

void BM_MemoryPerMillionInstructions(benchmark::State& state) {
  Types types;
  for (auto _ : state) {
    const auto before = live_bytes.load();
    Function function = make_body(types, 1'000'000);
    // Live bytes gained while building the body, including blocks, instruction vectors and any
    // heap the operands hold. The function is still alive at this point.
    const auto used = live_bytes.load() - before;
    state.counters["MB"] = static_cast<double>(used) / 1e6;
    // With a million instructions, the megabytes and the bytes per instruction are the same
    // number: 80,000,000 bytes reads as 80 for both.
    state.counters["bytes_per_instruction"] = static_cast<double>(used) / 1e6;
    state.counters["sizeof_ZoDorov"] = sizeof(ZoDorov);
    benchmark::DoNotOptimize(function);
  }
}
BENCHMARK(BM_MemoryPerMillionInstructions)->Unit(benchmark::kMillisecond)->Iterations(1);

template <class Walk>
void over_instructions(benchmark::State& state, Walk&& walk) {
  Types types;
  Function function = make_body(types, static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state)
    for (auto& [label, block] : function.body)
      for (auto& inst : block.instructions) walk(inst, types);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WalkOperands(benchmark::State& state) {
  std::uint64_t registers = 0;
  over_instructions(state, [&](const ZoDorov& inst, const Types&) {
    // Counts register operands through a callback, with no collection built.
    for_each_operand(inst,
                     [&](const Operand& operand) { registers += std::holds_alternative<Name>(operand); });
  });
  benchmark::DoNotOptimize(registers);
}
BENCHMARK(BM_WalkOperands)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_OperandsVector(benchmark::State& state) {
  std::size_t total = 0;
  // Compared with the callback walk above, here the operands of each instruction are gathered into
  // a returned collection.
  over_instructions(state, [&](const ZoDorov& inst, const Types&) { total += operands(inst).size(); });
  benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_OperandsVector)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_RemapTypes(benchmark::State& state) {
  Types types;
  // Each type maps to itself, so remapping leaves every instruction unchanged and every round does
  // the same work.
  const IdMap map = {{types.i1, types.i1}, {types.i32, types.i32}, {types.ptr, types.ptr}};
  over_instructions(state, [&](ZoDorov& inst, const Types&) { remap_types(inst, map); });
}
BENCHMARK(BM_RemapTypes)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_DisplayForm(benchmark::State& state) {
  fmt::memory_buffer buffer;
  over_instructions(state, [&](const ZoDorov& inst, const Types& types) {
    // Clearing keeps the buffer's capacity, so each instruction is formatted into reused memory.
    buffer.clear();
    fmt::format_to(fmt::appender(buffer), "{}", fmt(inst, types.registry));
  });
}
BENCHMARK(BM_DisplayForm)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zodorov
