// SSA value names and block labels: two 32-bit handles that the IR error, the instructions and the
// analyses all speak of. Kept apart from the operands so that naming a value costs an includer
// nothing of the types or the constants. Their numbers are held with alignment 1, so that an
// operand (a name, a constant or an undefined value) packs into 20 bytes.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "zodorov/src/utils/text.hpp"
#include "zodorov/src/utils/unaligned.hpp"

namespace zodorov {

/// An SSA value name, unique within one function; prints as %N.
struct Name {
  Unaligned<std::uint32_t> value = 0;
  friend constexpr bool operator==(const Name&, const Name&) = default;
  friend constexpr auto operator<=>(const Name&, const Name&) = default;
};

/// A basic-block label, unique within one function; label 0 is the entry block. Prints as block_N.
struct Label {
  Unaligned<std::uint32_t> value = 0;
  friend constexpr bool operator==(const Label&, const Label&) = default;
  friend constexpr auto operator<=>(const Label&, const Label&) = default;
};

}  // namespace zodorov

ZV_DECLARE_TEXT(Name);   // %3
ZV_DECLARE_TEXT(Label);  // block_2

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
