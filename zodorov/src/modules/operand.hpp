// Operands: the values that instructions and terminators consume.
#pragma once

#include <variant>

#include "zodorov/src/consts/consts.hpp"
#include "zodorov/src/types/types.hpp"
#include "zodorov/src/utils/name.hpp"

namespace zodorov {

/// An undefined value of a type.
struct Undef {
  Typeref ty;
  friend constexpr bool operator==(const Undef&, const Undef&) = default;
};

/// A register (`Name`), an immediate constant, or an undefined value; storage order Reg, Imm, Undef.
using Operand = std::variant<Name, AnyConst, Undef>;
// Held inline in every instruction, several per record: no heap for registers, types or constants
// of up to 64 bits. Every alternative has alignment 1, so nothing is padded.
static_assert(sizeof(Operand) <= 20 && alignof(Operand) == 1);

class TypeRegistry;

/// A displayable operand: %N, the constant's text, or "{type} undef" ("undef" without a registry).
struct OperandFmt {
  const Operand* operand;
  const TypeRegistry* registry;  // may be null
};
inline OperandFmt fmt_with(const Operand& operand, const TypeRegistry* registry) {
  return OperandFmt{&operand, registry};
}

}  // namespace zodorov

ZV_DECLARE_TEXT(OperandFmt);
