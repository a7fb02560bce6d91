// Tests speak assembly: `parse_ir(text)` turns a source text into a verified module with its own
// type registry, so tests of any part of the IR can state their input as text. For test code only:
// a text that does not parse throws, with the parser's message.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zodorov/src/modules/parser/parser.hpp"

namespace zodorov {

struct ParsedIr {
  std::unique_ptr<TypeRegistry> registry = std::make_unique<TypeRegistry>();
  Module module;

  /// The function named `name` (the first in UUID order); throws when there is none.
  const Function& function(std::string_view name) const {
    for (const auto& [uuid, function] : module.functions)
      if (function->name == name) return *function;
    throw std::out_of_range("no function named " + std::string(name));
  }
  /// The registered type that `text` names, interned on the way (as the parser would).
  Typeref type(std::string_view text) const;
};

/// Parses `text` into a fresh module and registry; throws std::runtime_error with the error's
/// message when it is rejected.
inline ParsedIr parse_ir(std::string_view text) {
  ParsedIr ir;
  if (auto parsed = parser::extend_module_from_string(ir.module, *ir.registry, text); !parsed)
    throw std::runtime_error(parsed.error().message());
  return ir;
}

/// The error that `text` is rejected with; throws std::logic_error when it is accepted.
inline Error parse_ir_error(std::string_view text) {
  ParsedIr ir;
  auto parsed = parser::extend_module_from_string(ir.module, *ir.registry, text);
  if (parsed) throw std::logic_error("the text was accepted: " + std::string(text));
  return std::move(parsed).error();
}

inline Typeref ParsedIr::type(std::string_view text) const {
  // A function returning the type has it interned as its return type.
  Module scratch;
  const std::string source = "define " + std::string(text) + " scratch() {\nentry: trap\n}\n";
  if (auto parsed = parser::extend_module_from_string(scratch, *registry, source); !parsed)
    throw std::runtime_error(parsed.error().message());
  return *scratch.functions.begin()->second->return_type;
}

}  // namespace zodorov
