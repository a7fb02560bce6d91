// The compiler driver and the compiled-module storage container.
//
// `compile_sources` parses assembly sources into a fresh module and registry, verifies and
// type-checks them and encodes the result; `load_module` decodes such bytes, merges the stored
// registry into the instance's, rewrites the module's type identifiers and adds the module.
//
// Storage bytes: the magic 0x7F "ZVMODIR", the version requirement "=MAJOR.MINOR.PATCH" and a zero
// byte, then one zstd frame (level 3) holding the source names, the Module and the TypeRegistry.
//
// Storage bytes are untrusted: a frame of a few kilobytes can unpack into gigabytes of well-formed
// records, so the body may not exceed `max_body_bytes` when read, and the writer refuses to produce a
// body that a reader would refuse. Records also grow when read (an empty source name is 4 bytes
// stored and 32 in memory), so reading charges what each record will hold to a budget of
// `max_load_bytes` before allocating it, and stops once the budget would be passed; writing makes
// the same charges, so that a module whose load would pass the budget is refused when it is written.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vozivo/src/base/api.hpp"
#include "vozivo/src/base/mod.hpp"
#include "vozivo/src/utils/error.hpp"
#include "zodorov/src/modules/module.hpp"
#include "zodorov/src/types/registry.hpp"

namespace vozivo {

struct CompiledModuleStorage {
  std::vector<std::string> sources;  // file names of the named sources, in request order
  zodorov::Module module;
  std::unique_ptr<zodorov::TypeRegistry> type_registry;

  /// The first eight bytes of every storage.
  static constexpr std::array<std::uint8_t, 8> magic = {0x7F, 'Z', 'V', 'M', 'O', 'D', 'I', 'R'};

  /// The largest body, uncompressed, that storage may hold. A million instructions of realistic
  /// shape take about 43 MB and one function may hold no more than a million; this leaves room for
  /// several such, while bounding what a small hostile frame can make a reader build.
  static constexpr std::size_t max_body_bytes = std::size_t{256} << 20;

  /// What one read of storage may hold in memory: the decompressor and every decoded record. A
  /// legitimate module needs far less (a million-instruction load peaks near 150 MB for the whole
  /// process), while no storage can make a load hold gigabytes.
  static constexpr std::size_t max_load_bytes = std::size_t{1} << 30;

  /// The storage bytes, written with the instance's core version; logs through the instance. A body
  /// larger than `max_body`, or one whose load would need more than `max_memory` bytes of memory,
  /// fails (tests pass small limits). With `compress_aside`, a body of more than one chunk is
  /// compressed on a second thread while it is written; the bytes are the same.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, ZvError> encode(
      const InstanceContext& instance, std::size_t max_body = max_body_bytes,
      std::size_t max_memory = max_load_bytes, bool compress_aside = true) const;
  /// The same bytes as `encode`, emptying each function's body once it is written: for a compile,
  /// which needs no more than the functions' names afterwards.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, ZvError> encode_releasing(
      const InstanceContext& instance, std::size_t max_body = max_body_bytes,
      std::size_t max_memory = max_load_bytes);
  /// Reads storage bytes; every failure is "Failed to read compiled module storage header: ...".
  /// Records that need more than `max_body` bytes of body, or more than `max_memory` bytes of memory,
  /// fail (tests pass small limits). With `decompress_ahead`, a large body is decompressed on a
  /// second thread a few pieces ahead of the records being read; the outcome is the same.
  [[nodiscard]] static std::expected<CompiledModuleStorage, ZvError> decode(
      const InstanceContext& instance, std::span<const std::uint8_t> bytes,
      std::size_t max_body = max_body_bytes, std::size_t max_memory = max_load_bytes,
      bool decompress_ahead = true);
};

namespace detail {

/// Whether identifiers are types of one registry. A module names the same few types over and over
/// and every lookup takes the registry's lock, so identifiers found are remembered (a direct-mapped
/// memo; only hits are kept, so an answer never differs from the registry's own). `remember` false
/// asks the registry every time: the plain form that tests hold the memo to.
class KnownTypes {
 public:
  KnownTypes(const zodorov::TypeRegistry& registry, bool remember = true)
      : registry_(registry), remember_(remember) {
    slots_.fill(zodorov::Typeref::wildcard(0));  // never looked up: wildcards are no registry's keys
  }
  bool contains(zodorov::Typeref ref);

 private:
  const zodorov::TypeRegistry& registry_;
  bool remember_;
  std::array<zodorov::Typeref, 64> slots_;
};

/// Every type identifier that a decoded module names is a type of the stored registry or a
/// wildcard, and every result has a type: stored bytes from elsewhere are checked before anything
/// relies on them. The message names the first offence in module order, whatever the number of
/// `threads` that check.
[[nodiscard]] std::expected<void, std::string> check_module_types(const zodorov::Module& module,
                                                                  const zodorov::TypeRegistry& registry,
                                                                  bool remember = true, unsigned threads = 1);

}  // namespace detail

/// Compiles assembly sources into storage bytes. The instance lends only its log sink and version.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ZvError> compile_sources(
    const InstanceContext& instance, ModuleCompileInfo info);

/// Loads storage bytes into the instance; the key of the new module.
[[nodiscard]] std::expected<ModuleKey, ZvError> load_module(const std::shared_ptr<InstanceContext>& instance,
                                                            std::span<const std::uint8_t> bytes);

}  // namespace vozivo
