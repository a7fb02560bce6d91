// Definitions and uses of value names in one function. Verification asks whether a used name is
// defined anywhere in the function, and renumbering gives every definition its position as the new
// name, so both read one index built in one pass; both walk the uses in the same order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zodorov/src/modules/function.hpp"
#include "zodorov/src/utils/try.hpp"

namespace zodorov::detail {

/// The names a function defines, in definition order: the parameters, then the instruction results
/// in ascending label order and instruction order.
std::vector<Name> defined_names(const Function& function);

/// Which operands `for_each_use` walks: module verification leaves the terminators' alone.
enum class Uses { WithTerminators, InstructionsOnly };

/// Calls `visit(operand)`, which returns `std::expected<void, Error>`, for every operand of
/// `function` (a `Function`, const or not): block by block in ascending label order, each
/// instruction's operands in order, then the terminator's. Stops at the first failure and returns it.
template <Uses uses = Uses::WithTerminators, class F, class Visit>
std::expected<void, Error> for_each_use(F& function, Visit&& visit) {
  std::expected<void, Error> result;
  auto visit_until_failure = [&](auto& operand) {
    if (result) result = visit(operand);
  };
  for (auto& [label, block] : function.body) {
    for (auto& inst : block.instructions) {
      for_each_operand(inst, visit_until_failure);
      ZV_TRY(std::move(result));
    }
    if constexpr (uses == Uses::WithTerminators) {
      for_each_operand(block.terminator, visit_until_failure);
      ZV_TRY(std::move(result));
    }
  }
  return {};
}

/// Definitions looked up by name.
class NameIndex {
 public:
  /// The index over `definitions`, or `DuplicateDefinition` with the first name met again while
  /// they are taken in order.
  static std::expected<NameIndex, Error> build(std::span<const Name> definitions);

  /// The position of `name` among the definitions, or nothing when it is not defined.
  std::optional<std::uint32_t> find(Name name) const {
    if (dense_) [[likely]] {
      if (name.value >= by_name_.size() || by_name_[name.value] == kAbsent) return std::nullopt;
      return by_name_[name.value];
    }
    return find_sorted(name);
  }

 private:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;
  std::optional<std::uint32_t> find_sorted(Name name) const;

  // Parsed and renumbered functions number their values from 0 without gaps, so a table indexed by
  // name is the common case; names spread far apart (hand-built or hostile input) use a sorted list,
  // which keeps memory proportional to the number of definitions.
  std::vector<std::uint32_t> by_name_;                  // dense: position per name, or kAbsent
  std::vector<std::pair<Name, std::uint32_t>> sorted_;  // sparse: (name, position) by name
  bool dense_ = true;
};

/// Every register operand of `function` names one of the indexed definitions, else
/// `UndefinedName` with the first that does not, in the order of `for_each_use`.
std::expected<void, Error> check_uses_defined(const Function& function, const NameIndex& defined);

}  // namespace zodorov::detail
