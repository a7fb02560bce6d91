// Definitions and uses of value names in one function. Verification asks whether a used name is
// defined anywhere in the function, and renumbering gives every definition its position as the new
// name, so both keep the same table of positions, filled as they walk; both walk the uses in the same
// order. The index and the walks below are their plain roads, one step at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "zodorov/src/modules/function.hpp"
#include "zodorov/src/utils/name_map.hpp"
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
[[nodiscard]] std::expected<void, Error> for_each_use(F& function, Visit&& visit) {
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
  [[nodiscard]] static std::expected<NameIndex, Error> build(std::span<const Name> definitions);

  /// The position of `name` among the definitions, or nothing when it is not defined.
  std::optional<std::uint32_t> find(Name name) const {
    const std::uint32_t* position = positions_.find(name);
    if (!position) return std::nullopt;
    return *position;
  }

 private:
  NameMap<std::uint32_t> positions_;
};

/// Positions by name for the one function a walk is looking at, refilled for the next: a flat table
/// for names below a bound proportional to the function's definitions (where parsed and renumbered
/// functions keep theirs), a hash map for the rest, so memory stays proportional to the function
/// whatever its names.
class NamePositions {
 public:
  /// Empties the table and sizes it for a function of `definitions` definitions.
  void reset(std::size_t definitions);
  std::optional<std::uint32_t> find(Name name) const {
    if (name.value < dense_.size()) [[likely]] {
      if (dense_[name.value] == kAbsent) return std::nullopt;
      return dense_[name.value];
    }
    if (sparse_.empty()) return std::nullopt;
    auto found = sparse_.find(name.value);
    if (found == sparse_.end()) return std::nullopt;
    return found->second;
  }
  bool contains(Name name) const { return find(name).has_value(); }
  /// Gives `name` its position; false, changing nothing, when it has one already.
  bool insert(Name name, std::uint32_t position) {
    if (name.value < dense_.size()) [[likely]] {
      if (dense_[name.value] != kAbsent) return false;
      dense_[name.value] = position;
      return true;
    }
    return sparse_.emplace(name.value, position).second;
  }

 private:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::uint32_t, std::uint32_t> sparse_;
};

/// What a walk over a function's names keeps, reused from function to function by a caller that
/// walks many of them; each thread has its own.
struct NameScratch {
  NamePositions positions;
  std::vector<Name> pending;             // uses met before any definition of their name, in order
  std::vector<std::uint16_t> wildcards;  // every wildcard use, repeats included

  /// Empties everything and sizes the positions for the definitions of `function`.
  void reset(const Function& function) {
    std::size_t definitions = function.params.size();
    for (const auto& [label, block] : function.body) definitions += block.instructions.size();
    positions.reset(definitions);
    pending.clear();
    wildcards.clear();
  }
};

/// `Function::normalize_ssa` with the caller's scratch.
[[nodiscard]] std::expected<void, Error> normalize_ssa(Function& function, NameScratch& scratch);

/// Every register operand of `function` names one of the indexed definitions, else
/// `UndefinedName` with the first that does not, in the order of `for_each_use`.
[[nodiscard]] std::expected<void, Error> check_uses_defined(const Function& function,
                                                            const NameIndex& defined);

/// `Function::normalize_ssa` one step after the other, each its own walk: the plain road that the
/// two walks of the method are held to (ssa.cpp).
[[nodiscard]] std::expected<void, Error> normalize_ssa_step_by_step(Function& function);

}  // namespace zodorov::detail
