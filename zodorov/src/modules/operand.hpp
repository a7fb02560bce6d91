// SSA value names, block labels and operands: the values that instructions and terminators consume.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <variant>

#include "zodorov/src/consts/consts.hpp"
#include "zodorov/src/types/types.hpp"

namespace zodorov {

/// An SSA value name, unique within one function; prints as %N.
struct Name {
  std::uint32_t value = 0;
  friend constexpr bool operator==(const Name&, const Name&) = default;
  friend constexpr auto operator<=>(const Name&, const Name&) = default;
};

/// A basic-block label, unique within one function; label 0 is the entry block. Prints as block_N.
struct Label {
  std::uint32_t value = 0;
  friend constexpr bool operator==(const Label&, const Label&) = default;
  friend constexpr auto operator<=>(const Label&, const Label&) = default;
};

/// An undefined value of a type.
struct Undef {
  Typeref ty;
  friend constexpr bool operator==(const Undef&, const Undef&) = default;
};

/// A register (`Name`), an immediate constant, or an undefined value; storage order Reg, Imm, Undef.
using Operand = std::variant<Name, AnyConst, Undef>;
// Held inline in every instruction, several per record: no heap for registers, types or constants
// of up to 64 bits.
static_assert(sizeof(Operand) <= 28 && alignof(Operand) <= 4);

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

ZV_DECLARE_TEXT(Name);   // %3
ZV_DECLARE_TEXT(Label);  // block_2
ZV_DECLARE_TEXT(OperandFmt);

template <>
struct std::hash<zodorov::Name> {
  std::size_t operator()(zodorov::Name name) const noexcept { return std::hash<std::uint32_t>{}(name.value); }
};
template <>
struct std::hash<zodorov::Label> {
  std::size_t operator()(zodorov::Label label) const noexcept {
    return std::hash<std::uint32_t>{}(label.value);
  }
};
