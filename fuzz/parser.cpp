// Assembly parser harness: the input is one to four source texts separated by zero bytes, added in
// turn to one module and one registry as a compilation adds its sources. Whatever parses is then
// taken down the rest of the compile path (type check of every function, analysis, display) and
// through the binary encoding, which must read back to the same bytes.
//
// Invariants: parser diagnostics lie inside their source; reading each text in parts on threads
// ends as reading it whole does (the same error, the same types in the same order under the same
// clock sequences, the same functions); a module the parser accepted verifies again; module and registry
// survive an encode/decode round trip unchanged; a module that passes every check of a compilation is stored
// and loads into an instance, whose checks it passes again.
#include "zodorov/src/modules/parser/parser.hpp"

#include <algorithm>
#include <cctype>
#include <string>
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

/// `text` with every identifier (a run of 32 or more hexadecimal digits and dashes) replaced by "U":
/// identifiers are random, so two reads of one text agree on everything else.
std::string without_identifiers(std::string_view text) {
  const auto is_digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end - i >= 32) {
      out += 'U';
    } else {
      out.append(text.substr(i, std::max<std::size_t>(end - i, 1)));
    }
    i = std::max(end, i + 1);
  }
  return out;
}

/// The types of `registry` in identifier order with their clock sequences, and the sorted names of
/// `module`'s functions.
std::vector<std::string> shape(const Module& module, const TypeRegistry& registry) {
  std::vector<std::string> out;
  registry.for_each([&](const Typeref& ref, const AnyType&) {
    out.push_back(fmt::format("{} #{}", registry.fmt(ref), ref.id.v6_clock_sequence()));
  });
  std::vector<std::string> names;
  for (const auto& [uuid, function] : module.functions) names.push_back(function->name.value_or(""));
  std::sort(names.begin(), names.end());
  out.insert(out.end(), names.begin(), names.end());
  return out;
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

  Module module, in_parts;
  auto registry = std::make_unique<TypeRegistry>();
  TypeRegistry parts_registry;
  for (const std::string_view source : sources) {
    auto parsed = parser::extend_module_from_string(module, *registry, source);
    auto read_in_parts =
        parser::detail::extend_module_from_string_in_parts(in_parts, parts_registry, source, 4);
    ZV_FUZZ_CHECK(parsed.has_value() == read_in_parts.has_value(), "read in parts, the text {}",
                  parsed ? "fails" : "passes");
    if (!parsed) {
      // Verification reports the first failing function in identifier order, which is random:
      // of its errors only the kind is the text's own.
      const Error& error = parsed.error();
      const bool told_in_text_order = error.get_if<Error::ParserErrors>() ||
                                      error.get_if<Error::UnresolvedFunction>() ||
                                      error.get_if<Error::FunctionNameTaken>();
      ZV_FUZZ_CHECK(error.kind() == read_in_parts.error().kind() &&
                        (!told_in_text_order || without_identifiers(error.message()) ==
                                                    without_identifiers(read_in_parts.error().message())),
                    "read in parts, the text fails with another error: {} | {}", error.message(),
                    read_in_parts.error().message());
      check_diagnostics(parsed.error(), source.size());
      return 0;
    }
    ZV_FUZZ_CHECK(shape(module, *registry) == shape(in_parts, parts_registry),
                  "read in parts, the text makes other types or functions");
  }
  if (check_module(module, *registry)) store_and_load(std::move(module), std::move(registry));
  return 0;
}
