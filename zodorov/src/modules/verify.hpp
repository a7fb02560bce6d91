// Structural verification of functions and modules: what must hold before a module is type-checked,
// stored or loaded. The checks themselves are `Function::verify`, `Module::verify` and
// `Module::verify_func` (declared with their records, defined in verify.cpp); this header holds what
// they share with their callers.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <vector>

#include "zodorov/src/utils/error.hpp"

namespace zodorov {

struct Function;
struct Module;

/// The most a function may hold; a count above a maximum fails verification.
struct FunctionLimits {
  static constexpr std::uint64_t blocks = 65536;
  static constexpr std::uint64_t block_instructions = 65536;  // the terminator not counted
  static constexpr std::uint64_t instructions = 1000000;      // over all blocks
  static constexpr std::uint64_t parameters = 4096;
  static constexpr std::uint64_t wildcard_types = 256;  // declared ones
};

/// The names of wildcard numbers in ascending order, as types spell them: "A" to "Z", then "_26".
std::vector<std::string> render_wildcard_names(const std::set<std::uint16_t>& numbers);

namespace detail {

struct NameScratch;

/// `Function::verify` itself: one walk over the instructions gathers what every check needs, then
/// the checks report in their order. With a module, the function-pointer check of
/// `Module::verify_func` follows them, from the same walk.
[[nodiscard]] std::expected<void, Error> verify_in_one_walk(const Function& function, const Module* module,
                                                            NameScratch& scratch);

/// The same checks one after the other, each its own walk: the plain road that the one walk and
/// `Module::verify` are held to.
[[nodiscard]] std::expected<void, Error> verify_check_by_check(const Function& function);
[[nodiscard]] std::expected<void, Error> verify_module_check_by_check(const Module& module);

}  // namespace detail

}  // namespace zodorov
