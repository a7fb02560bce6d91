// The entry point of the assembly parser: the functions of one source text are added to a module.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "zodorov/src/modules/module.hpp"
#include "zodorov/src/types/registry.hpp"
#include "zodorov/src/utils/error.hpp"

namespace zodorov::parser {

/// Lexes and parses `source`, renumbers each function's registers, resolves the function names
/// that its function pointers use, inserts its functions into `module` and verifies the whole
/// module. Every type the text names is interned into `registry` once the whole text has lexed,
/// whatever the outcome after that; a text that fails to lex interns nothing.
///
/// Lexing and parsing failures are `Error::ParserErrors`, with byte offsets into `source`. The
/// module changes only once everything before insertion has succeeded; when the final
/// verification fails, the new functions stay in it.
[[nodiscard]] std::expected<void, Error> extend_module_from_string(Module& module, TypeRegistry& registry,
                                                                   std::string_view source);

namespace detail {
/// `extend_module_from_string` with every item read by the grammar's rules, for tests that hold
/// the direct reading to the rules' results.
[[nodiscard]] std::expected<void, Error> extend_module_from_string_by_rules(Module& module,
                                                                            TypeRegistry& registry,
                                                                            std::string_view source);
/// `extend_module_from_string` with a text of several definitions cut into at most `parts` parts,
/// each read on a thread of its own; 1 reads it whole on this thread.
[[nodiscard]] std::expected<void, Error> extend_module_from_string_in_parts(Module& module,
                                                                            TypeRegistry& registry,
                                                                            std::string_view source,
                                                                            std::size_t parts);
}  // namespace detail

}  // namespace zodorov::parser
