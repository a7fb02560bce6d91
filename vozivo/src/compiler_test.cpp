#include "vozivo/src/compiler.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vozivo {
namespace {

constexpr const char* kSource = R"(define i32 clamp(%n: i32, %p: ptr) {
entry:
  %c: i1 = icmp.eq %n, i32 0
  branch %c, done, loop
loop:
  jump done
done: ret %n
}
)";

std::mutex recorded_lock;
std::vector<std::string> recorded;

void recording_sink(const InstanceContext&, LogMessageEXT record) {
  std::lock_guard guard(recorded_lock);
  recorded.push_back(std::move(record.message));
}

std::shared_ptr<InstanceContext> new_instance() {
  auto instance = create_instance(InstanceCreateInfo{});
  if (!instance) throw std::runtime_error(instance.error().message());
  return std::move(*instance);
}

std::vector<std::uint8_t> compile_one(const InstanceContext& instance) {
  ModuleCompileInfo info;
  info.sources.push_back(ModuleSourceInfo{ModuleSourceType::Assembly, "a.asm", kSource});
  auto bytes = compile_sources(instance, std::move(info));
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return std::move(*bytes);
}

TEST(Compiler, LoadsFromEightThreadsIntoOneInstanceLoseNothing) {
  auto instance = new_instance();
  const auto bytes = compile_one(*instance);
  {
    std::lock_guard guard(recorded_lock);
    recorded.clear();
  }
  instance->set_log_sink(recording_sink);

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
  for (const std::string& message : recorded)
    if (message.starts_with(prefix)) uuids.insert(message.substr(prefix.size(), 36));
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
  EXPECT_EQ(loaded.error().message(),
            "An unknown error occurred: Failed to read compiled module storage header: type "
            "00000000-0000-6000-0000-000000000009 is not in the stored registry");
}

TEST(Compiler, StoredInvokeWithAResultButNoTypeIsRejectedCleanly) {
  auto function = std::make_shared<zodorov::Function>(zodorov::Function::make_default());
  function->name = "f";
  zodorov::Invoke call;
  call.function = zodorov::Operand{zodorov::AnyConst{
      zodorov::FunctionPointer{zodorov::InternalFunctionPointer{function->uuid}}}};
  call.dest = zodorov::Name{0};
  zodorov::BasicBlock entry;
  entry.instructions.emplace_back(std::move(call));
  entry.terminator = zodorov::ZvTerminator{zodorov::Trap{}};
  function->body.emplace(zodorov::Label{0}, std::move(entry));
  auto loaded = store_and_load(function);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "An unknown error occurred: Failed to read compiled module storage header: an instruction of "
            "function f defines %0 without a type");
}

}  // namespace
}  // namespace vozivo
