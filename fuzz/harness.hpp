// What every fuzz harness shares: the libFuzzer entry point's signature, the invariant check that
// aborts (so the fuzzer and the replay driver both report it with the input that broke it), and the
// walks over IR that harnesses run on whatever they managed to build, so that the display and
// encoding paths see hostile records too.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "zodorov/src/modules/encoding.hpp"
#include "zodorov/src/modules/fmt.hpp"
#include "zodorov/src/modules/function_encoding.hpp"
#include "zodorov/src/modules/instructions/debug.hpp"
#include "zodorov/src/modules/module.hpp"
#include "zodorov/src/modules/terminator.hpp"
#include "zodorov/src/types/encoding.hpp"
#include "zodorov/src/types/registry.hpp"
#include "zodorov/src/utils/borsh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zavora::fuzz {

/// A broken invariant: report it and abort, which both libFuzzer and the replay driver treat as a
/// crash of the current input.
#define ZV_FUZZ_CHECK(condition, ...)                                                          \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      fmt::print(stderr, "invariant broken at {}:{}: {}\n  ", __FILE__, __LINE__, #condition); \
      fmt::print(stderr, __VA_ARGS__);                                                         \
      std::fputc('\n', stderr);                                                                \
      std::abort();                                                                            \
    }                                                                                          \
  } while (false)

inline std::span<const std::uint8_t> bytes_of(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

/// Writes one record; a record that was built or read successfully always encodes.
template <class T>
std::vector<std::uint8_t> encode_record(const T& record) {
  zodorov::VectorWriter writer;
  auto written = zodorov::encode(writer, record);
  ZV_FUZZ_CHECK(written.has_value(), "a record in memory failed to encode: {}", written.error());
  return writer.take();
}

/// Formats every instruction and terminator of `function`, with and without a registry: the texts
/// of messages must exist for any record that exists, whatever its types and constants.
inline void display_all(const zodorov::Function& function, const zodorov::TypeRegistry& registry) {
  fmt::memory_buffer out;
  for (const auto& [label, block] : function.body) {
    for (const auto& inst : block.instructions) {
      fmt::format_to(fmt::appender(out), "{}", zodorov::fmt(inst, registry));
      zodorov::write_debug(fmt::appender(out), inst);
      out.clear();
    }
    fmt::format_to(fmt::appender(out), "{} {}", zodorov::fmt(block.terminator, &registry),
                   zodorov::fmt(block.terminator, nullptr));
    out.clear();
  }
}

inline void display_all(const zodorov::Module& module, const zodorov::TypeRegistry& registry) {
  for (const auto& [uuid, function] : module.functions) display_all(*function, registry);
}

}  // namespace zavora::fuzz
