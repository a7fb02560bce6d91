// Block terminators: every basic block ends in exactly one of branch, jump, return or trap.
#pragma once

#include <optional>
#include <tuple>
#include <variant>

#include "zodorov/src/modules/instructions/layouts.hpp"
#include "zodorov/src/modules/instructions/walk.hpp"
#include "zodorov/src/utils/keywords.hpp"

namespace zodorov {

// clang-format off
#define ZV_TERMINATOR_OPS(X) \
  X(Branch, "branch") \
  X(Jump, "jump") \
  X(Ret, "ret") \
  X(Trap, "trap")
// clang-format on
/// The terminator keywords, in the order of `ZvTerminator`'s alternatives.
ZV_KEYWORD_ENUM(ZvTerminatorOp, ZV_TERMINATOR_OPS);

/// Continues at `true_target` when `condition` holds, else at `false_target`.
struct Branch {
  ZV_RECORD_FIELDS(Branch,
                   (Operand, condition),
                   (Label, true_target),
                   (Label, false_target));
};
struct Jump {
  ZV_RECORD_FIELDS(Jump,
                   (Label, target));
};
/// Returns `value`, or nothing when it is absent.
struct Ret {
  ZV_RECORD_FIELDS(Ret,
                   (std::optional<Operand>, value));
};
struct Trap {
  static constexpr auto fields() { return std::tuple{}; }
};

using ZvTerminator = std::variant<Branch, Jump, Ret, Trap>;
static_assert(std::variant_size_v<ZvTerminator> == keyword_count<ZvTerminatorOp>);
static_assert(lists_every_member<Branch> && lists_every_member<Jump> && lists_every_member<Ret> &&
              lists_every_member<Trap>);

inline ZvTerminatorOp terminator_op(const ZvTerminator& term) {
  return static_cast<ZvTerminatorOp>(term.index());
}

/// A displayable terminator: "branch %4, block_1, block_2", "jump label block_3", "ret %0",
/// "ret void", "trap". Operands print with `registry` when one is given.
struct ZvTerminatorFmt {
  const ZvTerminator* terminator;
  const TypeRegistry* registry;  // may be null
};
inline ZvTerminatorFmt fmt(const ZvTerminator& terminator, const TypeRegistry* registry) {
  return ZvTerminatorFmt{&terminator, registry};
}

}  // namespace zodorov

ZV_DECLARE_TEXT(ZvTerminatorFmt);
