#include "vozivo/src/compiler.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <zstd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/generated_source.hpp"
#include "zodorov/src/modules/function_encoding.hpp"
#include "zodorov/src/modules/instructions/walk.hpp"
#include "zodorov/src/modules/parser/parser.hpp"
#include "zodorov/src/types/encoding.hpp"
#include "zodorov/src/types/registry_testing.hpp"
#include "zodorov/src/utils/debug.hpp"
#include "zodorov/src/utils/threads.hpp"

// Every allocation of this test program is counted, so that a test can see the most memory a step
// held at once. Sizes come from the allocator itself, so frees need no size. Every unaligned form is
// replaced, so that no block crosses between this allocator and another (sanitizers bring their own).
namespace {
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_allocation(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  std::size_t now = live_bytes.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}
void* counted_or_throw(std::size_t size) {
  if (void* block = counted_allocation(size)) return block;
  throw std::bad_alloc();
}
void counted_free(void* block) noexcept {
  if (block == nullptr) return;
  live_bytes.fetch_sub(malloc_usable_size(block));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted_or_throw(size); }
void* operator new[](std::size_t size) { return counted_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void operator delete(void* block) noexcept { counted_free(block); }
void operator delete[](void* block) noexcept { counted_free(block); }
void operator delete(void* block, std::size_t) noexcept { counted_free(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { counted_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { counted_free(block); }

namespace vozivo {
namespace {

/// The most bytes held at once since construction, beyond what was held then.
class PeakAllocation {
 public:
  PeakAllocation() : base_(live_bytes.load()) { peak_bytes.store(base_); }
  std::size_t bytes() const { return peak_bytes.load() - base_; }

 private:
  std::size_t base_;
};

constexpr const char* kSource = R"(define i32 clamp(%n: i32, %p: ptr) {
entry:
  %c: i1 = icmp.eq %n, i32 0
  branch %c, done, loop
loop:
  jump done
done: ret %n
}
)";

constexpr std::string_view kHeaderError =
    "An unknown error occurred: Failed to read compiled module storage header: ";

std::mutex recorded_lock;
std::vector<LogMessageEXT> recorded;

void recording_sink(const InstanceContext&, LogMessageEXT record) {
  std::lock_guard guard(recorded_lock);
  recorded.push_back(std::move(record));
}

/// The records so far, leaving none.
std::vector<LogMessageEXT> take_records() {
  std::lock_guard guard(recorded_lock);
  return std::exchange(recorded, {});
}

std::shared_ptr<InstanceContext> new_instance() {
  auto instance = create_instance(InstanceCreateInfo{});
  if (!instance) throw std::runtime_error(instance.error().message());
  return std::move(*instance);
}

/// A new instance whose records go to `recorded`, which starts empty.
std::shared_ptr<InstanceContext> recorded_instance() {
  auto instance = new_instance();
  instance->set_log_sink(recording_sink);
  take_records();
  return instance;
}

using Sources = std::vector<std::pair<std::optional<std::string>, std::string>>;

std::vector<std::uint8_t> compile(const InstanceContext& instance, const Sources& sources) {
  ModuleCompileInfo info;
  for (const auto& [name, text] : sources)
    info.sources.push_back(ModuleSourceInfo{ModuleSourceType::Assembly, name, text});
  auto bytes = compile_sources(instance, std::move(info));
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return std::move(*bytes);
}

std::vector<std::uint8_t> compile_one(const InstanceContext& instance) {
  return compile(instance, {{"a.asm", kSource}});
}

TEST(Compiler, LoadsFromEightThreadsIntoOneInstanceLoseNothing) {
  auto instance = new_instance();
  const auto bytes = compile_one(*instance);
  instance->set_log_sink(recording_sink);
  take_records();

  constexpr int kThreads = 8, kLoadsEach = 8;
  std::vector<ModuleKey> keys(kThreads * kLoadsEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLoadsEach; ++i) {
        auto key = load_module(instance, bytes);
        ASSERT_TRUE(key) << key.error().message();
        keys[t * kLoadsEach + i] = *key;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::uint32_t> indices;
  for (ModuleKey key : keys) {
    EXPECT_EQ(key.version, 1u);
    indices.insert(key.index);
  }
  EXPECT_EQ(indices.size(), keys.size());
  EXPECT_EQ(*indices.begin(), 1u);
  EXPECT_EQ(*indices.rbegin(), keys.size());

  std::set<std::string> uuids;
  const std::string prefix = "Module with UUID ";
  for (const LogMessageEXT& record : take_records())
    if (record.message.starts_with(prefix)) uuids.insert(record.message.substr(prefix.size(), 36));
  EXPECT_EQ(uuids.size(), keys.size());
  // Every load merged the same three types (i1, i32, ptr): the registry holds each once.
  EXPECT_EQ(instance->type_registry().len(), 3u);
}

/// Stores `function` alone, with an empty registry, and loads the bytes into a new instance.
std::expected<ModuleKey, ZvError> store_and_load(std::shared_ptr<zodorov::Function> function) {
  auto instance = new_instance();
  CompiledModuleStorage storage;
  storage.type_registry = std::make_unique<zodorov::TypeRegistry>();
  storage.module.functions.emplace(function->uuid, std::move(function));
  auto bytes = storage.encode(*instance);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return load_module(instance, *bytes);
}

TEST(Compiler, StoredModuleNamingATypeOutsideItsRegistryIsRejectedCleanly) {
  auto function = std::make_shared<zodorov::Function>(zodorov::Function::make_default());
  zodorov::Typeref stray;
  stray.id.bytes[6] = 0x60;
  stray.id.bytes[15] = 9;
  function->return_type = stray;
  auto loaded = store_and_load(function);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(
      loaded.error().message(),
      std::string(kHeaderError) + "type 00000000-0000-6000-0000-000000000009 is not in the stored registry");
}

TEST(Compiler, StoredInvokeWithAResultButNoTypeIsRejectedCleanly) {
  auto function = std::make_shared<zodorov::Function>(zodorov::Function::make_default());
  function->name = "f";
  zodorov::Invoke call;
  call.function = zodorov::Operand{
      zodorov::AnyConst{zodorov::FunctionPointer{zodorov::InternalFunctionPointer{function->uuid}}}};
  call.dest = zodorov::Name{0};
  zodorov::BasicBlock entry;
  entry.instructions.emplace_back(std::move(call));
  entry.terminator = zodorov::ZvTerminator{zodorov::Trap{}};
  function->body.emplace(zodorov::Label{0}, std::move(entry));
  auto loaded = store_and_load(function);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            std::string(kHeaderError) + "an instruction of function f defines %0 without a type");
}

// ---------------------------------------------------------------------------------------------------
// A program of several sources, compiled, stored and loaded.

// Structs in memory and a counted loop; the second source calls both, the third is a meta-function.
const Sources kProgram = {
    {"lib.zv", R"(define i64 pair_sum(%p: ptr) {
entry:
  %first: ptr = getelementptr {i32, i64}, %p, i64 0, i32 0
  %second: ptr = getelementptr {i32, i64}, %p, i64 0, i32 1
  %a: i32 = load %first, align 4
  %b: i64 = load.acquire %second, align 8
  %wide: i64 = cast.sext %a
  %sum: i64 = iadd.wrap %wide, %b
  ret %sum
}

define i32 sum_below(%n: i32, %limit: i32) {
entry:
  jump loop
loop:
  %i: i32 = phi [i32 0, entry], [%next, body]
  %acc: i32 = phi [i32 0, entry], [%sum, body]
  %done: i1 = icmp.uge %i, %n
  branch %done, exit, body
body:
  %sum: i32 = iadd.wrap %acc, %i
  %next: i32 = iadd.wrap %i, i32 1
  jump loop
exit:
  %over: i1 = icmp.ugt %acc, %limit
  %result: i32 = select %over, %limit, %acc
  ret %result
}
)"},
    {"main.zv", R"(define i32 store_and_sum(%n: i32) {
entry:
  %slot: ptr = alloca i64 2, align 8
  %first: ptr = getelementptr {i32, i64}, %slot, i64 0, i32 0
  store %first, %n, align 4
  %total: i64 = invoke ptr pair_sum, %slot
  %narrow: i32 = cast.trunc %total
  %limit: i32 = invoke ptr sum_below, %narrow, i32 100
  ret %limit
}
)"},
    {std::nullopt, R"(define i64 !bounded(%x: i32) {
entry:
  %small: i1 = icmp.ult %x, i32 10
  !assume %small
  %y: i32 = imul.wrap %x, i32 2
  %ok: i1 = icmp.ult %y, i32 20
  !assert %ok
  %p: fp64 = !prob.prb %ok
  %count: i64 = !analysis.icnt i32 0x40
  ret %count
}
)"},
};

CompiledModuleStorage decoded(std::span<const std::uint8_t> bytes) {
  auto storage = CompiledModuleStorage::decode(*new_instance(), bytes);
  if (!storage) throw std::runtime_error(storage.error().message());
  return std::move(*storage);
}

/// Where each identifier of `from` is in `to`, matched by the type's text: a type's text spells out
/// its members, so equal texts mean equal types.
zodorov::IdMap same_types(const zodorov::TypeRegistry& from, const zodorov::TypeRegistry& to) {
  std::map<std::string, zodorov::Typeref> by_text;
  to.for_each([&](const zodorov::Typeref& ref, const zodorov::AnyType&) {
    by_text.emplace(fmt::format("{}", to.fmt(ref)), ref);
  });
  zodorov::IdMap map;
  from.for_each([&](const zodorov::Typeref& ref, const zodorov::AnyType&) {
    map.emplace(ref, by_text.at(fmt::format("{}", from.fmt(ref))));
  });
  return map;
}

struct Expected {
  LogLevelEXT level;
  std::string message;
  std::string_view file;
};

void expect_records(const std::vector<LogMessageEXT>& records, const std::vector<Expected>& expected) {
  std::vector<std::string> messages;
  for (const auto& record : records) messages.push_back(record.message);
  ASSERT_EQ(records.size(), expected.size()) << fmt::format("{}", fmt::join(messages, "\n"));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const LogMessageEXT& record = records[i];
    std::string message = record.message;
    // A module's UUID is new at every load.
    if (auto star = expected[i].message.find('*'); star != std::string::npos && message.size() >= star + 36)
      message.replace(star, 36, "*");
    EXPECT_EQ(message, expected[i].message) << "record " << i;
    EXPECT_EQ(record.level, expected[i].level) << record.message;
    EXPECT_EQ(record.file, expected[i].file) << record.message;
    EXPECT_EQ(record.module,
              expected[i].file.starts_with("vozivo/src/base") ? "vozivo::base" : "vozivo::compiler");
  }
}

TEST(Compiler, ProgramOfSeveralSourcesRoundTripsWithEveryRecordInOrder) {
  constexpr std::string_view kCompiler = "vozivo/src/compiler.cpp", kBase = "vozivo/src/base/mod.cpp";
  auto compiling = recorded_instance();
  const auto bytes = compile(*compiling, kProgram);
  const auto compile_records = take_records();

  // What compile stored reads back whole: written again, it gives the same bytes.
  CompiledModuleStorage compiled = decoded(bytes);
  ASSERT_EQ(compiled.module.functions.size(), 4u);
  EXPECT_EQ(compiled.sources, (std::vector<std::string>{"lib.zv", "main.zv"}));
  EXPECT_EQ(compiled.encode(*compiling), bytes);
  // So does the writer that lets go of each body once written, as compile does.
  CompiledModuleStorage released = decoded(bytes);
  EXPECT_EQ(released.encode_releasing(*compiling), bytes);
  for (const auto& [uuid, function] : released.module.functions) EXPECT_TRUE(function->body.empty());
  take_records();

  const std::vector<std::string> names = function_display_names(compiled.module);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"pair_sum", "sum_below", "store_and_sum", "bounded"}));
  std::vector<Expected> expected = {
      {LogLevelEXT::Trace, R"(Compiling source "lib.zv")", kCompiler},
      {LogLevelEXT::Trace, R"(Compiling source "main.zv")", kCompiler},
      {LogLevelEXT::Trace, R"(Compiling source "<unnamed>")", kCompiler},
      {LogLevelEXT::Trace, "Verifying compiled module", kCompiler},
      {LogLevelEXT::Trace, "Type checking compiled module", kCompiler},
  };
  for (const auto& name : names)
    expected.push_back({LogLevelEXT::Trace, "Type checking function '" + name + "'", kCompiler});
  const std::string name_list = fmt::format("{}", zodorov::debug_list(names));
  expected.push_back(
      {LogLevelEXT::Trace, "Serializing compiled module storage (module has 4 functions)", kCompiler});
  expected.push_back(
      {LogLevelEXT::Info, "Compiled successful, module has 4 functions: " + name_list, kCompiler});
  expected.push_back({LogLevelEXT::Info,
                      fmt::format("Produced {} bytes of compiled module storage", bytes.size()), kCompiler});
  expect_records(compile_records, expected);

  auto loading = recorded_instance();
  auto key = load_module(loading, bytes);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(fmt::format("{}", *key), "ModuleKey(1v1)");
  expected = {
      {LogLevelEXT::Trace, fmt::format("Deserializing compiled module storage ({} bytes)", bytes.size()),
       kCompiler},
      {LogLevelEXT::Trace, fmt::format("Loaded compiled module with 4 functions from {} bytes", bytes.size()),
       kCompiler},
      {LogLevelEXT::Trace, "Module originally compiled from: lib.zv, main.zv", kCompiler},
      {LogLevelEXT::Trace,
       fmt::format("Merging type registry ({} types) into instance's registry (0 types)",
                   compiled.type_registry->len()),
       kCompiler},
      {LogLevelEXT::Trace, "Verifying module before adding to instance", kBase},
  };
  for (const auto& name : names)
    expected.push_back({LogLevelEXT::Trace, "Type checking function '" + name + "'", kBase});
  expected.push_back(
      {LogLevelEXT::Info, "Module with UUID * added to instance. Contains functions: " + name_list, kBase});
  expected.push_back(
      {LogLevelEXT::Trace, "ModuleContext inserted into InstanceContext with key ModuleKey(1v1)", kBase});
  expect_records(take_records(), expected);

  // The module as an instance holds it: its types are the instance's, and it is the compiled program.
  auto instance = new_instance();
  CompiledModuleStorage stored = decoded(bytes);
  auto map = instance->type_registry().merge_with(*stored.type_registry);
  ASSERT_TRUE(map);
  stored.module.remap_types(*map);
  zodorov::Module loaded = stored.module;  // shares the functions that the instance will hold
  ASSERT_TRUE(InstanceContext::add_module(instance, std::move(stored.module)));
  compiled.module.remap_types(same_types(*compiled.type_registry, instance->type_registry()));
  EXPECT_EQ(loaded, compiled.module);
}

// Identifiers carry the wall-clock time, which may step back between any two readings. Whatever it
// does, every road that registers types (a short text read whole, a long one read in parts, the
// merge of a load into an instance) takes members before the types that use them, and the stored
// clock sequences are those of a clock that never steps back.
TEST(Compiler, AClockSteppingBackChangesNoStoredSequenceAndEveryModuleLoads) {
  std::string long_text;
  for (int f = 0; long_text.size() < (std::size_t{600} << 10); ++f) {
    const std::string type =
        fmt::format("{{i{}, [{} x {{i{}, ptr}}]}}", f % 64 + 1, f / 64 % 8 + 1, f % 64 + 1);
    long_text += fmt::format("define {} h{}() {{\nentry:\n  ret {} undef\n}}\n", type, f, type);
  }
  const auto sequences = [](const zodorov::TypeRegistry& registry) {
    std::vector<std::string> types;
    registry.for_each([&](const zodorov::Typeref& ref, const zodorov::AnyType&) {
      types.push_back(fmt::format("{} #{}", registry.fmt(ref), zodorov::testing::clock_sequence(ref)));
    });
    std::sort(types.begin(), types.end());
    return types;
  };
  for (const std::string& text : {std::string(kSource), long_text}) {
    const auto steady = sequences(*decoded(compile(*new_instance(), {{"a.zv", text}})).type_registry);
    zodorov::testing::ClockSteppingBack clock;
    auto instance = new_instance();
    const std::vector<std::uint8_t> bytes = compile(*instance, {{"a.zv", text}});
    const CompiledModuleStorage storage = decoded(bytes);
    EXPECT_TRUE(zodorov::testing::members_registered(*storage.type_registry));
    EXPECT_EQ(sequences(*storage.type_registry), steady);
    for (int load = 0; load < 2; ++load) {
      auto loaded = load_module(instance, bytes);
      ASSERT_TRUE(loaded) << loaded.error().message();
    }
    EXPECT_TRUE(zodorov::testing::members_registered(instance->type_registry()));
    EXPECT_EQ(instance->type_registry().len(), storage.type_registry->len());
  }
}

// ---------------------------------------------------------------------------------------------------
// With no thread to be had.

/// What a compile or a load came to: its error, and its records' levels, files and texts. A
/// loaded module's UUID is new at every load. A compile draws new identifiers every time and
/// checks the functions in their order, so that its records can be compared with another
/// compile's, those of single functions are left out and function names are blanked.
struct Outcome {
  std::string error;
  std::vector<std::string> records;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::vector<std::string> texts_of(const std::vector<LogMessageEXT>& records, bool compiled) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"),
      name("\"f[0-9]+\""), size("Produced [0-9]+ bytes");
  std::vector<std::string> texts;
  for (const LogMessageEXT& record : records) {
    std::string text = fmt::format("{} {} {}", record.level, record.file.value_or(""), record.message);
    if (compiled) {
      if (record.message.starts_with("Type checking function '")) continue;
      text = std::regex_replace(std::regex_replace(text, name, "f"), size, "Produced * bytes");
    }
    texts.push_back(std::regex_replace(text, uuid, "*"));
  }
  return texts;
}

std::pair<Outcome, std::vector<std::uint8_t>> compiled(const std::string& text) {
  auto instance = recorded_instance();
  ModuleCompileInfo info;
  info.sources.push_back(ModuleSourceInfo{ModuleSourceType::Assembly, "long.zv", text});
  auto bytes = compile_sources(*instance, std::move(info));
  Outcome outcome{bytes ? "" : bytes.error().message(), texts_of(take_records(), true)};
  return {outcome, bytes ? *bytes : std::vector<std::uint8_t>{}};
}

Outcome loaded(std::span<const std::uint8_t> bytes) {
  auto instance = recorded_instance();
  auto key = load_module(instance, bytes);
  return Outcome{key ? "" : key.error().message(), texts_of(take_records(), false)};
}

/// `bytes` written again under the identifiers of `like`, the storage of the same program compiled
/// apart: types matched by their text, functions by their name.
std::vector<std::uint8_t> under_identifiers_of(std::span<const std::uint8_t> bytes,
                                               CompiledModuleStorage& like) {
  CompiledModuleStorage storage = decoded(bytes);
  storage.module.remap_types(same_types(*storage.type_registry, *like.type_registry));
  std::map<std::string, zodorov::Uuid> by_name;
  for (const auto& [uuid, function] : like.module.functions) by_name.emplace(*function->name, uuid);
  std::map<zodorov::Uuid, zodorov::Uuid> renamed;
  for (const auto& [uuid, function] : storage.module.functions)
    renamed.emplace(uuid, by_name.at(*function->name));
  auto rename = [&](zodorov::Operand& operand) {
    auto* constant = std::get_if<zodorov::AnyConst>(&operand);
    auto* pointer = constant != nullptr ? std::get_if<zodorov::FunctionPointer>(constant) : nullptr;
    auto* internal = pointer != nullptr ? std::get_if<zodorov::InternalFunctionPointer>(pointer) : nullptr;
    if (internal != nullptr) internal->uuid = renamed.at(internal->uuid);
  };
  zodorov::FunctionMap functions;
  for (auto& [uuid, function] : storage.module.functions) {
    function->uuid = renamed.at(uuid);
    for (auto& [label, block] : function->body) {
      for (zodorov::ZoDorov& inst : block.instructions) zodorov::for_each_operand(inst, rename);
      zodorov::for_each_operand(block.terminator, rename);
    }
    functions.emplace(function->uuid, function);
  }
  storage.module.functions = std::move(functions);
  storage.type_registry.swap(like.type_registry);
  auto written = storage.encode(*new_instance());
  storage.type_registry.swap(like.type_registry);
  if (!written) throw std::runtime_error(written.error().message());
  return *written;
}

TEST(Compiler, WithNoThreadToBeHadCompileAndLoadComeOutAsOnThreads) {
  // Long enough for every road that starts a thread: a text read in parts (from 512 KiB), passes
  // on threads (from 4,096 instructions), a body compressed aside and decompressed ahead (from
  // 256 KiB and 1 MiB of body); a text read whole, with its lexer ahead, when it is shorter than
  // 512 KiB but longer than a token chunk, or when a part of it does not read.
  auto program = [](int functions) {
    std::mt19937_64 rng(42);
    std::string text;
    for (int n = 0; n < functions; ++n) bench::write_function(text, n, rng);
    return text;
  };
  const std::string long_text = program(500), shorter = program(60);
  ASSERT_GT(long_text.size(), 1'500'000u);
  ASSERT_LT(shorter.size(), 512'000u);
  const std::string texts[] = {
      long_text, shorter,
      long_text + "define i32 late(%a: i64) {\nentry:\n  ret %a\n}\n",  // a type error
      long_text + "define i32 late(%a: i64) {\nentry:\n  ret\n",        // cut short
  };
  auto [good, good_bytes] = compiled(long_text);
  ASSERT_EQ(good.error, "");
  CompiledModuleStorage stored = decoded(good_bytes);
  for (const std::string& text : texts) {
    const auto [on_threads, bytes] = compiled(text);
    zodorov::RefuseThreads refuse;
    const auto [in_line, bytes_in_line] = compiled(text);
    EXPECT_GT(refuse.refused(), 0u);
    EXPECT_EQ(in_line, on_threads) << text.size();
    EXPECT_EQ(bytes.empty(), bytes_in_line.empty());
    if (!bytes.empty()) {
      EXPECT_TRUE(under_identifiers_of(bytes, stored) == under_identifiers_of(bytes_in_line, stored));
    }
  }
  EXPECT_TRUE(under_identifiers_of(good_bytes, stored) == good_bytes);
  EXPECT_NE(compiled(texts[2]).first.error, "");
  EXPECT_NE(compiled(texts[3]).first.error, "");

  // The same bytes written again, and loaded whole, damaged late in the frame, or cut short there.
  {
    zodorov::RefuseThreads refuse;
    auto written = stored.encode(*new_instance());
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written == good_bytes);
    EXPECT_GT(refuse.refused(), 0u);
  }
  // A damaged byte may fall where the frame, which has no checksum, cannot tell (a literal that
  // still decodes): such bytes load or fail, alike on threads and in line. Cut short, they fail.
  std::vector<std::uint8_t> damaged = good_bytes;
  damaged[damaged.size() * 3 / 4] ^= 0x5A;
  const std::vector<std::uint8_t> cut(good_bytes.begin(), good_bytes.begin() + good_bytes.size() * 3 / 4);
  for (const auto& bytes : {good_bytes, damaged, cut}) {
    const Outcome on_threads = loaded(bytes);
    zodorov::RefuseThreads refuse;
    EXPECT_EQ(loaded(bytes), on_threads) << bytes.size();
    EXPECT_GT(refuse.refused(), 0u);
  }
  EXPECT_EQ(loaded(good_bytes).error, "");
  EXPECT_NE(loaded(cut).error, "");
}

// ---------------------------------------------------------------------------------------------------
// Hostile storage: bodies far larger than their frame, damaged frames.

/// A zstd frame built block by block, so that a few kilobytes can stand for gigabytes of body: raw
/// blocks carry bytes as given, RLE blocks repeat one byte.
class Frame {
 public:
  Frame& raw(std::span<const std::uint8_t> bytes) {
    block(0, bytes.size(), false);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Frame& repeat(std::uint8_t byte, std::uint64_t count) {
    for (; count > 0; count -= std::min(count, kMaxBlock)) {
      block(1, std::min(count, kMaxBlock), false);
      bytes_.push_back(byte);
    }
    return *this;
  }
  /// The frame, closed by an empty last block.
  std::vector<std::uint8_t> end() {
    block(0, 0, true);
    return bytes_;
  }

 private:
  static constexpr std::uint64_t kMaxBlock = 128 * 1024;
  void block(std::uint8_t type, std::uint64_t size, bool last) {
    std::uint32_t header = static_cast<std::uint32_t>(size << 3 | type << 1 | (last ? 1 : 0));
    for (int i = 0; i < 3; ++i) bytes_.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
  }
  // The magic, then a header without content size or checksum and a window of 128 KiB (a block's
  // largest size).
  static constexpr std::array<std::uint8_t, 6> kHeader = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x38};
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(kHeader.begin(), kHeader.end());
};

/// Storage bytes: a valid header for this engine, then `frame`.
std::vector<std::uint8_t> storage_around(std::span<const std::uint8_t> frame) {
  std::string_view header("\x7FZVMODIR=0.1.2\0", 15);
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

/// The decode failure's text after the common prefix, checking that the Error record says the same.
std::string decode_failure(std::span<const std::uint8_t> bytes, std::size_t max_body,
                           std::size_t max_memory = CompiledModuleStorage::max_load_bytes) {
  auto instance = recorded_instance();
  auto storage = CompiledModuleStorage::decode(*instance, bytes, max_body, max_memory);
  if (storage) return "decoded";
  auto records = take_records();
  std::string text = storage.error().message();
  if (records.empty()) return "no record";
  EXPECT_EQ(records.back().level, LogLevelEXT::Error);
  EXPECT_EQ("An unknown error occurred: " + records.back().message, text);
  EXPECT_TRUE(text.starts_with(kHeaderError)) << text;
  return text.substr(std::min(text.size(), kHeaderError.size()));
}

std::vector<std::uint8_t> bytes_of(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}
std::vector<std::uint8_t> zeros(std::size_t count) { return std::vector<std::uint8_t>(count, 0); }
std::vector<std::uint8_t> ones(std::size_t count) { return std::vector<std::uint8_t>(count, 0xFF); }

TEST(Storage, BodiesLargerThanTheLimitOrThanTheirBytesFailWithinBoundedMemory) {
  constexpr std::size_t kMiB = 1 << 20;
  // All-zero bytes read as valid records: an empty source name, an `iadd` of registers, a registry
  // entry `i0` under the zero identifier (the same entry again and again).
  const auto one_function_one_block = bytes_of(
      {zeros(4), {1, 0, 0, 0}, zeros(16), zeros(16), {0}, zeros(4), {0}, {1, 0, 0, 0}, zeros(4), zeros(4)});
  const auto empty_module_then_registry = zeros(12);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> prefix;
    std::uint64_t zero_bytes;  // after the prefix
    std::size_t max_body;
    std::string message;
    std::size_t peak;  // bytes allocated at most
  };
  const Case cases[] = {
      {"source names: 2^32 - 1 of them", ones(4), 64 * kMiB, kMiB,
       "Module storage body exceeds 1048576 bytes", 16 * kMiB},
      {"instructions of one block: 2^32 - 1 of them", bytes_of({one_function_one_block, ones(4)}), 64 * kMiB,
       kMiB, "Module storage body exceeds 1048576 bytes", 32 * kMiB},
      {"registry entries: 2^64 - 1 of them", bytes_of({empty_module_then_registry, ones(8)}),
       std::uint64_t{1} << 30, CompiledModuleStorage::max_body_bytes,
       "Module storage body exceeds 268435456 bytes", kMiB},
      // Counts that the bytes behind them do not back.
      {"source names, none there", ones(4), 0, CompiledModuleStorage::max_body_bytes,
       "Unexpected length of input", kMiB},
      {"a source name of 2^32 - 1 bytes, three there", bytes_of({{1, 0, 0, 0}, ones(4), {'a', 'b', 'c'}}), 0,
       CompiledModuleStorage::max_body_bytes, "Unexpected length of input", 2 * kMiB},
      {"blocks, none there",
       bytes_of({zeros(4), {1, 0, 0, 0}, zeros(16), zeros(16), {0}, zeros(4), {0}, ones(4)}), 0,
       CompiledModuleStorage::max_body_bytes, "Unexpected length of input", kMiB},
      {"registry entries, none there", bytes_of({empty_module_then_registry, ones(8)}), 0,
       CompiledModuleStorage::max_body_bytes, "Unexpected length of input", kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = storage_around(Frame().raw(c.prefix).repeat(0, c.zero_bytes).end());
    EXPECT_LT(bytes.size(), 150 * 1024u);
    PeakAllocation allocation;
    EXPECT_EQ(decode_failure(bytes, c.max_body), c.message);
    EXPECT_LT(allocation.bytes(), c.peak);
  }
}

/// A zstd frame of `prefix` and then `pattern` `count` times: the compressor stores the repeats as a
/// few long matches per block, so a frame of some kilobytes stands for hundreds of megabytes of body.
std::vector<std::uint8_t> repeating_frame(std::span<const std::uint8_t> prefix,
                                          std::span<const std::uint8_t> pattern, std::uint64_t count) {
  std::vector<std::uint8_t> frame;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  auto feed = [&](std::span<const std::uint8_t> bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    for (;;) {
      const std::size_t used = frame.size();
      frame.resize(used + ZSTD_CStreamOutSize());
      ZSTD_outBuffer output{frame.data() + used, ZSTD_CStreamOutSize(), 0};
      const std::size_t remaining = ZSTD_compressStream2(context.get(), &output, &input, mode);
      frame.resize(used + output.pos);
      ASSERT_FALSE(ZSTD_isError(remaining)) << ZSTD_getErrorName(remaining);
      if (mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size) return;
    }
  };
  feed(prefix, ZSTD_e_continue);
  const std::uint64_t per_chunk = std::max<std::size_t>(1, (std::size_t{1} << 16) / pattern.size());
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t i = 0; i < std::min(count, per_chunk); ++i)
    chunk.insert(chunk.end(), pattern.begin(), pattern.end());
  for (std::uint64_t left = count; left > 0; left -= std::min(left, per_chunk))
    feed(std::span(chunk).first(std::min(left, per_chunk) * pattern.size()), ZSTD_e_continue);
  feed({}, ZSTD_e_end);
  return frame;
}

TEST(Storage, NoBodyMakesALoadHoldMoreThanItsMemoryBudget) {
  // Shapes whose records are larger in memory than in bytes, each repeated until the body would pass
  // the body limit; all-zero fields read as valid records.
  const std::uint64_t kBody = CompiledModuleStorage::max_body_bytes;
  const auto function_header = [](std::vector<std::uint8_t> body_count) {
    // uuid, no name, no parameters, no return type, then the blocks
    return bytes_of({zeros(16), {0}, zeros(4), {0}, body_count});
  };
  const auto function_tail = bytes_of({{0}, {0}, zeros(4), {0}, {0}});  // visibility ... reserved id
  const auto one_function = bytes_of({zeros(4), {1, 0, 0, 0}, zeros(16)});
  const auto one_block = zeros(8);  // key and label 0
  const auto empty_module = zeros(8);
  const auto getelementptr = bytes_of({{24}, zeros(36), zeros(5)});  // dest, two types, base register
  struct Case {
    const char* what;
    std::vector<std::uint8_t> prefix;
    std::vector<std::uint8_t> pattern;
    std::string message;
  };
  const std::string over_budget = "Decoded records exceed the memory budget of 1073741824 bytes";
  const Case cases[] = {
      {"source names: empty ones", ones(4), zeros(4), over_budget},
      {"blocks: key, label, no instructions, trap", bytes_of({one_function, function_header(ones(4))}),
       bytes_of({zeros(12), {3}}), over_budget},
      {"instructions: an assertion on a register",
       bytes_of({one_function, function_header({1, 0, 0, 0}), one_block, ones(4)}),
       {31, 0, 0, 0, 0, 0},
       over_budget},
      {"operands: registers indexing one getelementptr",
       bytes_of(
           {one_function, function_header({1, 0, 0, 0}), one_block, {1, 0, 0, 0}, getelementptr, ones(4)}),
       zeros(5), over_budget},
      {"functions: all fields empty", bytes_of({zeros(4), ones(4)}),
       bytes_of({zeros(16), function_header(zeros(4)), function_tail}), over_budget},
      {"external functions: all fields empty", bytes_of({zeros(4), zeros(4), ones(4)}), zeros(42),
       over_budget},
      // Members are no larger in memory than stored: the body limit comes first.
      {"types: members of one struct",
       bytes_of({zeros(4), empty_module, {1}, zeros(7), zeros(16), {2}, ones(4)}), zeros(16),
       "Module storage body exceeds 268435456 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = storage_around(repeating_frame(c.prefix, c.pattern, kBody / c.pattern.size() + 1));
    EXPECT_LT(bytes.size(), 64 * 1024u);
    PeakAllocation allocation;
    EXPECT_EQ(decode_failure(bytes, kBody), c.message);
    EXPECT_LT(allocation.bytes(), CompiledModuleStorage::max_load_bytes);
  }
}

TEST(Storage, WriterAndReaderShareTheBodyLimit) {
  auto instance = recorded_instance();
  CompiledModuleStorage storage;
  storage.sources = {"a.asm"};
  storage.type_registry = std::make_unique<zodorov::TypeRegistry>();
  constexpr std::size_t kBody = 4 + 4 + 5 + 4 + 4 + 8;  // names, functions, external functions, registry

  auto too_large = storage.encode(*instance, kBody - 1);
  ASSERT_FALSE(too_large);
  const std::string written =
      "Failed to serialize compiled module storage header: Module storage body exceeds 28 bytes";
  EXPECT_EQ(too_large.error().message(), "An unknown error occurred: " + written);
  EXPECT_EQ(take_records().back().message, written);

  auto bytes = storage.encode(*instance, kBody);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(decode_failure(*bytes, kBody), "decoded");
  EXPECT_EQ(decode_failure(*bytes, kBody - 1), "Module storage body exceeds 28 bytes");

  // At the limit, a body that stops is short, not too large; what follows the records is never read.
  const std::vector<std::uint8_t> body =
      bytes_of({{1, 0, 0, 0, 5, 0, 0, 0, 'a', '.', 'a', 's', 'm'}, zeros(16)});
  EXPECT_EQ(decode_failure(storage_around(Frame().raw(std::span(body).first(kBody - 1)).end()), kBody - 1),
            "Unexpected length of input");
  EXPECT_EQ(decode_failure(storage_around(Frame().raw(body).repeat(7, 1 << 20).end()), kBody), "decoded");
}

// ---------------------------------------------------------------------------------------------------
// The writer charges what a load of its bytes will hold, so that a compile never reports storage that
// no load could hold.

/// Storage of a module written as assembly text, parsed and verified but not type-checked: the
/// shapes below need only be well formed.
CompiledModuleStorage parsed(const std::string& text) {
  CompiledModuleStorage storage;
  storage.type_registry = std::make_unique<zodorov::TypeRegistry>();
  if (auto result = zodorov::parser::extend_module_from_string(storage.module, *storage.type_registry, text);
      !result)
    throw std::runtime_error(fmt::format("{}", result.error()));
  return storage;
}

/// `line(i)` for each `i` below `count`, one after another.
std::string repeated(std::size_t count, const std::function<std::string(std::size_t)>& line) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += line(i);
  return text;
}

/// Modules of `count` records of a shape that is larger in memory than stored: the shapes of
/// `NoBodyMakesALoadHoldMoreThanItsMemoryBudget`, as real modules.
struct Shape {
  const char* what;
  std::function<CompiledModuleStorage(std::size_t count)> build;
};
const Shape kShapes[] = {
    {"source names: empty ones",
     [](std::size_t count) {
       CompiledModuleStorage storage = parsed("");
       storage.sources.assign(count, "");
       return storage;
     }},
    {"functions: empty ones",
     [](std::size_t count) {
       return parsed(repeated(
           count, [](std::size_t i) { return fmt::format("define void a{}() {{ entry: ret void }}\n", i); }));
     }},
    {"external functions: all fields empty",
     [](std::size_t count) {
       CompiledModuleStorage storage = parsed("");
       for (std::size_t i = 0; i < count; ++i) {
         zodorov::ExternalFunction external;
         external.uuid = zodorov::Uuid::new_v4();
         storage.module.external_functions.emplace(external.uuid, external);
       }
       return storage;
     }},
    {"blocks: one jump each",
     [](std::size_t count) {
       return parsed(
           "define void f() {\nentry:\n  jump b0\n" +
           repeated(count, [](std::size_t i) { return fmt::format("b{}:\n  jump b{}\n", i, i + 1); }) +
           fmt::format("b{}:\n  ret void\n}}\n", count));
     }},
    {"instructions: an assertion on a register",
     [](std::size_t count) {
       return parsed("define void !g(%c: i1) {\nentry:\n" +
                     repeated(count, [](std::size_t) { return "  !assert %c\n"; }) + "  ret void\n}\n");
     }},
    {"operands: registers indexing one getelementptr",
     [](std::size_t count) {
       return parsed("define void f(%p: ptr, %i: i64) {\nentry:\n  %q: ptr = getelementptr i8, %p" +
                     repeated(count, [](std::size_t) { return ", %i"; }) + "\n  ret void\n}\n");
     }},
    {"types: members of one struct",
     [](std::size_t count) {
       return parsed("define void f(%p: ptr) {\nentry:\n  %q: ptr = getelementptr {i8" +
                     repeated(count, [](std::size_t) { return ", i16"; }) + "}, %p, i64 0\n  ret void\n}\n");
     }},
};

CompiledModuleStorage stored_twin(int copies);

/// The most that writing the body of `storage` charges, and the most that reading it back charges.
std::pair<std::size_t, std::size_t> body_peaks(CompiledModuleStorage& storage, bool releasing) {
  zodorov::VectorWriter writer;
  auto written = [&]() -> zodorov::IoResult<void> {
    ZV_TRY(zodorov::encode(writer, storage.sources));
    ZV_TRY(releasing ? storage.module.serialize_releasing(writer) : storage.module.serialize(writer));
    return zodorov::encode(writer, *storage.type_registry);
  }();
  if (!written) throw std::runtime_error(zodorov::text_of(written.error()));
  zodorov::SpanReader reader(writer.bytes());
  auto read = [&]() -> zodorov::IoResult<void> {
    ZV_TRY(zodorov::decode<std::vector<std::string>>(reader));
    ZV_TRY(zodorov::Module::deserialize_reader(reader));
    ZV_TRY(zodorov::decode<std::unique_ptr<zodorov::TypeRegistry>>(reader));
    return {};
  }();
  if (!read) throw std::runtime_error(zodorov::text_of(read.error()));
  EXPECT_EQ(reader.position(), writer.size());
  return {writer.budget().peak(), reader.budget().peak()};
}

TEST(Storage, WritingChargesWhatReadingChargesAtItsPeak) {
  std::vector<std::pair<std::string, std::function<CompiledModuleStorage()>>> modules = {
      {"the program of several sources", [] { return decoded(compile(*new_instance(), kProgram)); }},
      {"the program of an earlier build", [] { return stored_twin(1); }},
      {"a source name of 5 MiB (a string that grows four times)",
       [] {
         CompiledModuleStorage storage = parsed("");
         storage.sources = {std::string(5 << 20, 'a'), "b"};
         return storage;
       }},
      {"wide integers, and wildcard numbers",
       [] {
         CompiledModuleStorage storage = parsed(
             "define i128 f(%x: i128) {\nentry:\n  %y: i128 = iadd.wrap %x, i128 "
             "170141183460469231731687303715884105727\n  %z: i128 = imul.wrap %y, i128 "
             "-18446744073709551617\n  ret %z\n}\n");
         storage.module.functions.begin()->second->wildcard_types = {0, 1, 7, 300};
         return storage;
       }},
  };
  for (const Shape& shape : kShapes)
    for (std::size_t count : {1, 3000})
      modules.emplace_back(fmt::format("{}: {}", shape.what, count),
                           [&shape, count] { return shape.build(count); });
  for (const auto& [what, build] : modules) {
    SCOPED_TRACE(what);
    for (bool releasing : {false, true}) {
      CompiledModuleStorage storage = build();
      const auto [written, read] = body_peaks(storage, releasing);
      EXPECT_EQ(written, read);
    }
  }
}

TEST(Storage, WhatTheWriterAcceptsUnderAMemoryBudgetLoadsUnderIt) {
  // The decompressor takes 9 MiB of the budget: this leaves 3 MiB for records.
  constexpr std::size_t kBudget = std::size_t{12} << 20;
  const std::string over_budget = "Loading these records would exceed the memory budget of 12582912 bytes";
  auto instance = recorded_instance();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.what);
    auto written = [&](std::size_t count) {
      return shape.build(count).encode(*instance, CompiledModuleStorage::max_body_bytes, kBudget);
    };
    // The largest module of the shape that the writer accepts: doubling, then halving the gap.
    std::size_t accepted = 1, refused = 2;
    ASSERT_TRUE(written(accepted));
    while (written(refused)) {
      accepted = refused;
      refused *= 2;
      ASSERT_LT(refused, kBudget / 8) << "the writer refuses nothing";
    }
    while (refused - accepted > 1) {
      const std::size_t middle = accepted + (refused - accepted) / 2;
      (written(middle) ? accepted : refused) = middle;
    }
    const auto largest = written(accepted);
    ASSERT_TRUE(largest);
    EXPECT_EQ(decode_failure(*largest, CompiledModuleStorage::max_body_bytes, kBudget), "decoded");

    take_records();
    const auto over = written(refused);
    ASSERT_FALSE(over);
    const std::string message = "Failed to serialize compiled module storage header: " + over_budget;
    EXPECT_EQ(over.error().message(), "An unknown error occurred: " + message);
    EXPECT_EQ(take_records().back().message, message);
    // The writer refuses no more than a load would: the one record more does not load either.
    const auto unlimited = shape.build(refused).encode(*instance);
    ASSERT_TRUE(unlimited);
    EXPECT_EQ(decode_failure(*unlimited, CompiledModuleStorage::max_body_bytes, kBudget),
              "Decoded records exceed the memory budget of 12582912 bytes");
  }
}

TEST(Storage, DamagedFramesFailWithTheDecompressorsText) {
  auto instance = new_instance();
  const auto good = compile(*instance, kProgram);
  const std::size_t frame = 15;  // where the frame starts, after "\x7FZVMODIR=0.1.2\0"
  auto damaged = [&](auto change) {
    auto bytes = good;
    change(bytes);
    return bytes;
  };
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {damaged([&](auto& b) { b[frame] ^= 0xFF; }), "Unknown frame descriptor"},
      {damaged([&](auto& b) { b.resize(frame); }), "Unexpected length of input"},
      {damaged([&](auto& b) { b.resize(b.size() / 2); }), "Unexpected length of input"},
      // a reserved bit of the frame header, windows of 2^41 and 2^24 bytes, a block of the reserved type
      {storage_around(std::vector<std::uint8_t>{0x28, 0xB5, 0x2F, 0xFD, 0x08, 0x38, 0x01, 0, 0}),
       "Unsupported frame parameter"},
      {storage_around(std::vector<std::uint8_t>{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xF8, 0x01, 0, 0}),
       "Frame requires too much memory for decoding"},
      {storage_around(std::vector<std::uint8_t>{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x70, 0x01, 0, 0}),
       "Frame requires too much memory for decoding"},
      {storage_around(std::vector<std::uint8_t>{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x38, 0x07, 0, 0}),
       "Data corruption detected"},
  };
  for (const auto& [bytes, message] : cases)
    EXPECT_EQ(decode_failure(bytes, CompiledModuleStorage::max_body_bytes), message);
}

TEST(Storage, StorageWrittenByAnEarlierBuildIsWrittenAgainByteForByte) {
  // The frame that an earlier build compiled from `bench/twin.py 6000`: a body of several
  // compression blocks, so that how records are buffered on the way into the compressor shows.
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/data/twin6000.zst", std::ios::binary);
  const std::vector<std::uint8_t> frame((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  ASSERT_GT(frame.size(), 30'000u);
  const auto bytes = storage_around(frame);
  CompiledModuleStorage storage = decoded(bytes);
  EXPECT_EQ(storage.module.functions.size(), 60u);
  auto written = storage.encode(*new_instance());
  ASSERT_TRUE(written);
  EXPECT_TRUE(*written == bytes);  // not EXPECT_EQ: a failure would print 38 kB twice
}

/// The program stored by an earlier build, `copies` times over (copies under new identifiers).
CompiledModuleStorage stored_twin(int copies) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/data/twin6000.zst", std::ios::binary);
  const std::vector<std::uint8_t> frame((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  CompiledModuleStorage storage = decoded(storage_around(frame));
  const auto originals = storage.module.functions;
  for (int copy = 1; copy < copies; ++copy) {
    for (const auto& [uuid, function] : originals) {
      auto again = std::make_shared<zodorov::Function>(*function);
      again->uuid = zodorov::Uuid::new_v4();
      storage.module.functions.emplace(again->uuid, std::move(again));
    }
  }
  return storage;
}

TEST(Storage, CompressingAsideWritesTheBytesOfCompressingInLine) {
  // A body of several chunks.
  CompiledModuleStorage storage = stored_twin(16);
  auto instance = new_instance();
  const auto aside = storage.encode(*instance, CompiledModuleStorage::max_body_bytes,
                                    CompiledModuleStorage::max_load_bytes, true);
  const auto in_line = storage.encode(*instance, CompiledModuleStorage::max_body_bytes,
                                      CompiledModuleStorage::max_load_bytes, false);
  ASSERT_TRUE(aside && in_line);
  zodorov::VectorWriter body;
  ASSERT_TRUE(storage.module.serialize(body));
  EXPECT_GT(body.size(), 3'000'000u);
  EXPECT_TRUE(*aside == *in_line);
  EXPECT_EQ(decoded(*aside).module, storage.module);

  // A limit passed half-way fails the same way, with the chunks before it still being compressed.
  const std::size_t limit = 1'500'000;
  const auto over_aside = storage.encode(*instance, limit, CompiledModuleStorage::max_load_bytes, true);
  const auto over_in_line = storage.encode(*instance, limit, CompiledModuleStorage::max_load_bytes, false);
  ASSERT_FALSE(over_aside);
  ASSERT_FALSE(over_in_line);
  EXPECT_EQ(over_aside.error().message(), over_in_line.error().message());
}

TEST(Storage, DecompressingAheadReadsWhatDecompressingInLineReads) {
  // A body of a few megabytes, whole, damaged in places, cut short and held to limits: each read
  // with the decompressor running ahead on its thread and in line gives the same outcome.
  auto instance = new_instance();
  const auto good = stored_twin(16).encode(*instance);
  ASSERT_TRUE(good);
  const std::size_t header = 15;
  auto outcome = [&](std::span<const std::uint8_t> bytes, std::size_t max_body, bool ahead) {
    auto storage = CompiledModuleStorage::decode(*instance, bytes, max_body,
                                                 CompiledModuleStorage::max_load_bytes, ahead);
    if (!storage) return storage.error().message();
    zodorov::VectorWriter body;
    if (!storage->module.serialize(body)) return std::string("unwritable");
    return fmt::format("decoded {} functions, {} body bytes", storage->module.functions.size(), body.size());
  };
  auto agree = [&](std::span<const std::uint8_t> bytes, std::size_t max_body, std::string what) {
    const std::string in_line = outcome(bytes, max_body, false);
    EXPECT_EQ(outcome(bytes, max_body, true), in_line) << what;
    return in_line;
  };
  EXPECT_TRUE(
      agree(*good, CompiledModuleStorage::max_body_bytes, "whole").starts_with("decoded 960 functions"));
  for (std::size_t max_body : {std::size_t{1} << 20, std::size_t{3} << 20})
    EXPECT_EQ(agree(*good, max_body, fmt::format("limit {}", max_body)),
              fmt::format("{}Module storage body exceeds {} bytes", kHeaderError, max_body));
  for (std::size_t at = header + 1000; at < good->size(); at += good->size() / 23) {
    std::vector<std::uint8_t> damaged = *good;
    damaged[at] ^= 0x5A;
    agree(damaged, CompiledModuleStorage::max_body_bytes, fmt::format("byte {} damaged", at));
    agree(std::span(*good).first(at), CompiledModuleStorage::max_body_bytes, fmt::format("cut at {}", at));
  }
}

TEST(Storage, RememberedTypesAnswerAsTheRegistryDoes) {
  // Identifiers in and out of a registry, each asked several times in a mixed order, so that some
  // share a memo slot with another that was found before them.
  zodorov::TypeRegistry registry;
  std::vector<zodorov::Typeref> refs;
  for (std::uint32_t width = 1; width <= 200; ++width) {
    refs.push_back(registry.search_or_insert(zodorov::AnyType{zodorov::PrimaryType{zodorov::IType{width}}}));
    zodorov::Typeref stray;
    stray.id = zodorov::Uuid::new_v4();
    refs.push_back(stray);
  }
  std::mt19937 rng(7);
  detail::KnownTypes remembered(registry), plain(registry, false);
  for (int i = 0; i < 5000; ++i) {
    const zodorov::Typeref ref = refs[rng() % refs.size()];
    ASSERT_EQ(remembered.contains(ref), plain.contains(ref)) << i;
  }

  // Whole modules of 1,200 functions, checked plainly, with the memo, and in slices on threads:
  // sound, then with offences planted from the end towards the front, each in turn the first.
  CompiledModuleStorage storage = stored_twin(20);
  std::vector<zodorov::Function*> functions;
  for (auto& [uuid, function] : storage.module.functions) functions.push_back(function.get());
  auto check = [&](bool remember, unsigned threads) {
    return detail::check_module_types(storage.module, *storage.type_registry, remember, threads);
  };
  auto all_agree = [&] {
    const auto plain = check(false, 1);
    for (bool remember : {false, true})
      for (unsigned threads : {1u, 2u, 3u, 8u}) EXPECT_EQ(check(remember, threads), plain) << threads;
    return plain;
  };
  EXPECT_TRUE(all_agree());
  functions[1100]->params.emplace_back(zodorov::Name{9999}, refs[1]);
  EXPECT_EQ(all_agree().error(), fmt::format("type {} is not in the stored registry", refs[1]));
  // A result without a type comes before a stray type later in the same function.
  zodorov::Invoke call;
  call.function = zodorov::Operand{zodorov::Undef{refs[0]}};
  call.dest = zodorov::Name{9999};
  functions[700]->body.begin()->second.instructions.emplace_back(std::move(call));
  functions[700]->return_type = refs[3];
  EXPECT_EQ(all_agree().error(), fmt::format("an instruction of function {} defines %9999 without a type",
                                             function_display_name(*functions[700])));
  functions[5]->return_type = refs[5];
  EXPECT_EQ(all_agree().error(), fmt::format("type {} is not in the stored registry", refs[5]));
}

TEST(Storage, EveryFlippedByteOrCutOfFrameOrBodyLoadsOrFailsCleanly) {
  auto instance = new_instance();
  const auto good = compile(*instance, kProgram);
  auto survives = [&](std::span<const std::uint8_t> bytes, std::string what) {
    instance->set_log_sink(recording_sink);
    auto key = load_module(instance, bytes);
    instance->set_log_sink(default_log_sink);
    auto records = take_records();
    if (key) return;
    // A body that still reads may fail later, for its content; a body that doesn't fails as storage.
    const std::string text = key.error().message();
    if (text.starts_with(kHeaderError)) {
      ASSERT_FALSE(records.empty()) << what;
      EXPECT_EQ("An unknown error occurred: " + records.back().message, text) << what;
    }
  };
  auto damage_each = [&](std::span<const std::uint8_t> intact, std::string_view where, auto store) {
    for (std::size_t at = 0; at < intact.size(); ++at) {
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        std::vector<std::uint8_t> bytes(intact.begin(), intact.end());
        bytes[at] ^= flip;
        survives(store(bytes), fmt::format("{} byte {} ^ {:#x}", where, at, flip));
      }
      survives(store(intact.first(at)), fmt::format("{} cut at {}", where, at));
    }
  };
  const std::size_t header = 15;
  damage_each(std::span(good).subspan(header), "frame",
              [&](std::span<const std::uint8_t> frame) { return storage_around(frame); });
  // The body itself, stored uncompressed so that every damaged record reaches the decoder.
  std::vector<std::uint8_t> body(1 << 20);
  std::size_t size = ZSTD_decompress(body.data(), body.size(), good.data() + header, good.size() - header);
  ASSERT_FALSE(ZSTD_isError(size));
  body.resize(size);
  damage_each(body, "body",
              [](std::span<const std::uint8_t> bytes) { return storage_around(Frame().raw(bytes).end()); });
}

}  // namespace
}  // namespace vozivo
