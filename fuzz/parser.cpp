// Assembly parser harness: the input is one to four source texts separated by zero bytes, added in
// turn to one module and one registry as a compilation adds its sources. Whatever parses is then
// taken down the rest of the compile path (type check of every function, analysis, display) and
// through the binary encoding, which must read back to the same bytes.
//
// Invariants: parser diagnostics lie inside their source; a module the parser accepted verifies
// again; module and registry survive an encode/decode round trip unchanged; a module that passes
// every check of a compilation is stored and loads into an instance, whose checks it passes again.
#include "zodorov/src/modules/parser/parser.hpp"

#include <string_view>
#include <vector>

#include "fuzz/load.hpp"

namespace {

using namespace zodorov;

void check_diagnostics(const Error& error, std::size_t source_size) {
  ZV_FUZZ_CHECK(!error.message().empty(), "an error without a message");
  if (const auto* parse = error.get_if<Error::ParserErrors>())
    for (const ParserError& diagnostic : parse->errors)
      ZV_FUZZ_CHECK(diagnostic.start <= diagnostic.end && diagnostic.end <= source_size && !diagnostic.file,
                    "diagnostic [{}, {}) of a {}-byte source: {}", diagnostic.start, diagnostic.end,
                    source_size, diagnostic.message);
}

/// The steps after parsing, as a compilation and a load take them; failures are answers, not faults.
/// Whether every function passed its type check.
bool check_module(const Module& module, TypeRegistry& registry) {
  auto verified = module.verify();
  ZV_FUZZ_CHECK(verified.has_value(), "an accepted module fails verification: {}", verified.error());
  bool typed = true;
  for (const auto& [uuid, function] : module.functions) {
    if (!function->type_check(registry)) {
      typed = false;
      break;
    }
  }
  if (typed)
    for (const auto& [uuid, function] : module.functions) (void)Function::analyze(function);
  zavora::fuzz::display_all(module, registry);

  const auto module_bytes = zavora::fuzz::encode_record(module);
  const auto registry_bytes = zavora::fuzz::encode_record(registry);
  SpanReader module_reader(module_bytes);
  auto module_again = decode(module_reader, As<Module>{});
  ZV_FUZZ_CHECK(module_again.has_value(), "an encoded module does not decode: {}", module_again.error());
  ZV_FUZZ_CHECK(zavora::fuzz::encode_record(*module_again) == module_bytes,
                "the module changed in a round trip");
  SpanReader registry_reader(registry_bytes);
  auto registry_again = decode(registry_reader, As<std::unique_ptr<TypeRegistry>>{});
  ZV_FUZZ_CHECK(registry_again.has_value(), "an encoded registry does not decode: {}",
                registry_again.error());
  ZV_FUZZ_CHECK(zavora::fuzz::encode_record(**registry_again) == registry_bytes,
                "the registry changed in a round trip");
  return typed;
}

/// What a compilation accepted, a load accepts.
void store_and_load(Module module, std::unique_ptr<TypeRegistry> registry) {
  const auto instance = zavora::fuzz::new_instance();
  vozivo::CompiledModuleStorage storage{{"a.zv"}, std::move(module), std::move(registry)};
  auto bytes = storage.encode(*instance);
  ZV_FUZZ_CHECK(bytes.has_value(), "a compiled module cannot be stored: {}", bytes.error().message());
  auto loaded = vozivo::load_module(instance, *bytes);
  ZV_FUZZ_CHECK(loaded.has_value(), "a compiled module does not load: {}", loaded.error().message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t max_sources = 4;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> sources;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos || sources.size() + 1 == max_sources) {
      sources.push_back(input.substr(start));
      break;
    }
    sources.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  Module module;
  auto registry = std::make_unique<TypeRegistry>();
  for (const std::string_view source : sources) {
    auto parsed = parser::extend_module_from_string(module, *registry, source);
    if (!parsed) {
      check_diagnostics(parsed.error(), source.size());
      return 0;
    }
  }
  if (check_module(module, *registry)) store_and_load(std::move(module), std::move(registry));
  return 0;
}
