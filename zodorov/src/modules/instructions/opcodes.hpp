// The opcode enumeration and everything about an opcode that needs no record: its mnemonic, its
// record name and its family, all derived from opcodes.def.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zodorov/src/utils/keywords.hpp"

namespace zodorov {

/// The instruction families, in opcode order.
enum class InstructionFamily : std::uint8_t { Int, Fp, Mem, Misc, Meta };

/// The field-less opcode of an instruction; its value is the opcode index.
enum class ZoDorovOp : std::uint8_t {
#define ZV_OPCODE(Record, ...) Record,
#include "zodorov/src/modules/instructions/opcodes.def"
};

/// Mnemonics, indexed by opcode: `keyword_from_str<ZoDorovOp>` is the mnemonic lookup.
template <>
inline constexpr std::array keyword_spellings<ZoDorovOp> = {
#define ZV_OPCODE(Record, mnemonic, ...) std::string_view{mnemonic},
#include "zodorov/src/modules/instructions/opcodes.def"
};
/// Record names, indexed by opcode.
template <>
inline constexpr std::array keyword_names<ZoDorovOp> = {
#define ZV_OPCODE(Record, ...) std::string_view{#Record},
#include "zodorov/src/modules/instructions/opcodes.def"
};
inline constexpr std::array<InstructionFamily, keyword_spellings<ZoDorovOp>.size()> opcode_families = {
#define ZV_OPCODE(Record, mnemonic, Family, ...) InstructionFamily::Family,
#include "zodorov/src/modules/instructions/opcodes.def"
};

inline constexpr std::size_t opcode_count = keyword_count<ZoDorovOp>;

static_assert(opcode_count == 37, "the instruction set has 37 records");
static_assert(detail::distinct(keyword_spellings<ZoDorovOp>), "mnemonics must be unique");
static_assert(detail::distinct(keyword_names<ZoDorovOp>), "record names must be unique");
// Opcode indices are storage tags: pin the first and last of every family.
static_assert(static_cast<int>(ZoDorovOp::IAdd) == 0 && static_cast<int>(ZoDorovOp::IEquiv) == 13);
static_assert(static_cast<int>(ZoDorovOp::FAdd) == 14 && static_cast<int>(ZoDorovOp::FNeg) == 20);
static_assert(static_cast<int>(ZoDorovOp::MLoad) == 21 && static_cast<int>(ZoDorovOp::MGetElementPtr) == 24);
static_assert(static_cast<int>(ZoDorovOp::Invoke) == 25 && static_cast<int>(ZoDorovOp::ExtractValue) == 30);
static_assert(static_cast<int>(ZoDorovOp::MetaAssert) == 31 && static_cast<int>(ZoDorovOp::MetaForall) == 36);
static_assert([] {
  // Families are contiguous and in order, and only meta-instructions are spelled with "!".
  for (std::size_t i = 0; i < opcode_count; ++i) {
    if (i > 0 && opcode_families[i] < opcode_families[i - 1]) return false;
    if ((opcode_families[i] == InstructionFamily::Meta) != keyword_spellings<ZoDorovOp>[i].starts_with('!'))
      return false;
  }
  return true;
}());

/// The mnemonic of an opcode, as in "iadd".
constexpr std::string_view opname(ZoDorovOp op) { return keyword(op); }
/// The record name of an opcode, as in "IAdd".
constexpr std::string_view record_name(ZoDorovOp op) { return keyword_name(op); }
constexpr InstructionFamily family(ZoDorovOp op) { return opcode_families[static_cast<std::size_t>(op)]; }
constexpr bool is_meta(ZoDorovOp op) { return family(op) == InstructionFamily::Meta; }

}  // namespace zodorov
