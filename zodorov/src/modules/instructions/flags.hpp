// The set of instruction categories that an instruction-count statistic counts. Categories overlap on
// purpose: ARITHMETIC_INT and ARITHMETIC_FP include the ARITHMETIC bit, TERMINATOR includes the
// CONTROL_FLOW bit, so counting ARITHMETIC counts both kinds of arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "zodorov/src/utils/text.hpp"

namespace zodorov {

class InstructionFlags {
 public:
  struct Named {
    std::string_view name;
    std::uint32_t bits;
  };
  // name, bits — in text order; every other use (constants, the known-bit mask) derives from it.
  static constexpr std::array<Named, 9> table = {{
      {"META", 0x1},
      {"SIMPLE", 0x2},
      {"ARITHMETIC", 0x40},
      {"ARITHMETIC_INT", 0xC0},
      {"ARITHMETIC_FP", 0x140},
      {"INVOKE", 0x200},
      {"MEMORY", 0x400},
      {"CONTROL_FLOW", 0x800},
      {"TERMINATOR", 0x1800},
  }};

  static constexpr std::uint32_t bits_of(std::string_view name) {
    for (const auto& flag : table)
      if (flag.name == name) return flag.bits;
    throw "unknown instruction flag";  // only reachable in constant evaluation, where it fails the build
  }

  static const InstructionFlags META, SIMPLE, ARITHMETIC, ARITHMETIC_INT, ARITHMETIC_FP, INVOKE, MEMORY,
      CONTROL_FLOW, TERMINATOR;

  /// Every bit that some flag names; the parser and the storage reader drop the others.
  static constexpr std::uint32_t known_bits = [] {
    std::uint32_t all = 0;
    for (const auto& flag : table) all |= flag.bits;
    return all;
  }();

  constexpr InstructionFlags() = default;
  constexpr explicit InstructionFlags(std::uint32_t bits) : bits_(bits) {}
  /// Keeps only the named bits.
  static constexpr InstructionFlags from_bits_truncate(std::uint32_t bits) {
    return InstructionFlags(bits & known_bits);
  }

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool contains(InstructionFlags other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr bool intersects(InstructionFlags other) const { return (bits_ & other.bits_) != 0; }

  friend constexpr InstructionFlags operator|(InstructionFlags a, InstructionFlags b) {
    return InstructionFlags(a.bits_ | b.bits_);
  }
  friend constexpr InstructionFlags operator&(InstructionFlags a, InstructionFlags b) {
    return InstructionFlags(a.bits_ & b.bits_);
  }
  friend constexpr bool operator==(InstructionFlags, InstructionFlags) = default;

 private:
  std::uint32_t bits_ = 0;
};

inline constexpr InstructionFlags InstructionFlags::META{bits_of("META")};
inline constexpr InstructionFlags InstructionFlags::SIMPLE{bits_of("SIMPLE")};
inline constexpr InstructionFlags InstructionFlags::ARITHMETIC{bits_of("ARITHMETIC")};
inline constexpr InstructionFlags InstructionFlags::ARITHMETIC_INT{bits_of("ARITHMETIC_INT")};
inline constexpr InstructionFlags InstructionFlags::ARITHMETIC_FP{bits_of("ARITHMETIC_FP")};
inline constexpr InstructionFlags InstructionFlags::INVOKE{bits_of("INVOKE")};
inline constexpr InstructionFlags InstructionFlags::MEMORY{bits_of("MEMORY")};
inline constexpr InstructionFlags InstructionFlags::CONTROL_FLOW{bits_of("CONTROL_FLOW")};
inline constexpr InstructionFlags InstructionFlags::TERMINATOR{bits_of("TERMINATOR")};
static_assert(InstructionFlags::known_bits == 0x1FC3);

/// The debug form: InstructionFlags(...) around the text, 0x0 for the empty set.
fmt::appender write_debug(fmt::appender out, InstructionFlags flags);

}  // namespace zodorov

// "A | B | 0x4": walking the table, each flag whose bits are all set and not yet all covered by the
// names written, then the uncovered rest in hexadecimal. The empty set prints nothing.
ZV_DECLARE_TEXT(InstructionFlags);
