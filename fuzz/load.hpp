// Shared by the storage and load harnesses: storage bytes go into a fresh instance the way Python
// hands them to `_zv_load_module`.
#pragma once

#include <span>

#include "fuzz/harness.hpp"
#include "vozivo/src/compiler.hpp"

namespace zavora::fuzz {

/// A new instance with no extensions, so records go to the default sink (they are still formatted).
inline std::shared_ptr<vozivo::InstanceContext> new_instance() {
  auto instance = vozivo::create_instance(vozivo::InstanceCreateInfo{});
  ZV_FUZZ_CHECK(instance.has_value(), "an instance without extensions cannot be created: {}",
                instance.error().message());
  return std::move(*instance);
}

/// Loads `bytes` into a fresh instance. Storage that loads once loads again into the same
/// instance, under a new key, without adding types: the first merge and type check interned them.
/// Written anew by the encoder (which normalises what the decoder accepted), it still loads.
inline void load_twice(std::span<const std::uint8_t> bytes) {
  const auto instance = new_instance();
  auto first = vozivo::load_module(instance, bytes);
  if (!first) {
    ZV_FUZZ_CHECK(!first.error().message().empty(), "a load error without a message");
    return;
  }
  const std::size_t types = instance->type_registry().len();
  auto second = vozivo::load_module(instance, bytes);
  ZV_FUZZ_CHECK(second.has_value(), "storage loaded once fails the second time: {}",
                second.error().message());
  ZV_FUZZ_CHECK(*second != *first, "two loads share the key {}", *first);
  ZV_FUZZ_CHECK(instance->type_registry().len() == types, "a second load added {} types",
                instance->type_registry().len() - types);

  auto storage = vozivo::CompiledModuleStorage::decode(*instance, bytes);
  ZV_FUZZ_CHECK(storage.has_value(), "loaded storage does not decode: {}", storage.error().message());
  auto rewritten = storage->encode(*instance);
  ZV_FUZZ_CHECK(rewritten.has_value(), "decoded storage cannot be written: {}", rewritten.error().message());
  auto third = vozivo::load_module(instance, *rewritten);
  ZV_FUZZ_CHECK(third.has_value(), "rewritten storage does not load: {}", third.error().message());
}

}  // namespace zavora::fuzz
