// The type checker: decides whether every instruction and terminator of one function is well typed
// against a type registry, and reports the first failure it meets.
//
// It is not a pure reader of the registry: typing a constant interns the constant's type, and some
// rules intern the pointer type and vector element types. Those entries stay whether the check
// passes or fails (at load time they join the instance's registry for good).
//
// What it enforces, in the order it checks:
//   1. the name map: the parameters, then every instruction result; a result that repeats a
//      parameter or an earlier result is kind 0. Every result is known before any rule runs, so an
//      operand may name a value defined further down (a phi over a back edge);
//   2. the rule of each instruction's opcode, in sequence (the TypeRule column of opcodes.def); an
//      operand is typed where a rule first needs it, so an undefined register (kind 2) is reported
//      there, and operands that no rule names are never typed;
//   3. the terminator of each block, in label order.
// Mismatches are kind 22 (subject, expected, found) and index steps beyond an aggregate kind 23,
// their texts built only on failure.
//
// Kind tests and wildcards: a wildcard identifier has no registry entry, and a type variable may
// stand for any type, so no kind test accepts one (as for extension and label types): a rule that
// needs an integer, a float, a pointer or an aggregate reports kind 22 naming the wildcard ("A").
// Comparisons of identifiers treat it like any identifier. An identifier that is neither registered
// nor a wildcard (possible only in a hostile stored module) is handled the same way and reads
// "<unknown type ...>" in the message.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <utility>

#include "zodorov/src/modules/function.hpp"
#include "zodorov/src/utils/error.hpp"
#include "zodorov/src/utils/try.hpp"

namespace zodorov {

/// One type check against one registry, driven by `type_check` below.
class TypeChecker {
 public:
  /// Whether the check may register the types it needs. Without, a check that needs a type the
  /// registry lacks throws `WouldIntern` and changes nothing, and the check takes shared locks only.
  enum class Interning : std::uint8_t { Allowed, Forbidden };
  struct WouldIntern {};

  /// What earlier checks against the same registry learnt of it, to share among checks.
  struct Memo;

  explicit TypeChecker(TypeRegistry& registry, Interning interning = Interning::Allowed,
                       Memo* memo = nullptr);
  TypeChecker(const TypeChecker&) = delete;
  TypeChecker& operator=(const TypeChecker&) = delete;
  ~TypeChecker();

  /// Pass 1: enters a parameter, then each instruction's result (kind 0 for a repeated name).
  void param(Name name, Typeref type);
  [[nodiscard]] std::expected<void, Error> define(const ZoDorov& inst);
  /// Pass 2: the rule of the instruction's opcode.
  [[nodiscard]] std::expected<void, Error> check(const ZoDorov& inst);
  /// Pass 3: the rule of a terminator, given the function's declared return type.
  [[nodiscard]] std::expected<void, Error> check(const ZvTerminator& terminator,
                                                 std::optional<Typeref> return_type);

  /// The type of an operand: a register's from the name map (kind 2 when absent), a constant's
  /// interned in the registry, an undefined value's own.
  [[nodiscard]] std::expected<Typeref, Error> operand_type(const Operand& operand);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Checks the instructions (all blocks' instructions, blocks in label order) and then the
/// terminators of `blocks` (label order) of a function with `params` and `return_type`.
template <std::ranges::input_range Params, std::ranges::forward_range Instructions,
          std::ranges::input_range Blocks>
[[nodiscard]] std::expected<void, Error> type_check(
    TypeRegistry& registry, Params&& params, Instructions&& instructions, Blocks&& blocks,
    std::optional<Typeref> return_type, TypeChecker::Interning interning = TypeChecker::Interning::Allowed,
    TypeChecker::Memo* memo = nullptr) {
  TypeChecker checker(registry, interning, memo);
  for (const auto& [name, type] : params) checker.param(name, type);
  for (const ZoDorov& inst : instructions) ZV_TRY(checker.define(inst));
  for (const ZoDorov& inst : instructions) ZV_TRY(checker.check(inst));
  for (const BasicBlock& block : blocks) ZV_TRY(checker.check(block.terminator, return_type));
  return {};
}

/// The function that failed among several, by its position, and its failure.
struct FunctionCheckFailure {
  std::size_t index;
  Error error;
};

/// The result of calling `before(i)` and then `functions[i]->type_check(registry)` for each i in
/// order until one fails, with the same calls of `before`, the same types registered in the same
/// order, and the same failure. The checks run ahead on up to `threads` threads (`before` is only
/// ever called on the calling thread): one whose function would register a type is taken over by
/// the plain loop from that function on.
[[nodiscard]] std::expected<void, FunctionCheckFailure> type_check_in_order(
    TypeRegistry& registry, std::span<const Function* const> functions,
    const std::function<void(std::size_t)>& before, unsigned threads);

}  // namespace zodorov
