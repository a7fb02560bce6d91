// The compile and the load taken apart: each pass of the road timed on its own over one program, so
// a profile can be read per pass and per instruction. The program is the file named by ZV_SOURCE
// (for example the twin of bench/compare: `python3 bench/twin.py 1000000 /tmp/twin`), else the
// generated source of the other benchmarks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/generated_source.hpp"
#include "vozivo/src/compiler.hpp"
#include "zodorov/src/modules/names.hpp"
#include "zodorov/src/modules/parser/parser.hpp"
#include "zodorov/src/modules/verify.hpp"
#include "zodorov/src/types/checker.hpp"

namespace {

struct Program {
  std::string source;
  double instructions = 0;
  zodorov::Module module;
  std::unique_ptr<zodorov::TypeRegistry> registry = std::make_unique<zodorov::TypeRegistry>();
  std::vector<std::uint8_t> bytes;
};

std::shared_ptr<vozivo::InstanceContext> new_instance() {
  auto instance = vozivo::create_instance(vozivo::InstanceCreateInfo{});
  if (!instance) throw std::runtime_error(instance.error().message());
  return std::move(*instance);
}

const Program& program() {
  static const Program built = [] {
    Program p;
    if (const char* path = std::getenv("ZV_SOURCE")) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      p.source = text.str();
    } else {
      p.source = bench::generate_source();
    }
    if (auto parsed = zodorov::parser::extend_module_from_string(p.module, *p.registry, p.source); !parsed)
      throw std::runtime_error("the benchmark's program does not parse");
    for (const auto& [uuid, function] : p.module.functions) {
      for (const auto& [label, block] : function->body)
        p.instructions += double(block.instructions.size() + 1);
      if (!function->type_check(*p.registry))
        throw std::runtime_error("the benchmark's program is ill-typed");
    }
    vozivo::ModuleCompileInfo info;
    info.sources.push_back(
        vozivo::ModuleSourceInfo{vozivo::ModuleSourceType::Assembly, "bench.zv", p.source});
    auto bytes = vozivo::compile_sources(*new_instance(), std::move(info));
    if (!bytes) throw std::runtime_error(bytes.error().message());
    p.bytes = std::move(*bytes);
    return p;
  }();
  return built;
}

void per_instruction(benchmark::State& state) {
  state.counters["ns/instruction"] = benchmark::Counter(
      program().instructions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MB"] = double(bench::peak_rss_kib()) / 1024;
}

// Lexing, the grammar, renumbering, name resolution and the driver's verification.
void BM_Parse(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state) {
    zodorov::Module module;
    zodorov::TypeRegistry registry;
    if (!zodorov::parser::extend_module_from_string(module, registry, p.source)) state.SkipWithError("parse");
  }
  per_instruction(state);
}
// The text is read in parts on threads, and the lexer of a text read whole runs ahead on a thread
// of its own: the wall clock is the measure.
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// In at most as many parts as the argument; 1 reads the text whole.
void BM_ParseInParts(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state) {
    zodorov::Module module;
    zodorov::TypeRegistry registry;
    if (!zodorov::parser::detail::extend_module_from_string_in_parts(module, registry, p.source,
                                                                     std::size_t(state.range(0))))
      state.SkipWithError("parse");
  }
  per_instruction(state);
}
BENCHMARK(BM_ParseInParts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->RangeMultiplier(2)
    ->Range(1, 16)
    ->UseRealTime();

// On as many threads as the argument; 1 is the walk itself.
void BM_Verify(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state)
    if (!p.module.verify(unsigned(state.range(0)))) state.SkipWithError("verify");
  per_instruction(state);
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(8)->UseRealTime();

// Each check its own walk, as the walk above is held to.
void BM_VerifyCheckByCheck(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state)
    if (!zodorov::detail::verify_module_check_by_check(p.module)) state.SkipWithError("verify");
  per_instruction(state);
}
BENCHMARK(BM_VerifyCheckByCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

// Renumbering an already dense function does the whole work and leaves it as it was.
void BM_Renumber(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state)
    for (const auto& [uuid, function] : p.module.functions)
      if (!const_cast<zodorov::Function&>(*function).normalize_ssa()) state.SkipWithError("renumber");
  per_instruction(state);
}
BENCHMARK(BM_Renumber)->Unit(benchmark::kMillisecond)->Iterations(3);

// One step after the other, as the method above is held to.
void BM_RenumberStepByStep(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state)
    for (const auto& [uuid, function] : p.module.functions)
      if (!zodorov::detail::normalize_ssa_step_by_step(const_cast<zodorov::Function&>(*function)))
        state.SkipWithError("renumber");
  per_instruction(state);
}
BENCHMARK(BM_RenumberStepByStep)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TypeCheck(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state)
    for (const auto& [uuid, function] : p.module.functions)
      if (!function->type_check(*p.registry)) state.SkipWithError("type check");
  per_instruction(state);
}
BENCHMARK(BM_TypeCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same checks run ahead on threads (the argument), records and failure as the loop above.
void BM_TypeCheckInOrder(benchmark::State& state) {
  const Program& p = program();
  std::vector<const zodorov::Function*> functions;
  for (const auto& [uuid, function] : p.module.functions) functions.push_back(function.get());
  for (auto _ : state)
    if (!zodorov::type_check_in_order(
            *p.registry, functions, [](std::size_t) {}, unsigned(state.range(0))))
      state.SkipWithError("type check");
  per_instruction(state);
}
BENCHMARK(BM_TypeCheckInOrder)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->UseRealTime();

void BM_Analyze(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state)
    for (const auto& [uuid, function] : p.module.functions)
      benchmark::DoNotOptimize(zodorov::Function::analyze(function));
  per_instruction(state);
}
BENCHMARK(BM_Analyze)->Unit(benchmark::kMillisecond)->Iterations(3);

// The binary form alone, then with compression (the storage's encode).
void BM_Serialize(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state) {
    zodorov::VectorWriter writer;
    if (!p.module.serialize(writer)) state.SkipWithError("serialize");
    benchmark::DoNotOptimize(writer.size());
  }
  per_instruction(state);
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Encode(benchmark::State& state) {
  const Program& p = program();
  auto instance = new_instance();
  vozivo::CompiledModuleStorage storage;
  storage.type_registry = std::make_unique<zodorov::TypeRegistry>();
  if (!zodorov::parser::extend_module_from_string(storage.module, *storage.type_registry, p.source))
    state.SkipWithError("parse");
  for (auto _ : state)
    if (!storage.encode(*instance)) state.SkipWithError("encode");
  per_instruction(state);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(3);

// Decompression, decoding and the check that every stored type is in the stored registry.
void BM_Decode(benchmark::State& state) {
  const Program& p = program();
  auto instance = new_instance();
  for (auto _ : state)
    if (!vozivo::CompiledModuleStorage::decode(*instance, p.bytes)) state.SkipWithError("decode");
  per_instruction(state);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(3);

// Argument 0: the module's own remap (only changing identifiers, on threads); 1: the plain road.
void BM_MergeAndRemap(benchmark::State& state) {
  const Program& p = program();
  std::shared_ptr<vozivo::InstanceContext> instance;
  std::optional<vozivo::CompiledModuleStorage> storage;
  for (auto _ : state) {
    state.PauseTiming();
    storage.reset();  // the previous round's module is freed outside the timing
    instance = new_instance();
    storage = std::move(*vozivo::CompiledModuleStorage::decode(*instance, p.bytes));
    state.ResumeTiming();
    auto map = instance->type_registry().merge_with(*storage->type_registry);
    if (state.range(0) == 0)
      storage->module.remap_types(*map);
    else  // the plain road: each function through the map as merged, on the calling thread
      for (auto& [uuid, function] : storage->module.functions) function->remap_types(*map);
  }
  per_instruction(state);
}
BENCHMARK(BM_MergeAndRemap)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1)->UseRealTime();

// The whole load: decode, merge, remap, verify, type check, analysis.
void BM_Load(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state) {
    auto instance = new_instance();
    if (!vozivo::load_module(instance, p.bytes)) state.SkipWithError("load");
  }
  per_instruction(state);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
